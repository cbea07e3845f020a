/*
 * Runs batches against shell scripts that take ffmpeg's place, so that each failure can be staged
 * exactly and without encoding. init() opens the main window in a scratch working directory; a
 * test then writes its script, settings and inputs there and calls run_batch(), which returns
 * while the batch is still going. Results are read only after the expected message box was
 * recorded. Output folders are listed with hidden files, since ffmpeg writes to a hidden name
 * first and nothing of that may remain after a batch. One test runs a helper program as a separate
 * process in order to kill it.
 */
#include "gui/conversion/file_list.h"
#include "gui/main/main_window.h"
#include "ui_home_ui.h"

#include "gui_test_main.h"
#include "message_boxes.h"
#include "test_files.h"

#include <QDir>
#include <QProcess>
#include <QPushButton>
#include <QTest>

#include <memory>

#include <csignal>

using tessavo::MainWindow;

using namespace Qt::Literals::StringLiterals;

// What a batch leaves at an output's name when ffmpeg misbehaves: stand-in
// ffmpegs that exit 0 without a good file, fail mid-file, or succeed; and
// settings refused before any ffmpeg starts.
class TestConversionOutputs : public QObject
{
    Q_OBJECT

private slots:
    // The window comes last, so the stubs and the box recorder are already in place when it
    // starts.
    void init()
    {
        work = std::make_unique<ScratchWorkingDir>();
        QVERIFY(work->entered());
        stub_tools = std::make_unique<PathStubs>(work->file_path(u"stubs"_s));
        stub_tools->add(u"xdg-open"_s, 0);
        boxes = std::make_unique<BoxRecorder>();
        window = std::make_unique<MainWindow>();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }

    // Undoes init() in reverse after closing open boxes: the window may still use the stubs and
    // the directory, so it goes before them.
    void cleanup()
    {
        close_leftover_modals();
        window.reset();
        boxes.reset();
        stub_tools.reset();
        work.reset();
    }

    // An empty reason marks the row that succeeds. In the failing rows the result is the earlier
    // content, unchanged.
    void earlier_result_survives_a_bad_run_data()
    {
        QTest::addColumn<QByteArray>("ffmpeg"); // the stand-in's body; "$out" is its output
        QTest::addColumn<QString>("reason"); // empty: the run succeeds
        QTest::addColumn<QByteArray>("result"); // what the output's name holds afterwards

        const QByteArray earlier("earlier good result");
        // Exit status 0 alone is not success: without written output the earlier file must not be
        // replaced.
        QTest::newRow("exit 0 without writing")
            << QByteArray("exit 0") << u"ffmpeg 没有写出输出文件"_s << earlier;
        // As the real ffmpeg does on a full disk: the error among the
        // statistics, exit status 0, a truncated file.
        QTest::newRow("exit 0 after the trailer failed") << QByteArray(
            "printf 'ffmpeg version 5.1\\n  libswresample   4.  7.100 /  4.  7.100\\n' "
            ">&2; printf 'truncated' > \"$out\"; "
            "echo \"Error writing trailer of $out: No space left on device\" >&2; "
            "printf 'frame=  100 fps=0.0 q=-1.0 Lsize=0kB time=00:00:04.01\\n' >&2; "
            "printf '[libx264 @ 0x55] frame I:1 Avg QP:19.45 size: 2990\\n' >&2; "
            "exit 0") << u"ffmpeg 报告输出文件写入失败"_s << earlier;
        // The same verdict as above from a different message, and without the banner and
        // statistics around it.
        QTest::newRow("exit 0 after a write failed mid-file")
            << QByteArray(
                   "printf 'half' > \"$out\"; "
                   "echo 'av_interleaved_write_frame(): No space left on device' >&2; exit 0")
            << u"ffmpeg 报告输出文件写入失败"_s << earlier;
        // Here the exit status tells of the failure, and the half-written file must be dropped.
        QTest::newRow("fails mid-file") << QByteArray("printf 'half' > \"$out\"; "
                                                      "echo 'Conversion failed!' >&2; exit 1")
                                        << u"ffmpeg 退出码 1"_s << earlier;
        // The counterpart to the failures: it proves that an earlier result is replaced when the
        // run is good.
        QTest::newRow("good run replaces it")
            << QByteArray("printf 'new result' > \"$out\"; exit 0") << QString()
            << QByteArray("new result");
    }

