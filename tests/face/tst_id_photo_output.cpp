// Saving ID photos (dpi, KB range) and laying them out on print sheets.

#include "face_test_images.h"
#include "photo/idphoto/id_photo_save.h"
#include "photo/idphoto/print_sheet.h"

#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <cmath>

namespace tessavo {

using namespace Qt::StringLiterals;

namespace {

// A 一寸-sized crop of the astronaut with 300 dpi recorded.
QImage portrait(int dpi = 300)
{
    QImage photo
        = face_image("astronaut.png").copy(110, 20, 295, 413).convertToFormat(QImage::Format_RGB32);
    photo.setDotsPerMeterX(int(std::lround(dpi / 0.0254)));
    photo.setDotsPerMeterY(int(std::lround(dpi / 0.0254)));
    return photo;
}

// The density of a JFIF file's APP0 segment, read from the bytes themselves.
int jfif_dpi(const QByteArray &bytes)
{
    if (bytes.size() < 18 || !bytes.startsWith("\xFF\xD8\xFF\xE0") || bytes.mid(6, 5) != "JFIF\0"_ba
        || bytes[13] != 1) // unit 1: dots per inch
        return -1;
    return qFromBigEndian<quint16>(bytes.constData() + 14);
}

// The dpi of a PNG's pHYs chunk (pixels per metre), from the bytes.
int png_dpi(const QByteArray &bytes)
{
    const qsizetype at = bytes.indexOf("pHYs");
    if (at < 0 || at + 13 > bytes.size() || bytes[at + 12] != 1) // unit 1: metre
        return -1;
    return int(std::lround(qFromBigEndian<quint32>(bytes.constData() + at + 4) * 0.0254));
}

} // namespace

/** File output of the ID-photo tool. */
class TestIdPhotoOutput : public QObject
{
    Q_OBJECT

private slots:
    void dpi_is_written_data();
    void dpi_is_written();
    void kb_range_counts_both_readings_data();
    void kb_range_counts_both_readings();
    void kb_range_is_met_data();
    void kb_range_is_met();
    void kb_range_between_readings_is_kept();
    void impossible_kb_range_writes_nothing_data();
    void impossible_kb_range_writes_nothing();
    void sheet_layout_data();
    void sheet_layout();
    void sheet_rendering();
    void sheet_prints_true_size();

private:
    QTemporaryDir scratch;
};

void TestIdPhotoOutput::dpi_is_written_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("dpi");
    QTest::newRow("JPEG 300 dpi") << QStringLiteral("a.jpg") << 300;
    QTest::newRow("JPEG 350 dpi (身份证)") << QStringLiteral("b.jpeg") << 350;
    QTest::newRow("PNG 300 dpi") << QStringLiteral("c.png") << 300;
    QTest::newRow("PNG 350 dpi") << QStringLiteral("d.png") << 350;
}

void TestIdPhotoOutput::dpi_is_written()
{
    QFETCH(QString, name);
    QFETCH(int, dpi);
    const QString path = scratch.filePath(name);
    const auto outcome = id_photo_save::save(portrait(dpi), path, {});
    QVERIFY2(outcome.error.isEmpty(), qPrintable(outcome.error));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    QCOMPARE(name.endsWith(QLatin1StringView(".png")) ? png_dpi(bytes) : jfif_dpi(bytes), dpi);
    const QImage back(path);
    QCOMPARE(back.size(), QSize(295, 413));
    QCOMPARE(int(std::lround(back.dotsPerMeterX() * 0.0254)), dpi);
    // compressed: a PNG once came out at raw size (its writer reads the
    // JPEG quality as a compression level); a PNG stays lossless
    QVERIFY2(bytes.size() < 295 * 413 * 3 * 8 / 10, qPrintable(QString::number(bytes.size())));
    if (name.endsWith(QLatin1StringView(".png")))
        QCOMPARE(back.convertToFormat(QImage::Format_RGB32), portrait(dpi));
}

