/*
 * Runs the enhance_image job of PhotoProcessor end to end, on one file and in batches, and
 * compares the signals it emits, recorded as lines of text, with the expected ones. init() gives
 * each test fresh folders and settings, write_photo() makes a small input, and write_script()
 * makes a shell script that ScopedUpscalerProgram puts in the tool's place. Tests that just need
 * the outcome go through run_job(). Those that cancel move the processor to a QThread and collect
 * the signals themselves, so that the test's own thread stays free to call terminate() and kill().
 * Many tests end by checking job->temp, since a job must not leave its temporary directory behind
 * on success, failure or cancel.
 */
#include "photo/cutout/segmentation_model.h"
#include "photo/enhance/image_enhancer.h"
#include "photo/jobs/photo_processor.h"
#include "photo_test_support.h"
#include "test_files.h"

#include <QFile>
#include <QImageReader>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <memory>

#include <csignal>
#include <sys/types.h>

namespace tessavo {

using photo_test::run_job;

// Enhancement through the real upscaler on tiny images, and its failures
// forced with stand-in programs. The settings insist on the tool, which the
// automatic choice would pass over on a machine without a GPU.
class TestPhotoEnhancer : public QObject
{
    Q_OBJECT

private:
    // Rebuilt by init() before every test function and data row, so leftovers of one run cannot
    // satisfy or spoil the next. Inputs and scripts go into its work folder; its temp folder is
    // the one checked for leftovers.
    std::unique_ptr<photo_test::JobFixture> job;
    // The settings file is written by a path relative to the current directory, so this has to be
    // entered before the file is written.
    std::unique_ptr<ScratchWorkingDir> working_dir;

    // The suffix of the name picks the file format, because save() is given no format. The noise
    // has a fixed size and seed, so the 16 x 16 input is the same in each test and an enhanced
    // result must measure 64 x 64.
    QString write_photo(const QString &name) const
    {
        QString path = job->work.filePath(name);
        photo_test::noise(QSize(16, 16), QImage::Format_RGB32, 5).save(path);
        return path;
    }

