#include "cutout.h"
#include "photo_test_support.h"
#include "segmentation_model.h"

#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <limits>

using namespace tessavo;

Q_DECLARE_METATYPE(std::vector<float>)
Q_DECLARE_METATYPE(std::vector<std::uint8_t>)

// The cut-out maths: score normalisation, the blend's rounding, and whole
// cut-outs checked pixel by pixel against Pillow and numpy.
class TestPhotoCutout : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    static std::shared_ptr<const SegmentationModel> model()
    {
        QString error;
        auto shared = SegmentationModel::shared(&error);
        if (!shared)
            qWarning() << error;
        return shared;
    }

private slots:
    void normalisesScores_data()
    {
        QTest::addColumn<std::vector<float>>("scores");
        QTest::addColumn<std::vector<std::uint8_t>>("mask");
        const float nan = std::numeric_limits<float>::quiet_NaN();

        QTest::newRow("flat map gives an all-zero mask")
            << std::vector<float> {0.3f, 0.3f, 0.3f} << std::vector<std::uint8_t> {0, 0, 0};
        QTest::newRow("range of one truncates the middle")
            << std::vector<float> {0.0f, 0.5f, 1.0f} << std::vector<std::uint8_t> {0, 127, 255};
        QTest::newRow("range below 0.25 tops at 254")
            << std::vector<float> {0.5f, 0.7f} << std::vector<std::uint8_t> {0, 254};
        QTest::newRow("range of exactly 0.25 reaches 255")
            << std::vector<float> {0.25f, 0.5f} << std::vector<std::uint8_t> {0, 255};
        QTest::newRow("negative scores")
            << std::vector<float> {-4.0f, 0.0f, 4.0f} << std::vector<std::uint8_t> {0, 127, 255};
        QTest::newRow("a NaN score is transparent")
            << std::vector<float> {0.0f, nan, 1.0f} << std::vector<std::uint8_t> {0, 0, 255};
    }

    void normalisesScores()
    {
        QFETCH(std::vector<float>, scores);
        QFETCH(std::vector<std::uint8_t>, mask);
        QCOMPARE(cutout::scores_to_mask(scores), mask);
    }

    void blendsOneChannel_data()
    {
        QTest::addColumn<int>("background");
        QTest::addColumn<int>("foreground");
        QTest::addColumn<int>("alpha");
        QTest::addColumn<int>("expected");
        QTest::newRow("a = 0 shows the background") << 10 << 200 << 0 << 10;
        QTest::newRow("a = 255 keeps the foreground") << 10 << 200 << 255 << 200;
        QTest::newRow("a = 128, white over black") << 0 << 255 << 128 << 128;
        QTest::newRow("a = 128, black over white") << 255 << 0 << 128 << 127;
        QTest::newRow("rounds to nearest") << 10 << 200 << 64 << 58;
    }

    void blendsOneChannel()
    {
        QFETCH(int, background);
        QFETCH(int, foreground);
        QFETCH(int, alpha);
        QFETCH(int, expected);
        QCOMPARE(int(cutout::blend_channel(background, foreground, alpha)), expected);
    }

    // Every pixel of the blend, against exact rational rounding.
    void blendRoundsLikeExactDivision()
    {
        for (int bg : {0, 1, 77, 128, 254, 255}) {
            for (int fg = 0; fg < 256; ++fg) {
                for (int a = 0; a < 256; ++a) {
                    const int exact = int(std::lround((bg * (255.0 - a) + fg * a) / 255.0));
                    if (cutout::blend_channel(bg, fg, a) != exact)
                        QFAIL(
                            qPrintable(QStringLiteral("bg %1 fg %2 a %3").arg(bg).arg(fg).arg(a)));
                }
            }
        }
    }

    void matchesReference_data()
    {
        QTest::addColumn<QImage>("photo");
        QTest::addColumn<bool>("replace_background");
        QTest::newRow("900 x 600 RGB photo")
            << photo_test::noise(QSize(900, 600), QImage::Format_RGB32, 1) << false;
        QTest::newRow("RGBA photo has its alpha ignored")
            << photo_test::noise(QSize(333, 501), QImage::Format_ARGB32, 2) << false;
        QTest::newRow("grey photo is expanded")
            << photo_test::noise(QSize(400, 250), QImage::Format_Grayscale8, 3) << false;
        QTest::newRow("palette photo is expanded")
            << photo_test::noise(QSize(64, 48), QImage::Format_RGB32, 4)
                   .convertToFormat(QImage::Format_Indexed8)
            << false;
        QTest::newRow("background replaced on a photo")
            << photo_test::noise(QSize(700, 300), QImage::Format_RGB32, 5) << true;
        QTest::newRow("background replaced on an RGBA photo")
            << photo_test::noise(QSize(120, 90), QImage::Format_ARGB32, 6) << true;
    }

    // The copy_red model's scores are the red channel of the 320 x 320 input,
    // so the whole chain can be recomputed by Pillow and numpy.
    void matchesReference()
    {
        QFETCH(QImage, photo);
        QFETCH(bool, replace_background);
        const ScopedModelPath guard(photo_test::model("copy_red.onnx"));
        const auto shared = model();
        QVERIFY(shared);

        const QString in = m_dir.filePath(QStringLiteral("in.png"));
        const QString out = m_dir.filePath(QStringLiteral("reference.png"));
        QVERIFY(photo.save(in));
        QStringList arguments {QStringLiteral("cutout"), QStringLiteral("copy_red"), in, out};
        if (replace_background)
            arguments << QStringLiteral("30") << QStringLiteral("144") << QStringLiteral("255");
        const QString failure = photo_test::run_reference(arguments);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        const QImage expected(out);

        const QImage decoded(in);
        QImage result = remove_bg_onnx(decoded, *shared);
        QCOMPARE(result.size(), photo.size());
        QCOMPARE(result.format(), QImage::Format_ARGB32);
        // The colour under the mask is the photo's own, alpha or not.
        const QImage rgb = decoded.convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < result.height(); ++y) {
            for (int x = 0; x < result.width(); ++x) {
                if ((result.pixel(x, y) & 0xffffff) != (rgb.pixel(x, y) & 0xffffff))
                    QFAIL(qPrintable(QStringLiteral("colour changed at %1,%2").arg(x).arg(y)));
            }
        }
        if (replace_background) {
            cutout::blend_onto(result, Rgb {30, 144, 255});
            QCOMPARE(result.format(), QImage::Format_RGB32);
        }
        QCOMPARE(photo_test::max_difference(result, expected), 0);
    }

    void flatScoresGiveATransparentCutout()
    {
        const ScopedModelPath guard(photo_test::model("flat.onnx"));
        const auto shared = model();
        QVERIFY(shared);
        QImage result
            = remove_bg_onnx(photo_test::noise(QSize(50, 40), QImage::Format_RGB32, 7), *shared);
        for (int y = 0; y < result.height(); ++y) {
            for (int x = 0; x < result.width(); ++x)
                QCOMPARE(qAlpha(result.pixel(x, y)), 0);
        }
        cutout::blend_onto(result, Rgb {1, 2, 3});
        QCOMPARE(result.pixel(17, 23), qRgb(1, 2, 3));
    }

    void narrowScoreRangeNeverReachesOpaque()
    {
        const ScopedModelPath guard(photo_test::model("narrow.onnx"));
        const auto shared = model();
        QVERIFY(shared);
        // Red runs from 0 to 255 across the image.
        QImage ramp(320, 8, QImage::Format_RGB32);
        for (int x = 0; x < ramp.width(); ++x) {
            for (int y = 0; y < ramp.height(); ++y)
                ramp.setPixel(x, y, qRgb(x * 255 / 319, 9, 9));
        }
        const QImage result = remove_bg_onnx(ramp, *shared);
        int top = 0;
        for (int x = 0; x < result.width(); ++x)
            top = std::max(top, qAlpha(result.pixel(x, 4)));
        QCOMPARE(top, 254);
    }
};

QTEST_GUILESS_MAIN(TestPhotoCutout)
#include "tst_photo_cutout.moc"