void TestIdPhotoOutput::kb_range_counts_both_readings_data()
{
    QTest::addColumn<int>("min_kb");
    QTest::addColumn<int>("max_kb");
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<bool>("admitted");
    // the bottom in 1024-byte KB, the top in 1000-byte KB
    QTest::newRow("one byte under 20 x 1024") << 20 << 50 << qint64(20479) << false;
    QTest::newRow("exactly 20 x 1024") << 20 << 50 << qint64(20480) << true;
    QTest::newRow("20 x 1000 is not 20 KB to everyone") << 20 << 50 << qint64(20000) << false;
    QTest::newRow("exactly 50 x 1000") << 20 << 50 << qint64(50000) << true;
    QTest::newRow("one byte over 50 x 1000") << 20 << 50 << qint64(50001) << false;
    QTest::newRow("50,537 bytes is over 50 KB to some sites") << 20 << 50 << qint64(50537) << false;
    QTest::newRow("50 x 1024 likewise") << 20 << 50 << qint64(51200) << false;
    QTest::newRow("50-50 KB holds no file") << 50 << 50 << qint64(50000) << false;
    QTest::newRow("50-50 KB, 1024 reading") << 50 << 50 << qint64(51200) << false;
}

void TestIdPhotoOutput::kb_range_counts_both_readings()
{
    QFETCH(int, min_kb);
    QFETCH(int, max_kb);
    QFETCH(qint64, bytes);
    QFETCH(bool, admitted);
    QCOMPARE(id_photo_save::KbRange({min_kb, max_kb}).admits(bytes), admitted);
}

void TestIdPhotoOutput::kb_range_is_met_data()
{
    QTest::addColumn<int>("min_kb");
    QTest::addColumn<int>("max_kb");
    QTest::newRow("20-50 KB") << 20 << 50;
    QTest::newRow("10-15 KB") << 10 << 15;
    QTest::newRow("5-60 KB: best quality under 60") << 5 << 60;
}

void TestIdPhotoOutput::kb_range_is_met()
{
    QFETCH(int, min_kb);
    QFETCH(int, max_kb);
    const QImage photo = portrait();
    const QString path = scratch.filePath(QStringLiteral("range.jpg"));
    const auto outcome = id_photo_save::save(photo, path, {min_kb, max_kb});
    QVERIFY2(outcome.error.isEmpty(), qPrintable(outcome.error));
    const qint64 size = QFile(path).size();
    qInfo("quality %d, %lld bytes", outcome.quality, size);
    QCOMPARE(size, outcome.bytes);
    QVERIFY(size >= min_kb * 1024 && size <= max_kb * 1000);
    // no higher quality would still fit
    if (outcome.quality < 100)
        QVERIFY(id_photo_save::encode(photo, "jpg", outcome.quality + 1).size() > max_kb * 1000);
    QCOMPARE(jfif_dpi(id_photo_save::encode(photo, "jpg", outcome.quality)), 300);
}

// A top that the best file passes only when a KB is 1024 bytes: the file is
// made smaller, to pass with 1000 as well. A PNG of that size is refused.
void TestIdPhotoOutput::kb_range_between_readings_is_kept()
{
    const QImage photo = portrait();
    const qint64 best = id_photo_save::encode(photo, "jpg", 100).size();
    const int max_kb = int(best / 1000);
    QVERIFY2(best > max_kb * 1000 && best <= max_kb * 1024, qPrintable(QString::number(best)));
    const auto outcome
        = id_photo_save::save(photo, scratch.filePath(QStringLiteral("top.jpg")), {1, max_kb});
    QVERIFY2(outcome.error.isEmpty(), qPrintable(outcome.error));
    QVERIFY(outcome.quality < 100);
    QVERIFY(outcome.bytes <= max_kb * 1000);

    const qint64 png = id_photo_save::encode(photo, "png").size();
    const int png_max = int(png / 1000);
    QVERIFY(png > png_max * 1000 && png <= png_max * 1024);
    const QString path = scratch.filePath(QStringLiteral("top.png"));
    const auto refused = id_photo_save::save(photo, path, {1, png_max});
    QVERIFY2(refused.error.contains(QString::number(png_max * 1000)), qPrintable(refused.error));
    QVERIFY(!QFile::exists(path));
    // and a PNG exactly at its bottom in 1024-byte KB passes only when that
    // bottom is at or under its size
    QVERIFY(id_photo_save::save(photo, path, {int(png / 1024), png_max + 1}).error.isEmpty());
    QVERIFY(id_photo_save::save(
        photo, scratch.filePath(QStringLiteral("low.png")), {int(png / 1024) + 1, png_max + 3})
                .error.contains(QStringLiteral("JPEG")));
}

