/*
 * Runs OutputWorker against shell scripts that take ffmpeg's place, and checks the text it logs,
 * the outcome it reports and what becomes of the output file. init gives each test a fresh folder
 * with a script directory in it, fake_ffmpeg fills in the script, and the test then builds a
 * worker, attaches its spies and calls start. The spies come before start so that no signal is
 * missed. Results arrive through the event loop, so a test waits for finished_signal before it
 * reads outcome.
 */
#include "gui/conversion/output_worker.h"

#include "test_files.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>

using namespace Qt::Literals::StringLiterals;
using tessavo::FileOutcome;
using tessavo::OutputWorker;

// The ffmpeg worker against stand-ins named "ffmpeg" that misbehave on
// purpose: output cut inside a character, a process that ignores SIGTERM,
// one that would wait on standard input.
class TestOutputWorker : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before each test function and skips the function when a check here fails,
    // so the tests use dir and stubs without testing them.
    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        stubs = std::make_unique<PathStubs>(dir->filePath(u"bin"_s));
    }

    void cleanup()
    {
        // The scripts live in a folder inside dir, so stubs goes first, while that folder still
        // exists.
        stubs.reset();
        dir.reset();
    }

    void output_decoded_per_channel_across_chunks()
    {
        // "中" is E4 B8 AD; the stand-in writes it in two parts, and reads
        // standard input to its end, which only the null device gives.
        fake_ffmpeg("printf '\\344\\270'; sleep 0.3; printf '\\255 \\377\\n'; "
                    "printf 'err\\n' >&2; cat >/dev/null; exit 0");
        OutputWorker worker(u"/in/a b.mp4"_s, dir->filePath(u"out.mp4"_s));
        QSignalSpy logs(&worker, &OutputWorker::log_signal);
        QSignalSpy finished(&worker, &OutputWorker::finished_signal);
        worker.start();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 10000);

        QString text;
        // A chunk can end at any point in the text, so the chunks are joined before the search.
        for (const QList<QVariant> &log : logs)
            text += log.at(0).toString();
        // The byte FF is never valid in UTF-8 and becomes U+FFFD, while the character cut after E4
        // B8 has to come out whole.
        QVERIFY2(text.contains(u"中 \uFFFD\n"_s), qPrintable(text));
        QVERIFY(text.contains(u"err\n"_s));
        QCOMPARE(arguments_seen(),
            QStringList({u"-y"_s, u"-i"_s, u"/in/a b.mp4"_s, dir->filePath(u"out.mp4"_s)}));
        // Exit 0 without an output file is no success.
        QCOMPARE(worker.outcome().result, FileOutcome::Result::Failed);
        QCOMPARE(worker.outcome().reason, u"ffmpeg 没有写出输出文件"_s);
        QCOMPARE(worker.outcome().last_lines, QStringList({u"中 \uFFFD"_s, u"err"_s}));
    }

    void output_without_line_breaks_keeps_the_notice_short()
    {
        // 4 MiB and not one line break, then a last line.
        fake_ffmpeg("head -c 4194304 /dev/zero | tr '\\0' x >&2; printf '\\nlast words' >&2; "
                    "exit 1");
        OutputWorker worker(u"/in/a.mp4"_s, dir->filePath(u"out.mp4"_s));
        QSignalSpy finished(&worker, &OutputWorker::finished_signal);
        qint64 characters = 0;
        connect(&worker, &OutputWorker::log_signal,
            [&characters](const QString &text) { characters += text.size(); });
        worker.start();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 20000);
        QCOMPARE(characters, 4194304 + 11); // the log window still gets it all
        // A line one character over the limit is cut to the same text as one of 4194304
        // characters, so the notice does not grow with the output.
        const QString cut
            = tessavo::cap_log_line(QString(tessavo::LogTail::default_max_line_length + 1, u'x'),
                tessavo::LogTail::default_max_line_length);
        QCOMPARE(worker.outcome().last_lines, QStringList({cut, u"last words"_s}));
    }

    void stop_kills_what_ignores_sigterm()
    {
        // The arguments are -y, -i, the input and the output, so $4 is the output path. The script
        // says "ready" after the trap is set and the partial file written; a stop sent earlier
        // could end it before it ignores SIGTERM.
        fake_ffmpeg("trap '' TERM; printf 'partial' > \"$4\"; echo ready; "
                    "while :; do sleep 0.05; done");
        const QString output = dir->filePath(u"out.mp4"_s);
        OutputWorker worker(u"/in/a.mp4"_s, output);
        QSignalSpy finished(&worker, &OutputWorker::finished_signal);
        QSignalSpy logs(&worker, &OutputWorker::log_signal);
        worker.start();
        QTRY_VERIFY(!logs.isEmpty());
        QVERIFY(QFileInfo::exists(output));

        // The stop returns at once and the event loop goes on while ffmpeg
        // has its 3000 ms to heed SIGTERM.
        int beats = 0;
        QTimer heartbeat;
        connect(&heartbeat, &QTimer::timeout, [&beats] { ++beats; });
        heartbeat.start(100);
        QElapsedTimer clock;
        clock.start();
        worker.stop();
        // No event loop turn lies between the stop and these checks, so they show that stop asks
        // for the end without waiting for it.
        QCOMPARE(worker.process()->state(), QProcess::Running);
        QVERIFY(worker.is_running());
        worker.stop(); // a second stop changes nothing
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 10000);
        // The bound is 100 ms under the 3000 to allow for timer slack. About 30 heartbeats fit
        // into that wait, and 10 are enough on a slow machine.
        QVERIFY2(clock.elapsed() >= 2900, "SIGTERM is given its 3000 ms first");
        QVERIFY2(beats >= 10, qPrintable(u"%1 heartbeats while waiting"_s.arg(beats)));
        QCOMPARE(worker.process()->state(), QProcess::NotRunning);
        QCOMPARE(worker.outcome().result, FileOutcome::Result::Stopped);
        QVERIFY2(!QFileInfo::exists(output), "the stopped file's partial output is removed");
    }

    void stop_of_what_heeds_sigterm_ends_it_without_sigkill()
    {
        // The exit code 7 can come only from the trap. SIGKILL would leave the script no chance to
        // print or to choose a code, and QProcess would report a crash instead of NormalExit.
        fake_ffmpeg("trap 'echo got TERM; exit 7' TERM; echo ready; "
                    "while :; do sleep 0.05; done");
        OutputWorker worker(u"/in/a.mp4"_s, dir->filePath(u"out.mp4"_s));
        QSignalSpy finished(&worker, &OutputWorker::finished_signal);
        QSignalSpy logs(&worker, &OutputWorker::log_signal);
        worker.start();
        QTRY_VERIFY(!logs.isEmpty());
        worker.stop();
        QTRY_COMPARE(finished.size(), 1);
        QCOMPARE(worker.process()->exitStatus(), QProcess::NormalExit);
        QCOMPARE(worker.process()->exitCode(), 7);
        QCOMPARE(worker.outcome().result, FileOutcome::Result::Stopped);
        QVERIFY(worker.outcome().last_lines.contains(u"got TERM"_s));
    }

    void failure_keeps_an_output_it_did_not_write()
    {
        fake_ffmpeg("echo 'No such file or directory' >&2; exit 1");
        const QString output = dir->filePath(u"earlier.mp4"_s);
        // The file exists before the worker starts and the script never touches it, so a clean-up
        // after failure must not delete whatever lies at the output path.
        write_file(output, "from an earlier batch");
        OutputWorker worker(u"/in/missing.mp4"_s, output);
        QSignalSpy finished(&worker, &OutputWorker::finished_signal);
        worker.start();
        QTRY_COMPARE(finished.size(), 1);
        QCOMPARE(worker.outcome().result, FileOutcome::Result::Failed);
        QCOMPARE(worker.outcome().reason, u"ffmpeg 退出码 1"_s);
        QCOMPARE(read_file(output), QByteArray("from an earlier batch"));
    }

    void missing_program_is_reported_once()
    {
        stubs->hide_system_programs();
        OutputWorker worker(u"/in/a.mp4"_s, dir->filePath(u"out.mp4"_s));
        QSignalSpy finished(&worker, &OutputWorker::finished_signal);
        worker.start();
        QTRY_COMPARE(finished.size(), 1);
        QVERIFY(worker.failed_to_start());
        QVERIFY(!worker.is_running());
        QVERIFY(worker.outcome().reason.startsWith(u"无法启动 ffmpeg"_s));
        // One more turn of the event loop delivers a second finished_signal if one is still
        // queued.
        QCoreApplication::processEvents();
        QCOMPARE(finished.size(), 1);
    }

private:
    void fake_ffmpeg(const char *body) { stubs->add_script(u"ffmpeg"_s, body); }

    QStringList arguments_seen() const { return stubs->arguments(u"ffmpeg"_s); }

    // Members are destroyed in reverse order, so stubs also goes before dir when cleanup has not
    // run.
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<PathStubs> stubs;
};

QTEST_GUILESS_MAIN(TestOutputWorker)
#include "tst_output_worker.moc"