    void earlier_result_survives_a_bad_run()
    {
        QFETCH(QByteArray, ffmpeg);
        QFETCH(QString, reason);
        QFETCH(QByteArray, result);
        // The added loop runs through the arguments and leaves the last one, the output path, in
        // "out", which the rows' scripts use.
        stub_tools->add_script(u"ffmpeg"_s, "for out; do :; done\n" + ffmpeg);
        const QString output = work->file_path(u"Tessavo/video/clip.mp4"_s);
        // "clip.mov" converts to "clip.mp4", so this file already holds the name the batch will
        // want.
        write_file(output, "earlier good result");
        const QString input = work->file_path(u"in/clip.mov"_s);
        write_file(input, "input");

        run_batch(1, {input});
        QTRY_COMPARE_WITH_TIMEOUT(boxes->boxes.size(), 1, 30000);
        const QString notice = boxes->boxes[0].text;
        if (reason.isEmpty()) {
            QCOMPARE(notice, u"所有文件执行已完成！"_s);
        } else {
            QCOMPARE(boxes->boxes[0].title, u"警告"_s);
            QVERIFY2(notice.contains(input + u'\n' + reason), qPrintable(notice));
            // The lines that say why, not ffmpeg's banner or statistics.
            if (ffmpeg.contains("No space"))
                QVERIFY2(notice.contains(u"No space left on device"_s), qPrintable(notice));
            // Asked of each failing row, though only the full-disk row prints such lines; the
            // others pass trivially.
            QVERIFY2(!notice.contains(u"libswresample"_s), qPrintable(notice));
            QVERIFY2(!notice.contains(u"Avg QP"_s), qPrintable(notice));
            // ffmpeg wrote to a hidden name; the notice names the output.
            QVERIFY2(!notice.contains(u".tessavo-"_s), qPrintable(notice));
            // The script printed the path it was given, which is the hidden one, so the notice
            // must have put the final path in its place.
            if (ffmpeg.contains("trailer of"))
                QVERIFY2(
                    notice.contains(u"Error writing trailer of "_s + output), qPrintable(notice));
        }
        QCOMPARE(read_file(output), result);
        // The one name in the list shows that the staged file was either moved into place or
        // removed.
        QCOMPARE(QDir(QFileInfo(output).path()).entryList(QDir::Files | QDir::Hidden),
            QStringList {u"clip.mp4"_s});
    }

    // Each value could pass a careless check, yet would break ffmpeg's filter or change its
    // meaning.
    void refused_settings_start_no_ffmpeg_data()
    {
        QTest::addColumn<int>("page");
        QTest::addColumn<QString>("settings_file");
        QTest::addColumn<QByteArray>("settings");
        QTest::addColumn<QString>("warning");

        const QString volume = u"音量值需为有效数字（如1.25）！"_s;
        // Many number parsers accept "inf", but it is not a finite volume.
        QTest::newRow("audio volume inf")
            << 2 << u"music_settings.ini"_s << QByteArray("音量=inf\n") << volume;
        // A comma separates filters in ffmpeg's filter syntax, so the rest would become a filter
        // of its own that opens a file.
        QTest::newRow("audio volume with filter syntax")
            << 2 << u"music_settings.ini"_s << QByteArray("音量=1,amovie=x.wav\n") << volume;
        // Well formed, but beyond the range of a double, which ends near 1.8e308.
        QTest::newRow("video volume 1e1000")
            << 1 << u"video_settings.ini"_s << QByteArray("音量=1e1000\n") << volume;
        // The same trick with a size. This warning also quotes the refused text, so the user can
        // find it in the settings.
        QTest::newRow("image width with filter syntax")
            << 3 << u"image_settings.ini"_s << QByteArray("宽度=64:-1,movie=x.png\n")
            << u"宽度和高度需为 0 到 9999 之间的整数，设置中的“64:-1,movie=x.png”不是！"_s;
    }