void TestIdPhotoOutput::impossible_kb_range_writes_nothing_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("min_kb");
    QTest::addColumn<int>("max_kb");
    QTest::addColumn<QString>("says");
    QTest::newRow("below the lowest quality")
        << QStringLiteral("x.jpg") << 1 << 2 << QStringLiteral("以内");
    QTest::newRow("above the highest quality")
        << QStringLiteral("y.jpg") << 400 << 500 << QStringLiteral("无法达到 400 KB");
    QTest::newRow("PNG outside the range")
        << QStringLiteral("z.png") << 1 << 2 << QStringLiteral("JPEG");
    QTest::newRow("a range no file meets both ways")
        << QStringLiteral("w.jpg") << 30 << 30 << QStringLiteral("30720");
}

void TestIdPhotoOutput::impossible_kb_range_writes_nothing()
{
    QFETCH(QString, name);
    QFETCH(int, min_kb);
    QFETCH(int, max_kb);
    QFETCH(QString, says);
    const QString path = scratch.filePath(name);
    const auto outcome = id_photo_save::save(portrait(), path, {min_kb, max_kb});
    QVERIFY2(outcome.error.contains(says), qPrintable(outcome.error));
    QVERIFY(!QFile::exists(path));
}

void TestIdPhotoOutput::sheet_layout_data()
{
    QTest::addColumn<QSize>("photo");
    QTest::addColumn<QSize>("paper");
    QTest::addColumn<QSize>("sheet");
    QTest::addColumn<int>("columns");
    QTest::addColumn<int>("rows");
    // 6-inch, 一寸: 3 x 4 upright beats 5 x 2 lying
    QTest::newRow("一寸 on 6-inch")
        << QSize(295, 413) << QSize(1800, 1200) << QSize(1200, 1800) << 3 << 4;
    QTest::newRow("二寸 on 6-inch: a tie stays landscape")
        << QSize(413, 579) << QSize(1800, 1200) << QSize(1800, 1200) << 4 << 1;
    // 5-inch, 一寸: 3 x 3 upright beats 4 x 2 lying
    QTest::newRow("一寸 on 5-inch")
        << QSize(295, 413) << QSize(1500, 1050) << QSize(1050, 1500) << 3 << 3;
    QTest::newRow("美国签证 on 5-inch")
        << QSize(600, 600) << QSize(1500, 1050) << QSize(1500, 1050) << 2 << 1;
    // 33 x 48 mm: two rows of four fit between 1.5 mm margins and gaps
    QTest::newRow("大一寸 and 护照 on 6-inch") << print_sheet::copy_pixels(QSizeF(33, 48))
                                               << QSize(1800, 1200) << QSize(1800, 1200) << 4 << 2;
    QTest::newRow("身份证 on 6-inch") << print_sheet::copy_pixels(QSizeF(26, 32))
                                      << QSize(1800, 1200) << QSize(1200, 1800) << 3 << 4;
    QTest::newRow("too large for the paper")
        << QSize(1300, 1300) << QSize(1500, 1050) << QSize(1500, 1050) << 0 << 0;
}

void TestIdPhotoOutput::sheet_layout()
{
    QFETCH(QSize, photo);
    QFETCH(QSize, paper);
    QFETCH(QSize, sheet);
    QFETCH(int, columns);
    QFETCH(int, rows);
    const auto layout = print_sheet::layout(photo, paper);
    QCOMPARE(layout.sheet, sheet);
    QCOMPARE(layout.copies.size(), columns * rows);
    if (layout.copies.isEmpty())
        return;
    const QRect inner = QRect(QPoint(0, 0), sheet)
                            .adjusted(print_sheet::margin, print_sheet::margin,
                                -print_sheet::margin, -print_sheet::margin);
    QRect grid;
    for (qsizetype i = 0; i < layout.copies.size(); ++i) {
        const QRect r = layout.copies[i];
        QCOMPARE(r.size(), photo);
        QVERIFY(inner.contains(r));
        grid |= r;
        // row by row, a gap apart
        if (i % columns)
            QCOMPARE(r.left() - layout.copies[i - 1].right() - 1, print_sheet::gap);
        if (i >= columns)
            QCOMPARE(r.top() - layout.copies[i - columns].bottom() - 1, print_sheet::gap);
    }
    // centred to the pixel
    QVERIFY(std::abs(grid.left() - (sheet.width() - grid.right() - 1)) <= 1);
    QVERIFY(std::abs(grid.top() - (sheet.height() - grid.bottom() - 1)) <= 1);
}

