#include "photo/jobs/photo_operation.h"

#include <QTest>

Q_DECLARE_METATYPE(std::optional<tessavo::PhotoOperation>)

namespace tessavo {

// The operation codes: each names exactly one operation, spelled exactly.
class TestPhotoOperation : public QObject
{
    Q_OBJECT

private slots:
    void parses_codes_exactly_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<std::optional<PhotoOperation>>("expected");
        using Op = std::optional<PhotoOperation>;
        QTest::newRow("remove_bg") << "remove_bg" << Op(PhotoOperation::RemoveBackground);
        QTest::newRow("change_bg_color")
            << "change_bg_color" << Op(PhotoOperation::ChangeBackgroundColor);
        QTest::newRow("enhance_image") << "enhance_image" << Op(PhotoOperation::EnhanceImage);
        QTest::newRow("other case") << "Remove_BG" << Op();
        QTest::newRow("surrounding blank") << " remove_bg" << Op();
        QTest::newRow("a prefix of a code") << "remove" << Op();
        QTest::newRow("an enumerator's name") << "RemoveBackground" << Op();
        QTest::newRow("empty") << "" << Op();
    }

    void parses_codes_exactly()
    {
        QFETCH(QString, code);
        QFETCH(std::optional<PhotoOperation>, expected);
        const std::optional<PhotoOperation> parsed = parse_photo_operation(code);
        // As numbers, so that a failure shows which operation came out (-1: none).
        QCOMPARE(parsed ? int(*parsed) : -1, expected ? int(*expected) : -1);
    }

    // A new row with a copied code would make two operations answer to one name.
    void every_row_answers_to_its_own_code()
    {
        for (const PhotoOperationRow &row : photo_operations) {
            const std::optional<PhotoOperation> parsed = parse_photo_operation(row.code);
            QVERIFY2(parsed && *parsed == row.operation, qPrintable(row.code.toString()));
            QVERIFY(!row.batch_title.isEmpty() && !row.batch_text.isEmpty());
        }
    }
};

} // namespace tessavo

QTEST_GUILESS_MAIN(tessavo::TestPhotoOperation)
#include "tst_photo_operation.moc"
