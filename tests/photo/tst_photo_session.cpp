/*
 * Constructs PhotoProcessor objects under different model paths and watches
 * SegmentationModel::creation_count() to see when a session is really made. Each count is taken
 * just before the step under test and compared as a difference, so the tests do not depend on
 * sessions made earlier. The path has to be set before a processor is constructed, because the
 * outcome is read from it straight afterwards.
 */
#include "photo/cutout/segmentation_model.h"
#include "photo/jobs/photo_processor.h"
#include "photo_test_support.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <latch>
#include <memory>

namespace tessavo {

// The shared inference session: created once, retried after a failure, and
// its failures told in plain words.
class TestPhotoSession : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir scratch;

private slots:
    void defaults_to_the_model_in_the_photo_data_directory()
    {
        // The added "/x" is the part absolutePath() strips, which leaves the directory itself in
        // the same normalised form as the model's.
        QCOMPARE(QFileInfo(SegmentationModel::model_path()).absolutePath(),
            QFileInfo(QStringLiteral(TESSAVO_BUILD_PAGE_DIR "/x")).absolutePath());
        QCOMPARE(
            QFileInfo(SegmentationModel::model_path()).fileName(), QStringLiteral("u2netp.onnx"));
    }

    void reports_unusable_models_plainly_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected");
        // The folder "nowhere" is not created by these tests, so the path stays missing.
        const QString missing = scratch.filePath(QStringLiteral("nowhere/u2netp.onnx"));
        const QString broken = photo_test::model("broken.onnx");
        QTest::newRow("missing file") << missing << QStringLiteral("找不到模型文件: ") + missing;
        QTest::newRow("not a model") << broken
                                     << QStringLiteral("无法加载模型文件: ") + broken
                + QStringLiteral(" (不是有效的 ONNX 模型)");
        // A directory exists but is no file to load, so it is told as not found and not as an
        // invalid model.
        QTest::newRow("a directory")
            << scratch.path() << QStringLiteral("找不到模型文件: ") + scratch.path();
    }

    void reports_unusable_models_plainly()
    {
        QFETCH(QString, path);
        QFETCH(QString, expected);
        const ScopedModelPath guard(path);
        const int before = SegmentationModel::creation_count();
        PhotoProcessor processor(QStringLiteral("a.png"), QStringLiteral("remove_bg"));
        QVERIFY(!processor.has_session());
        QVERIFY(!processor.ready());
        QCOMPARE(processor.session_error(), expected);
        // A failed attempt is not counted; the retry test relies on this when it expects exactly
        // one more.
        QCOMPARE(SegmentationModel::creation_count(), before);
    }

    // The upscaler never uses the cut-out model: a missing one stops nothing there.
    void enhancement_needs_no_model()
    {
        const ScopedModelPath guard(scratch.filePath(QStringLiteral("nowhere/u2netp.onnx")));
        const int before = SegmentationModel::creation_count();
        PhotoProcessor single(QStringLiteral("a.png"), QStringLiteral("enhance_image"));
        PhotoProcessor batch(
            QStringList {QStringLiteral("a.png")}, QStringLiteral("enhance_image"));
        QVERIFY(single.ready());
        QVERIFY(batch.ready());
        QCOMPARE(SegmentationModel::creation_count(), before);
        // The counter-check: under the same path a cut-out is not ready, so the two enhancement
        // jobs were ready without a usable model.
        PhotoProcessor cut_out(QStringList {QStringLiteral("a.png")}, QStringLiteral("remove_bg"));
        QVERIFY(!cut_out.ready());
    }

    void next_worker_retries_after_a_failure()
    {
        const QString path = scratch.filePath(QStringLiteral("late.onnx"));
        const ScopedModelPath guard(path);
        PhotoProcessor first(QStringLiteral("a.png"), QStringLiteral("remove_bg"));
        QVERIFY(!first.has_session());

        // The file appears only now, after the first processor has failed on the same path. The
        // second one can succeed only if that failure was not remembered.
        QVERIFY(QFile::copy(photo_test::model("copy_red.onnx"), path));
        const int before = SegmentationModel::creation_count();
        PhotoProcessor second(QStringLiteral("a.png"), QStringLiteral("remove_bg"));
        QVERIFY2(second.has_session(), qPrintable(second.session_error()));
        PhotoProcessor third(QStringList {QStringLiteral("a.png")}, QStringLiteral("remove_bg"));
        QVERIFY(third.has_session());
        // One creation for two processors: the third, built by the batch constructor, shares the
        // session of the second.
        QCOMPARE(SegmentationModel::creation_count(), before + 1);
    }

    void created_once_when_two_workers_start_together()
    {
        // The retry test loads a copy of this model under another name, so this path is new to the
        // tests here and its one creation falls within this test.
        const ScopedModelPath guard(photo_test::model("copy_red.onnx"));
        const int before = SegmentationModel::creation_count();
        // Neither thread goes on until both have arrived, so the two constructors start as close
        // together as possible and a race for the session has a chance to show.
        std::latch start(2);
        std::unique_ptr<PhotoProcessor> made[2];
        // Each thread writes its own slot, so no lock is needed; the slots are read only after
        // both waits have returned.
        auto construct = [&](int i) {
            start.arrive_and_wait();
            made[i] = std::make_unique<PhotoProcessor>(
                QStringLiteral("a.png"), QStringLiteral("remove_bg"));
        };
        std::unique_ptr<QThread> threads[2]
            = {std::unique_ptr<QThread>(QThread::create(construct, 0)),
                std::unique_ptr<QThread>(QThread::create(construct, 1))};
        for (auto &thread : threads)
            thread->start();
        for (auto &thread : threads)
            QVERIFY(thread->wait(30000));
        QVERIFY(made[0]->has_session());
        QVERIFY(made[1]->has_session());
        // Two separate sessions would raise the count by 2, even though both processors would
        // work.
        QCOMPARE(SegmentationModel::creation_count(), before + 1);
    }
};

} // namespace tessavo

QTEST_GUILESS_MAIN(tessavo::TestPhotoSession)
#include "tst_photo_session.moc"