    void refused_settings_start_no_ffmpeg()
    {
        QFETCH(int, page);
        QFETCH(QString, settings_file);
        QFETCH(QByteArray, settings);
        QFETCH(QString, warning);
        // Added only to be watched: it would succeed, and an empty argument record below proves
        // that it was not started.
        stub_tools->add(u"ffmpeg"_s, 0);
        write_file(u"config/"_s + settings_file, settings);
        // The content and the suffix do not matter, because the settings are refused before the
        // input would be decoded.
        const QString input = work->file_path(u"in/a.x"_s);
        write_file(input, "input");

        run_batch(page, {input});
        QTRY_COMPARE(boxes->boxes.size(), 1);
        QCOMPARE(boxes->boxes[0].title, u"警告"_s);
        QCOMPARE(boxes->boxes[0].text, warning);
        QVERIFY(stub_tools->arguments(u"ffmpeg"_s).isEmpty());
        QVERIFY(stub_tools->arguments(u"xdg-open"_s).isEmpty());
    }

    // Two inputs of one batch that map to one output: the later result
    // takes a free name and the notice says so; an earlier batch's result
    // is replaced as before.
    void same_name_in_one_batch_keeps_both()
    {
        // Remembers the previous argument: the one after "-i" becomes "in", and the last one stays
        // in "out". Copying input to output makes each result tell which input it came from.
        stub_tools->add_script(u"ffmpeg"_s,
            "prev=; for a; do [ \"$prev\" = -i ] && in=$a; prev=$a; out=$a; done\n"
            "cat \"$in\" > \"$out\"");
        const QString output = work->file_path(u"Tessavo/video/clip.mp4"_s);
        write_file(output, "an earlier batch's result");
        // Listed first, clip.mov takes "clip.mp4" and replaces the earlier batch's file; clip.avi
        // then finds the name used by its own batch and gets "clip (2).mp4".
        const QStringList inputs {
            work->file_path(u"in/clip.mov"_s), work->file_path(u"in/clip.avi"_s)};
        write_file(inputs[0], "from mov");
        write_file(inputs[1], "from avi");

        run_batch(1, inputs);
        QTRY_COMPARE_WITH_TIMEOUT(boxes->boxes.size(), 1, 30000);
        const QString renamed = work->file_path(u"Tessavo/video/clip (2).mp4"_s);
        QCOMPARE(boxes->boxes[0].title, u"提示"_s);
        QCOMPARE(boxes->boxes[0].text,
            u"所有文件执行已完成！\n\n输出文件名已被占用，以下结果另存为新名称：\n"_s + inputs[1]
                + u" → "_s + renamed);
        QCOMPARE(read_file(output), QByteArray("from mov"));
        QCOMPARE(read_file(renamed), QByteArray("from avi"));
        QCOMPARE(QDir(QFileInfo(output).path()).entryList(QDir::Files | QDir::Hidden),
            (QStringList {u"clip (2).mp4"_s, u"clip.mp4"_s}));
    }