    // A shell script standing in for the upscaler.
    QString write_script(const QString &name, const QByteArray &body) const
    {
        // The QFile is destroyed on return, which flushes and closes the script before anything
        // runs it; a file still open for writing can be refused for execution. If it cannot be
        // opened, the path is returned all the same and the job then meets a program that does not
        // exist.
        QFile file(job->work.filePath(name));
        if (file.open(QIODevice::WriteOnly)) {
            file.write("#!/bin/sh\n" + body + "\n");
            file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        return file.fileName();
    }

private slots:
    void init()
    {
        job = std::make_unique<photo_test::JobFixture>();
        working_dir = std::make_unique<ScratchWorkingDir>();
        // The order matters: QDir() means the current directory, so config is created only once
        // the scratch directory has been entered. A failed check here makes Qt Test skip the test
        // function.
        QVERIFY(working_dir->entered() && QDir().mkdir(QStringLiteral("config")));
        write_file(QStringLiteral("config/image_settings.ini"), "增强引擎=GPU\n");
    }

    // Runs after a failed test as well, and takes the fixtures down in the reverse order of
    // init().
    void cleanup()
    {
        working_dir.reset();
        job.reset();
    }

    void single_enhancement()
    {
        PhotoProcessor processor(
            write_photo(QStringLiteral("small.jpg")), QStringLiteral("enhance_image"));
        const QStringList events = run_job(processor);
        // Three progress steps and the final signal. The count comes first so that a short list
        // fails here and at(3) below stays in range.
        QCOMPARE(events.size(), 4);
        QCOMPARE(events.mid(0, 3),
            (QStringList {QStringLiteral("progress 10"), QStringLiteral("progress 80"),
                QStringLiteral("progress 100")}));
        QVERIFY2(events.at(3).startsWith(QStringLiteral("finished ")), qPrintable(events.at(3)));
        // "finished " is 9 characters long, so mid(9) is the bare path.
        const QString result = events.at(3).mid(9);
        QVERIFY(result.endsWith(QStringLiteral(".png")));
        // The suffix alone proves little, as the input was a JPEG; the reader is asked for the
        // format of the file it finds.
        QCOMPARE(QImageReader(result).format(), QByteArray("png"));
        // 16 x 16 enlarged four times each way.
        QCOMPARE(QImage(result).size(), QSize(64, 64));
        // Only the result is left; the tool's directory is gone.
        QCOMPARE(job->temp.entries(), QStringList {QFileInfo(result).fileName()});
    }

    // Cancelling a single job counts as an error: progress stops at 10 and the plain failure text
    // follows, without the note on abnormal termination that a crashed tool gets in
    // tool_failures().
    void cancelled_enhancement()
    {
        QThread thread;
        auto *processor = new PhotoProcessor(
            write_photo(QStringLiteral("small.png")), QStringLiteral("enhance_image"));
        processor->moveToThread(&thread);
        QStringList events;
        // With this as context the lambdas run on the test's thread, although the signals come
        // from the worker, so events needs no lock.
        connect(processor, &PhotoProcessor::progress, this,
            [&](int p) { events << QStringLiteral("progress %1").arg(p); });
        connect(processor, &PhotoProcessor::finished, this,
            [&](const QString &path) { events << QStringLiteral("finished ") + path; });
        connect(processor, &PhotoProcessor::error, this,
            [&](const QString &text) { events << QStringLiteral("error ") + text; });
        connect(&thread, &QThread::started, processor, &PhotoProcessor::process);
        // The processor lives in the worker thread, so its deletion is tied to the end of that
        // thread.
        connect(&thread, &QThread::finished, processor, &QObject::deleteLater);
        // Cancel presses until the job ends: one of them lands while the tool runs.
        QTimer presses;
        connect(&presses, &QTimer::timeout, this, [processor] { processor->terminate(); });
        thread.start();
        presses.start(20);
        QTRY_VERIFY_WITH_TIMEOUT(events.size() == 2, 60000);
        // Must come before quit(): the timer's lambda holds a bare pointer to the processor, which
        // is deleted as the thread finishes.
        presses.stop();
        thread.quit();
        QVERIFY(thread.wait(10000));
        QCOMPARE(events,
            (QStringList {QStringLiteral("progress 10"),
                QStringLiteral("error 图片增强失败: realesrgan-ncnn-vulkan 运行失败")}));
        QVERIFY(job->temp.entries().isEmpty());
    }

    // The tool exits 0 without output when it cannot read its input.
    void undecodable_input_leaves_no_output()
    {
        QFile garbage(job->work.filePath(QStringLiteral("garbage.png")));
        QVERIFY(garbage.open(QIODevice::WriteOnly));
        garbage.write("not an image");
        garbage.close();
        PhotoProcessor processor(garbage.fileName(), QStringLiteral("enhance_image"));
        const QStringList events = run_job(processor);
        // Progress 80 comes once the tool has exited with 0, so the job gets that far and fails
        // only when it opens the output.
        QCOMPARE(events.size(), 3);
        QCOMPARE(events.mid(0, 2),
            (QStringList {QStringLiteral("progress 10"), QStringLiteral("progress 80")}));
        QVERIFY2(events.at(2).startsWith(QStringLiteral(
                     "error 图片增强失败: 无法打开 realesrgan-ncnn-vulkan 的输出文件 ")),
            qPrintable(events.at(2)));
        QVERIFY(events.at(2).endsWith(QStringLiteral(": 文件不存在")));
        QVERIFY(job->temp.entries().isEmpty());
    }

    void tool_failures_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<QString>("error");
        // How many progress signals precede the error: 1 when the tool fails to start or ends
        // badly, 2 when it exits with 0 and its output turns out to be unusable.
        QTest::addColumn<int>("progress_count");
        QTest::newRow("non-zero exit")
            << QByteArray("exit 3") << "图片增强失败: realesrgan-ncnn-vulkan 运行失败" << 1;
        // The shell sends the signal to itself, so the job sees a crash and not an exit code.
        QTest::newRow("killed by a signal")
            << QByteArray("kill -SEGV $$")
            << "图片增强失败: realesrgan-ncnn-vulkan 运行失败 (进程异常终止)" << 1;
        // The tool is called as -i input -o output, which makes $4 the output path. The
        // redirection creates that file with no content. In the expected text %1 stands for the
        // path, which differs from run to run.
        QTest::newRow("empty output") << QByteArray(": > \"$4\"")
                                      << "图片增强失败: 无法打开 realesrgan-ncnn-vulkan 的输出文件 "
                                         "%1: 文件为空"
                                      << 2;
        // A text ending in ": " is compared as a prefix, as the reason after it is not fixed here.
        QTest::newRow("output that is no image")
            << QByteArray("echo nonsense > \"$4\"")
            << "图片增强失败: 无法打开 realesrgan-ncnn-vulkan 的输出文件 %1: " << 2;
        // An empty script tells tool_failures() to name a program that does not exist.
        QTest::newRow("not startable")
            << QByteArray() << "图片增强失败: 无法启动 realesrgan-ncnn-vulkan: " << 1;
    }

