/*
 * Runs the same noise through Resampler::resize and through an external reference process, then
 * compares the two pixel by pixel. The images travel as PNG files, which lose nothing, so a
 * difference comes from the resizing alone. Two further tests call the raw buffer form directly,
 * for padded rows and for empty sizes.
 */
#include "photo/imaging/resampler.h"
#include "photo_test_support.h"

#include <QTemporaryDir>
#include <QTest>

namespace tessavo {

// The resampler against Pillow's BILINEAR resize, run on the same noise.
class TestPhotoResampler : public QObject
{
    Q_OBJECT

private slots:
    void matches_pillow_data()
    {
        QTest::addColumn<QSize>("from");
        QTest::addColumn<QSize>("to");
        QTest::addColumn<bool>("grey");

        // The rows cover shrinking, enlarging and both at once on different axes, as 320 x 320 to
        // 97 x 131 does not but 50 x 1 to 320 x 320 comes near with its single source row.
        QTest::newRow("photo shrunk to the network input")
            << QSize(1203, 797) << QSize(320, 320) << false;
        QTest::newRow("small photo enlarged to the network input")
            << QSize(37, 23) << QSize(320, 320) << false;
        QTest::newRow("mask enlarged to a photo") << QSize(320, 320) << QSize(900, 600) << true;
        QTest::newRow("mask shrunk below the input") << QSize(320, 320) << QSize(97, 131) << true;
        QTest::newRow("shrink by a non-integer factor") << QSize(100, 77) << QSize(33, 29) << false;
        QTest::newRow("one column enlarged") << QSize(1, 50) << QSize(7, 300) << false;
        QTest::newRow("one row to the network input") << QSize(50, 1) << QSize(320, 320) << false;
        QTest::newRow("wide strip to one row") << QSize(640, 3) << QSize(5, 1) << true;
        QTest::newRow("tall strip to one column") << QSize(3, 640) << QSize(1, 9) << true;
        // Extremes of the filter's reach: 81 pixels feed one output pixel here, while in the next
        // row a single pixel has to fill 16.
        QTest::newRow("a block to one pixel") << QSize(9, 9) << QSize(1, 1) << false;
        QTest::newRow("one pixel to a block") << QSize(1, 1) << QSize(4, 4) << false;
        // One axis keeps its size in this row and the next, so its pixels must pass through
        // unblended while the other axis is filtered.
        QTest::newRow("height only") << QSize(41, 29) << QSize(41, 10) << false;
        QTest::newRow("width only") << QSize(41, 29) << QSize(130, 29) << true;
    }

    void matches_pillow()
    {
        QFETCH(QSize, from);
        QFETCH(QSize, to);
        QFETCH(bool, grey);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // The seed comes from the sizes, so a row repeats exactly: 9 x 9 to 1 x 1 uses 9 * 7919 +
        // 1 = 71272.
        const QImage source
            = photo_test::noise(from, grey ? QImage::Format_Grayscale8 : QImage::Format_RGB32,
                from.width() * 7919u + to.height());
        const QString in = dir.filePath(QStringLiteral("in.png"));
        const QString out = dir.filePath(QStringLiteral("out.png"));
        QVERIFY(source.save(in));
        // An empty text means the reference ran and wrote its output; otherwise the text becomes
        // the failure message.
        const QString failure = photo_test::run_reference({QStringLiteral("resize"), in, out,
            QString::number(to.width()), QString::number(to.height())});
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        const QImage expected(out);
        QVERIFY(!expected.isNull());

        const QImage ours = Resampler::resize(source, to);
        QCOMPARE(ours.size(), to);
        QCOMPARE(ours.format(), source.format());
        // RGB32 keeps its unused byte at 255.
        for (int y = 0; !grey && y < ours.height(); ++y) {
            // Grey images skip this loop, since their lines hold one byte a pixel and cannot be
            // read as QRgb.
            const QRgb *line = reinterpret_cast<const QRgb *>(ours.constScanLine(y));
            for (int x = 0; x < ours.width(); ++x)
                QCOMPARE(qAlpha(line[x]), 255);
        }
        const int difference = photo_test::max_difference(ours, expected);
        // One level is allowed for rounding, and a negative result is refused.
        QVERIFY2(difference >= 0 && difference <= 1, qPrintable(QString::number(difference)));
    }

    // The raw entry point serves rows with padding, as QImage scan lines have.
    void honours_strides()
    {
        const std::uint8_t src[] = {0, 100, 99, 99, 200, 50, 99, 99};
        std::uint8_t dst[] = {7, 7, 7, 7, 7, 7, 7, 7};
        // Two rows of two pixels, each padded to 4 bytes, shrink to one column: (0 + 100) / 2 = 50
        // and (200 + 50) / 2 = 125. The 99s would spoil these means if padding were read, and the
        // 7s show whether padding is written.
        Resampler::resize(src, 2, 2, 4, dst, 1, 2, 4, 1);
        QCOMPARE(int(dst[0]), 50);
        QCOMPARE(int(dst[4]), 125);
        QCOMPARE(int(dst[1]), 7);
        QCOMPARE(int(dst[5]), 7);
    }

    void rejects_empty_sizes()
    {
        const std::uint8_t src[4] = {};
        std::uint8_t dst[4] = {};
        // The raw form throws on a zero width, whereas the QImage form answers an empty target
        // with a null image.
        QVERIFY_THROWS_EXCEPTION(
            std::invalid_argument, Resampler::resize(src, 0, 2, 2, dst, 2, 2, 2, 1));
        QVERIFY(Resampler::resize(QImage(4, 4, QImage::Format_RGB32), QSize(0, 3)).isNull());
    }
};

} // namespace tessavo

QTEST_GUILESS_MAIN(tessavo::TestPhotoResampler)
#include "tst_photo_resampler.moc"