void TestIdPhotoOutput::sheet_rendering()
{
    const QImage photo = portrait();
    const auto layout = print_sheet::layout(photo.size(), print_sheet::papers().at(0).pixels);
    const QImage sheet = print_sheet::render(photo, layout);
    QCOMPARE(sheet.size(), QSize(1200, 1800));
    QCOMPARE(int(std::lround(sheet.dotsPerMeterX() * 0.0254)), 300);
    for (const QRect &r : layout.copies)
        QCOMPARE(sheet.copy(r), photo.convertToFormat(sheet.format()));
    // a cut line runs through the middle of the gap between the first two
    // copies, and the gap is white beside it
    const QRect a = layout.copies[0], b = layout.copies[1];
    const int x = a.right() + 1 + print_sheet::gap / 2;
    QCOMPARE(b.left() - print_sheet::gap / 2, x);
    QVERIFY(qGray(sheet.pixel(x, a.center().y())) < 230);
    QCOMPARE(sheet.pixel(x - 3, a.center().y()), qRgb(255, 255, 255));
    QCOMPARE(sheet.pixel(5, 5), qRgb(255, 255, 255));
}

// A 350-dpi 身份证 photo (358 x 441 px) on the 300-dpi sheet prints 26 x 32 mm,
// not the 30.3 x 37.3 mm of its pixels pasted one for one, and all of it.
void TestIdPhotoOutput::sheet_prints_true_size()
{
    QImage photo(358, 441, QImage::Format_RGB32);
    photo.fill(QColor(200, 0, 0)); // a red frame round a blue middle
    QPainter(&photo).fillRect(photo.rect().adjusted(8, 8, -8, -8), QColor(0, 0, 200));
    photo.setDotsPerMeterX(int(std::lround(350 / 0.0254)));
    photo.setDotsPerMeterY(photo.dotsPerMeterX());
    const auto layout = print_sheet::layout(
        print_sheet::copy_pixels(QSizeF(26, 32)), print_sheet::papers().at(0).pixels);
    QVERIFY(!layout.copies.isEmpty());
    const QImage sheet = print_sheet::render(photo, layout);
    const double px_mm = 25.4 / print_sheet::dpi;
    for (const QRect &r : layout.copies) {
        // the photo's pixels as printed: everything not white or cut-line grey
        // in and around the copy
        const QRect around = r.adjusted(-print_sheet::gap / 2 + 1, -print_sheet::gap / 2 + 1,
            print_sheet::gap / 2 - 1, print_sheet::gap / 2 - 1);
        QRect inked;
        for (int y = around.top(); y <= around.bottom(); ++y)
            for (int x = around.left(); x <= around.right(); ++x) {
                const QColor c = sheet.pixelColor(x, y);
                if (std::abs(c.red() - c.blue()) > 60)
                    inked |= QRect(x, y, 1, 1);
            }
        QVERIFY2(std::abs(inked.width() * px_mm - 26) <= 0.2,
            qPrintable(QString::number(inked.width())));
        QVERIFY2(std::abs(inked.height() * px_mm - 32) <= 0.2,
            qPrintable(QString::number(inked.height())));
        // the whole photo, frame included on every side
        for (const QPoint p : {inked.topLeft() + QPoint(1, 1), inked.topRight() + QPoint(-1, 1),
                 inked.bottomLeft() + QPoint(1, -1), inked.bottomRight() + QPoint(-1, -1)})
            QVERIFY(sheet.pixelColor(p).red() > 150);
        QVERIFY(sheet.pixelColor(inked.center()).blue() > 150);
    }
}

} // namespace tessavo

QTEST_GUILESS_MAIN(tessavo::TestIdPhotoOutput)
#include "tst_id_photo_output.moc"
