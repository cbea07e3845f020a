// The in-process engine against the external upscaler itself on small crops
// of a real photo (the tool is very slow on Mesa's CPU Vulkan device).

#include "enhance_test_support.h"
#include "photo/enhance/cpu_enhancer.h"
#include "photo/enhance/enhance_engine.h"
#include "photo/enhance/image_enhancer.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace tessavo;

// Runs the external upscaler as a separate process and the in-process engine on the same crop with
// the same model, then compares the two results pixel by pixel. Pixels where the tool is far
// brighter are first marked in a mask, which the comparison leaves out. The data rows pick the
// model, the crop and whether the engine's own values at the marked pixels are checked as well.
class TestEnhanceVsTool : public QObject
{
    Q_OBJECT

private slots:
    void matches_the_tool_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<QRect>("crop");
        QTest::addColumn<bool>("dark");
        QTest::newRow("anime batch model, face")
            << anime_batch_model << QRect(180, 100, 32, 32) << false;
        QTest::newRow("anime model, dark suit")
            << anime_single_image_model << QRect(176, 264, 32, 32) << true;
        QTest::newRow("fast photo model, face")
            << photo_fast_model << QRect(180, 100, 32, 32) << false;
        QTest::newRow("fine photo model, face")
            << photo_fine_model << QRect(184, 104, 24, 24) << false;
    }

    // Over the pixels the tool got right the two agree closely; where the
    // tool wrapped a slightly negative value round to bright, the in-process
    // engine gives black.
    void matches_the_tool()
    {
        QFETCH(QString, model);
        QFETCH(QRect, crop);
        QFETCH(bool, dark);
        QTemporaryDir dir;
        const QString input = dir.filePath(QStringLiteral("in.png"));
        const QString output = dir.filePath(QStringLiteral("out.png"));
        const QImage photo = enhance_test::astronaut().copy(crop);
        QVERIFY(photo.save(input));
        QStringList arguments {QStringLiteral("-i"), input, QStringLiteral("-o"), output,
            QStringLiteral("-m"), upscaler_models_dir(), QStringLiteral("-n"), model};
        QProcess tool;
        tool.setProcessChannelMode(QProcess::ForwardedChannels);
        tool.start(upscaler_program(), arguments);
        QVERIFY(tool.waitForStarted());
        // The limit is in milliseconds and far above Qt's default of 30 seconds, which the tool
        // can exceed on a slow device.
        QVERIFY(tool.waitForFinished(400000));
        QCOMPARE(tool.exitCode(), 0);
        const QImage theirs = QImage(output).convertToFormat(QImage::Format_RGB32);
        const QImage ours
            = CpuEnhancer::upscale(photo, model, nullptr, {}).convertToFormat(QImage::Format_RGB32);
        // This has to come before the loops, which read both images at the same coordinates. An
        // output that could not be read is a null image and fails here.
        QCOMPARE(ours.size(), theirs.size());

        QList<bool> wrapped(qsizetype(ours.width()) * ours.height(), false);
        qsizetype wrapped_count = 0;
        int ours_there = 0;
        for (int y = 0; y < ours.height(); ++y)
            for (int x = 0; x < ours.width(); ++x) {
                const QRgb t = theirs.pixel(x, y);
                const QRgb o = ours.pixel(x, y);
                const int tc[] = {qRed(t), qGreen(t), qBlue(t)};
                const int oc[] = {qRed(o), qGreen(o), qBlue(o)};
                // A slightly negative value such as -6 stored in a byte becomes 250; against a 3
                // from the engine it is bright and more than 100 apart, so it counts as wrapped.
                // One such channel excludes the whole pixel.
                for (int c = 0; c < 3; ++c)
                    if (tc[c] >= 200 && tc[c] - oc[c] > 100) {
                        wrapped[y * ours.width() + x] = true;
                        ours_there = std::max(ours_there, oc[c]);
                    }
                wrapped_count += wrapped[y * ours.width() + x];
            }
        const enhance_test::Difference d = enhance_test::compare(ours, theirs, wrapped);
        qInfo("%s: %.1f dB over %lld pixels, %lld wrapped by the tool", qPrintable(model), d.psnr,
            d.compared, wrapped_count);
        QVERIFY2(d.psnr >= 50, qPrintable(QString::number(d.psnr)));
        // A mask over most of the image could hide a real disagreement, so more than half of the
        // pixels must have been compared.
        QVERIFY(d.compared > ours.width() * ours.height() / 2);
        if (dark) {
            // With nothing wrapped, ours_there is still 0 and the check below would pass without
            // testing anything.
            if (wrapped_count == 0)
                QSKIP("this machine's upscaler did not wrap dark values");
            QVERIFY2(ours_there <= 10, qPrintable(QString::number(ours_there)));
        }
    }
};

QTEST_GUILESS_MAIN(TestEnhanceVsTool)
#include "tst_enhance_vs_tool.moc"