    // Puts a failing program in the tool's place and checks how far the job got, its message and
    // its clean-up. The messages name realesrgan-ncnn-vulkan even though another program was run.
    void tool_failures()
    {
        QFETCH(QByteArray, script);
        QFETCH(QString, error);
        QFETCH(int, progress_count);
        const QString program = script.isEmpty()
            ? job->work.filePath(QStringLiteral("absent-upscaler"))
            : write_script(QStringLiteral("upscaler.sh"), script);
        const ScopedUpscalerProgram stand_in(program);
        PhotoProcessor processor(
            write_photo(QStringLiteral("a.png")), QStringLiteral("enhance_image"));
        const QStringList events = run_job(processor);
        QCOMPARE(events.size(), progress_count + 1);
        QString text = events.last();
        // The tool's output path is in a directory that is gone by now.
        const qsizetype at = error.indexOf(QStringLiteral("%1"));
        // Rows without %1 give -1 and keep their text as it is.
        if (at >= 0) {
            const qsizetype end = text.indexOf(QStringLiteral("enhanced.png"));
            QVERIFY2(end > 0, qPrintable(text));
            // The text starts with "error ", 6 characters, so the path begins at 6 + at;
            // "enhanced.png" is 12 long, so the path stops at end + 12. With at = 42 and a path of
            // /tmp/x/enhanced.png, it begins at 48, end is 55, and 55 + 12 - 48 = 19 characters
            // are replaced, the whole path.
            text.replace(6 + at, end + 12 - (6 + at), QStringLiteral("%1"));
        }
        QVERIFY2(text.startsWith(QStringLiteral("error ") + error), qPrintable(text));
        if (!error.endsWith(QStringLiteral(": ")))
            QCOMPARE(text, QStringLiteral("error ") + error);
        QVERIFY(job->temp.entries().isEmpty());
    }

    // The directory is made before the first progress signal, so the error is the single event,
    // and it lacks the prefix that the tool's failures carry. The input can still be written,
    // because init() made the work folder before TMPDIR changed.
    void temporary_directory_failure_has_no_prefix()
    {
        // Qt falls back to /tmp for a TMPDIR that does not exist, and root may
        // write anywhere else, so a directory nobody can create entries in.
        qputenv("TMPDIR", "/proc");
        PhotoProcessor processor(
            write_photo(QStringLiteral("a.png")), QStringLiteral("enhance_image"));
        const QStringList events = run_job(processor);
        QCOMPARE(events.size(), 1);
        QVERIFY2(events.front().startsWith(QStringLiteral("error 无法创建临时目录: ")),
            qPrintable(events.front()));
    }