    // The program killed outright mid-file: its ffmpeg goes with it, and
    // the hidden file ffmpeg was writing goes at the program's next start.
    void killed_program_leaves_no_ffmpeg_behind()
    {
        // The script writes its process id to a ".part" file and renames it, so the final name
        // appears only with complete content. "exec" keeps that id for the sleep, so the id read
        // below is the process to watch.
        const QString pid_file = work->file_path(u"ffmpeg.pid"_s);
        stub_tools->add_script(u"ffmpeg"_s,
            "echo $$ > '" + QFile::encodeName(pid_file)
                + "'.part\n"
                  "mv '"
                + QFile::encodeName(pid_file) + ".part' '" + QFile::encodeName(pid_file)
                + "'\nexec sleep 300");
        const QString input = work->file_path(u"in/clip.mov"_s);
        write_file(input, "input");
        // A separate process, because SIGKILL sent to this program would end the test itself.
        QProcess program;
        program.setWorkingDirectory(work->path());
        program.setProcessChannelMode(QProcess::ForwardedChannels);
        program.start(QStringLiteral(TESSAVO_CONVERSION_HELPER), {input});
        QVERIFY(program.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(pid_file), 30000);
        const pid_t ffmpeg = pid_t(read_file(pid_file).trimmed().toInt());
        // Unreadable text would give 0, and gone(0) would then be true at once and prove nothing.
        QVERIFY(ffmpeg > 0);
        const QString folder = work->file_path(u"Tessavo/video"_s);
        const QStringList writing = QDir(folder).entryList(QDir::Files | QDir::Hidden);
        // The script writes no output, so the hidden file was created by the program before ffmpeg
        // wrote to it.
        QCOMPARE(writing.size(), 1);
        QVERIFY2(writing[0].startsWith(u".tessavo-"_s), qPrintable(writing[0]));

        // SIGKILL cannot be caught, so the program has no chance to stop its ffmpeg or delete
        // files on the way out.
        QVERIFY(::kill(pid_t(program.processId()), SIGKILL) == 0);
        QVERIFY(program.waitForFinished(10000));
        QTRY_VERIFY_WITH_TIMEOUT(gone(ffmpeg), 3000);
        // The hidden file is still there after the kill, so its later removal is the work of the
        // next start.
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), writing);

        // The next start of the program.
        window = std::make_unique<MainWindow>();
        // Creating the window is enough to remove the file; no batch is run.
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList());
    }

private:
    // Ended, or a zombie nobody has reaped yet.
    static bool gone(pid_t pid)
    {
        // Read from /proc because kill(pid, 0) still succeeds for a zombie, which counts as ended
        // here.
        QFile status(u"/proc/%1/stat"_s.arg(pid));
        if (!status.open(QIODevice::ReadOnly))
            return true;
        const QByteArray line = status.readAll();
        // The line reads "pid (name) state ...", and the name may itself hold brackets, so the
        // last one is searched. In "123 (sleep) Z 1" it is at index 10 and the state at 12. A line
        // without one, such as an empty read, counts as ended.
        const qsizetype close = line.lastIndexOf(')');
        return close < 0 || line.mid(close + 2, 1) == "Z";
    }

    // Shows the page through the side bar, lists the files and presses "执行".
    void run_batch(int page, const QStringList &files)
    {
        // The arrays are indexed by page number, with null where page 0 has no table or run
        // button.
        Ui_MainWindow *ui = window->form();
        QPushButton *side[] = {
            ui->pushButton, ui->pushButton_1, ui->pushButton_2, ui->pushButton_3, ui->pushButton_4};
        QPushButton *run[]
            = {nullptr, ui->pushButton_9, ui->pushButton_14, ui->pushButton_19, ui->pushButton_23};
        QTableWidget *tables[]
            = {nullptr, ui->tableWidget, ui->tableWidget_2, ui->tableWidget_3, ui->tableWidget_4};
        // The page has to be in front before its run button can be clicked, and the files must be
        // listed before that click starts the batch.
        QTest::mouseClick(side[page], Qt::LeftButton);
        tessavo::append_new_files(tables[page], files);
        QTest::mouseClick(run[page], Qt::LeftButton);
    }

    // Declared in the order init() creates them, so that the implicit destruction also takes the
    // window first and the directory last.
    std::unique_ptr<ScratchWorkingDir> work;
    std::unique_ptr<PathStubs> stub_tools;
    std::unique_ptr<BoxRecorder> boxes;
    std::unique_ptr<MainWindow> window;
};

TESSAVO_GUI_TEST_MAIN(TestConversionOutputs)
#include "tst_conversion_outputs.moc"
