/*
 * Runs the real background removal on a portrait and judges the result by how opaque it is in four
 * rectangles, two on the person and two on the background. Each row is a full run of the job: the
 * processor is built, its model session is checked, and the written picture is loaded and
 * measured. The job reports through signals, which are spied on and counted.
 */
#include "photo/jobs/photo_processor.h"

#include <QFile>
#include <QImage>
#include <QSignalSpy>
#include <QTest>

namespace tessavo {

// The shipped model through the same job a user starts with "去除背景": a
// portrait must keep the person and lose the background.
class TestDefaultModelCutout : public QObject
{
    Q_OBJECT

private:
    // Mean alpha (0..255) over a rectangle of the cut-out.
    static double mean_alpha(const QImage &image, const QRect &area)
    {
        // QRect's right and bottom are the last pixels inside, hence "<=". An 80 x 64 area sums
        // 5120 pixels. The area has to be non-empty and lie within the image.
        double sum = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                sum += qAlpha(image.pixel(x, y));
        return sum / (double(area.width()) * area.height());
    }

private slots:
    void portrait_keeps_the_person_and_drops_the_background_data()
    {
        QTest::addColumn<QRect>("area");
        QTest::addColumn<bool>("foreground");
        // The astronaut portrait is 512 x 512.
        QTest::newRow("face") << QRect(192, 80, 80, 64) << true;
        QTest::newRow("suit") << QRect(96, 400, 320, 96) << true;
        QTest::newRow("behind the head, top right") << QRect(400, 0, 112, 64) << false;
        QTest::newRow("top left") << QRect(0, 0, 96, 64) << false;
    }

    void portrait_keeps_the_person_and_drops_the_background()
    {
        QFETCH(QRect, area);
        QFETCH(bool, foreground);

        tessavo::PhotoProcessor processor(
            QStringLiteral(TESSAVO_PORTRAIT), QStringLiteral("remove_bg"));
        // Checked before processing, so a model that fails to load is reported with its own
        // message.
        QVERIFY2(processor.has_session(), qPrintable(processor.session_error()));
        QSignalSpy finished(&processor, &tessavo::PhotoProcessor::finished);
        QSignalSpy failed(&processor, &tessavo::PhotoProcessor::error);
        processor.process();
        // The counts are read without waiting, so process() has to emit its signal before it
        // returns.
        QCOMPARE(failed.count(), 0);
        QCOMPARE(finished.count(), 1);

        const QString result = finished.front().front().toString();
        const QImage cutout(result);
        // The picture is already in memory, and deleting the file before the checks means that a
        // failed one leaves nothing behind.
        QFile::remove(result);
        // The areas are given in the portrait's pixels, so they are valid only if the cut-out has
        // the same size.
        QCOMPARE(cutout.size(), QSize(512, 512));
        QVERIFY(cutout.hasAlphaChannel());

        const double alpha = mean_alpha(cutout, area);
        // The limits leave room for soft edges: above 230 of 255 is about 90 % opaque, below 25
        // about 10 %.
        if (foreground)
            QVERIFY2(alpha > 230, qPrintable(QString::number(alpha)));
        else
            QVERIFY2(alpha < 25, qPrintable(QString::number(alpha)));
    }
};

} // namespace tessavo

QTEST_GUILESS_MAIN(tessavo::TestDefaultModelCutout)
#include "tst_default_model_cutout.moc"