    void batch_enhancement_writes_png()
    {
        const QString input = write_photo(QStringLiteral("picture.jpeg"));
        QDir out(job->work.path());
        QVERIFY(out.mkdir(QStringLiteral("out")) && out.cd(QStringLiteral("out")));
        PhotoOptions options;
        options.output_dir = out.path();
        PhotoProcessor processor(QStringList {input}, QStringLiteral("enhance_image"), options);
        // The result keeps the base name and takes the suffix .png whatever the input's was; a
        // single file is the whole batch, so progress goes straight to 100.
        QCOMPARE(run_job(processor),
            (QStringList {QStringLiteral("written picture.jpeg -> picture.png"),
                QStringLiteral("progress 100"), QStringLiteral("batch_finished")}));
        QCOMPARE(out.entryList(QDir::Files), QStringList {QStringLiteral("picture.png")});
        QImageReader written(out.filePath(QStringLiteral("picture.png")));
        QCOMPARE(written.format(), QByteArray("png"));
        QCOMPARE(written.size(), QSize(64, 64));
        QVERIFY(job->temp.entries().isEmpty());
    }

    // One failing file does not stop a batch: both inputs are listed as failed, each with its own
    // reason, and batch_finished still comes last.
    void batch_step_failures()
    {
        const ScopedUpscalerProgram stand_in(write_script(QStringLiteral("fail.sh"), "exit 2"));
        QFile garbage(job->work.filePath(QStringLiteral("garbage.jpg")));
        QVERIFY(garbage.open(QIODevice::WriteOnly));
        garbage.write("not an image");
        garbage.close();
        const QString photo = write_photo(QStringLiteral("a.png"));
        PhotoOptions options;
        options.output_dir = job->work.path();
        PhotoProcessor processor(
            QStringList {garbage.fileName(), photo}, QStringLiteral("enhance_image"), options);
        const QStringList events = run_job(processor);
        QCOMPARE(events.size(), 5);
        QCOMPARE(events.last(), QStringLiteral("batch_finished"));
        // One file of two is done; a failed file counts towards progress like a written one.
        QCOMPARE(events.at(1), QStringLiteral("progress 50"));
        // The unrecognised file never reaches the tool.
        QImageReader reader(garbage.fileName());
        // This call also makes the reader record its error, which the expected message below takes
        // over, so Qt's wording need not be spelled out here.
        QVERIFY(!reader.canRead());
        QCOMPARE(events.at(0),
            QStringLiteral("failed ") + garbage.fileName()
                + QStringLiteral(": 无法读取图片（文件损坏或格式不支持）: ")
                + reader.errorString());
        // Unlike a single job, a batch reports the exit code, 2 from the script, and the command
        // line. The comparison stops after -o because the output path lies in a temporary
        // directory.
        QVERIFY2(events.at(2).startsWith(QStringLiteral("failed ") + photo
                     + QStringLiteral(": 命令运行失败 (退出码 2): "
                                      "realesrgan-ncnn-vulkan -i ")
                     + photo + QStringLiteral(" -o ")),
            qPrintable(events.at(2)));
        QVERIFY(job->temp.entries().isEmpty());
    }

    // Cancel and force-stop can both come before the tool has started: the
    // tool that starts afterwards gets SIGKILL, not a SIGTERM it ignores.
    void kill_before_the_tool_starts_still_kills_it()
    {
        // Both requests arrive while the slot has no process, so it has to remember them until
        // started() hands it a process id.
        UpscalerProcessSlot slot;
        slot.terminate();
        slot.kill();
        QProcess tool;
        // An ignored signal stays ignored across exec, so the sleep cannot be ended by SIGTERM.
        // "ready" is printed after the trap is set, which is why reading it proves the trap is in
        // place.
        tool.start(QStringLiteral("sh"),
            {QStringLiteral("-c"), QStringLiteral("trap '' TERM; echo ready; exec sleep 600")});
        QVERIFY(tool.waitForStarted());
        QVERIFY(tool.waitForReadyRead(10000)); // SIGTERM is ignored from here on
        slot.started(tool.processId());
        // Had the slot sent just SIGTERM, the sleep would outlast these 10 seconds and the check
        // would fail.
        QVERIFY(tool.waitForFinished(10000));
        // QProcess reports death by a signal as a crash; a normal exit would mean the tool ended
        // some other way.
        QCOMPARE(tool.exitStatus(), QProcess::CrashExit);
        slot.ended();
    }

    // A batch's upscaler is held where a cancel reaches it: one that ends on
    // SIGTERM and a hung one that needs SIGKILL both go, the batch stops
    // without listing the cut-short file, and the tool's folder is removed.
    void cancel_ends_a_batch_upscaler_data()
    {
        QTest::addColumn<bool>("ignores_term");
        QTest::newRow("ends on SIGTERM") << false;
        QTest::newRow("hung, ignoring SIGTERM") << true;
    }

    void cancel_ends_a_batch_upscaler()
    {
        QFETCH(bool, ignores_term);
        const QString pid_file = job->work.filePath(QStringLiteral("pid"));
        // exec replaces the shell but keeps its process id, so the number written to the file is
        // also that of the sleep.
        const QByteArray body = "echo $$ > '" + pid_file.toUtf8() + "'\n"
            + (ignores_term ? "trap '' TERM\n" : "") + "exec sleep 600";
        const ScopedUpscalerProgram stand_in(write_script(QStringLiteral("hang.sh"), body));
        QDir out(job->work.path());
        QVERIFY(out.mkdir(QStringLiteral("out")) && out.cd(QStringLiteral("out")));
        PhotoOptions options;
        options.output_dir = out.path();

        QThread thread;
        auto *processor = new PhotoProcessor(QStringList {write_photo(QStringLiteral("a.png")),
                                                 write_photo(QStringLiteral("b.png"))},
            QStringLiteral("enhance_image"), options);
        processor->moveToThread(&thread);
        QStringList events;
        // Only these three signals are recorded; progress is left out, so the expected list does
        // not depend on how far the batch got.
        connect(processor, &PhotoProcessor::batch_finished, this,
            [&] { events << QStringLiteral("batch_finished"); });
        connect(processor, &PhotoProcessor::file_failed, this,
            [&](const QString &input) { events << QStringLiteral("failed ") + input; });
        connect(processor, &PhotoProcessor::file_written, this,
            [&](const QString &input) { events << QStringLiteral("written ") + input; });
        connect(&thread, &QThread::started, processor, &PhotoProcessor::process);
        connect(&thread, &QThread::finished, processor, &QObject::deleteLater);
        thread.start();

        // The stand-in writes its process id once it runs.
        const auto read_pid = [&pid_file] {
            // Gives 0 while the file is absent, and also when the shell has created it but not yet
            // written the number, since empty text converts to 0. The wait below therefore ends
            // only on a real id.
            QFile file(pid_file);
            return file.open(QIODevice::ReadOnly) ? pid_t(file.readAll().trimmed().toLongLong())
                                                  : pid_t(0);
        };
        QTRY_VERIFY_WITH_TIMEOUT(read_pid() > 0, 30000);
        const pid_t pid = read_pid();
        // Plain calls from the test's thread, made while process() is still busy in the worker;
        // they do not wait for the worker's event loop.
        processor->terminate();
        if (ignores_term)
            processor->kill();
        // Neither photo may show up as failed or written: a.png was cut short, and b.png must not
        // be started after the cancel.
        QTRY_COMPARE_WITH_TIMEOUT(events, QStringList {QStringLiteral("batch_finished")}, 30000);
        thread.quit();
        QVERIFY(thread.wait(10000));
        // Signal 0 delivers nothing and just tests whether the process exists. An ended child that
        // nobody has waited for would still count as existing.
        QVERIFY(::kill(pid, 0) != 0); // gone, and reaped
        QVERIFY(out.entryList(QDir::Files).isEmpty());
        QVERIFY(job->temp.entries().isEmpty());
    }
};

} // namespace tessavo

// Supplies a main() with a QCoreApplication, so the tests have an event loop but need no display.
QTEST_GUILESS_MAIN(tessavo::TestPhotoEnhancer)
#include "tst_photo_enhancer.moc"
