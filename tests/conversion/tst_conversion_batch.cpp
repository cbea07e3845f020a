/*
 * Drives conversion batches through the visible main window and compares the files on disk, the
 * recorded message boxes and the folders passed to xdg-open with what a user should get. Each test
 * begins in a fresh scratch working directory, where relative paths such as "config/..." and
 * "Tessavo/..." resolve. It copies media into "in", lists the paths in a page's table and presses
 * that page's run button. The batch then proceeds on the event loop, so results are awaited with
 * the QTRY macros, and the number of recorded boxes marks its end. start_window() has to come
 * before add_files() and execute(), which use the window it creates.
 */
#include "gui/conversion/file_list.h"
#include "gui/conversion/output_window.h"
#include "gui/conversion/output_worker.h"
#include "gui/main/main_window.h"
#include "ui_home_ui.h"

#include "conversion_test_support.h"
#include "gui_test_main.h"
#include "message_boxes.h"
#include "test_files.h"

#include <QPlainTextEdit>
#include <QPointer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTimer>

#include <cerrno>
#include <memory>
#include <signal.h>
#include <sys/stat.h>

using tessavo::MainWindow;

using namespace Qt::Literals::StringLiterals;

// Whole batches on the real main window with the real ffmpeg on tiny
// generated media: what lands where, how stops and failures end, and what
// the user is told.
class TestConversionBatch : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void batch_on_each_page_data();
    void batch_on_each_page();
    void awkward_names_arrive_unchanged();
    void same_base_name_in_one_batch_keeps_both();
    void log_window_shows_the_command();
    void changes_during_a_batch_leave_it_alone();
    void stopping_second_of_three_data();
    void stopping_second_of_three();
    void stop_does_not_wait_for_sigterm();
    void failing_input_is_reported();
    void invalid_video_volume_stops_the_batch();
    void missing_ffmpeg_ends_the_batch();
    void input_that_is_also_the_output_is_refused();
    void unconvertible_files_are_reported_data();
    void unconvertible_files_are_reported();
    void folder_opener_failure_warns();

private:
    // Replaces the window of the test, which stays owned by main_window; the reference is good
    // until cleanup() resets it.
    MainWindow &start_window();
    // Copies a fixture into the working directory's "in" folder.
    QString input(const QString &name, const QString &fixture = u"clip.mp4"_s);
    // Takes the same page numbers as execute(): 1 to 4. Page 0 has neither a table nor a run
    // button.
    void add_files(int page, const QStringList &paths);
    void execute(int page);
    // Builds a path below the output root without creating anything there.
    QString out(const QString &relative) const;
    QStringList opened_folders() const;

    // Filled once by initTestCase() and shared by the tests, which work on copies so that no test
    // changes another's input.
    QTemporaryDir media_fixture;
    // This and the next three are rebuilt for a test and released in a fixed order by cleanup(),
    // because the later ones depend on the earlier ones.
    std::unique_ptr<ScratchWorkingDir> work;
    std::unique_ptr<PathStubs> stub_tools;
    std::unique_ptr<BoxRecorder> boxes;
    std::unique_ptr<MainWindow> main_window;
    // Set only by the test that feeds a named pipe; null in the others.
    std::unique_ptr<QProcess> writer;
};

// Generates the media once, since the real ffmpeg is too slow to repeat this before each test.
void TestConversionBatch::initTestCase()
{
    QVERIFY(media_fixture.isValid());
    const auto media
        = [this](const char *name) { return media_fixture.filePath(QString::fromLatin1(name)); };
    // Three frames (0.3 s at 10 per second) of 64x48 with a tone. The 4:3 shape gives whole
    // numbers when scaled: width 32 goes with height 24.
    make_media({u"-f"_s, u"lavfi"_s, u"-i"_s, u"testsrc=size=64x48:rate=10:duration=0.3"_s, u"-f"_s,
        u"lavfi"_s, u"-i"_s, u"sine=duration=0.3"_s, u"-c:v"_s, u"mpeg4"_s, u"-c:a"_s, u"aac"_s,
        u"-shortest"_s, media("clip.mp4")});
    // Differs from clip.mp4 in size, so a probe of a result tells which of the two inputs it came
    // from.
    make_media({u"-f"_s, u"lavfi"_s, u"-i"_s, u"testsrc=size=32x24:rate=10:duration=0.2"_s,
        u"-c:v"_s, u"mpeg4"_s, media("small.mkv")});
    make_media({u"-f"_s, u"lavfi"_s, u"-i"_s, u"sine=duration=0.3"_s, media("tone.wav")});
    // testsrc has no end of its own here; "-frames:v 1" is what makes ffmpeg stop after one
    // picture.
    make_media({u"-f"_s, u"lavfi"_s, u"-i"_s, u"testsrc=size=64x48"_s, u"-frames:v"_s, u"1"_s,
        media("pic.png")});
    // A video's name on plain text: it can be listed like the others, but ffmpeg fails when it
    // opens it.
    write_file(media("bad.mp4"), "this is not a video\n");
}

// The scratch directory comes first because the stubs live inside it, and the box recorder is in
// place before a test creates its window.
void TestConversionBatch::init()
{
    work = std::make_unique<ScratchWorkingDir>();
    QVERIFY(work->entered());
    QVERIFY(QDir().mkdir(u"in"_s));
    stub_tools = std::make_unique<PathStubs>(work->file_path(u"stubs"_s));
    // Exit status 0 stands for a folder that opened. The stub also records its arguments, which
    // opened_folders() reads back.
    stub_tools->add(u"xdg-open"_s, 0);
    boxes = std::make_unique<BoxRecorder>();
}

// Runs after failed tests too, so a batch may still be under way. Modal boxes are closed first,
// the window goes while the recorder and the stubs still exist, and the directory they use goes
// last.
void TestConversionBatch::cleanup()
{
    close_leftover_modals();
    main_window.reset();
    // The pipe's ffmpeg would go on for up to 60 seconds; it is killed and waited for so that no
    // running process is left to the QProcess destructor.
    if (writer) {
        writer->kill();
        writer->waitForFinished();
        writer.reset();
    }
    boxes.reset();
    stub_tools.reset();
    work.reset();
}

MainWindow &TestConversionBatch::start_window()
{
    main_window = std::make_unique<MainWindow>();
    main_window->show();
    // Only a warning, because the QVERIFY macros return without a value and cannot be used in a
    // function that returns a reference.
    if (!QTest::qWaitForWindowExposed(main_window.get()))
        qWarning("main window was not exposed");
    return *main_window;
}

QString TestConversionBatch::input(const QString &name, const QString &fixture)
{
    // The name may hold folders: "sub/a.mkv" becomes "in/sub/a.mkv". QFile::copy does not create
    // folders, hence the mkpath, and it does not overwrite, so a name used twice in a test keeps
    // its first content.
    QString path = work->file_path(u"in/"_s + name);
    QDir().mkpath(QFileInfo(path).path());
    QFile::copy(media_fixture.filePath(fixture), path);
    return path;
}

// Fills the table directly, without a file dialog, and does not need the page to be visible.
void TestConversionBatch::add_files(int page, const QStringList &paths)
{
    Ui_MainWindow *ui = main_window->form();
    // The null entry lets the page number serve as the index without an offset.
    QTableWidget *tables[]
        = {nullptr, ui->tableWidget, ui->tableWidget_2, ui->tableWidget_3, ui->tableWidget_4};
    tessavo::append_new_files(tables[page], paths);
}

// Shows the page through the side bar and presses its "执行".
void TestConversionBatch::execute(int page)
{
    // Returns as soon as the clicks are handled, while the batch is still running. If the page did
    // not change, the failed comparison leaves this function before the run button is pressed.
    Ui_MainWindow *ui = main_window->form();
    QPushButton *side[]
        = {ui->pushButton, ui->pushButton_1, ui->pushButton_2, ui->pushButton_3, ui->pushButton_4};
    QPushButton *run[]
        = {nullptr, ui->pushButton_9, ui->pushButton_14, ui->pushButton_19, ui->pushButton_23};
    QTest::mouseClick(side[page], Qt::LeftButton);
    QCOMPARE(ui->stackedWidget->currentIndex(), page);
    QTest::mouseClick(run[page], Qt::LeftButton);
}

QString TestConversionBatch::out(const QString &relative) const
{
    return work->file_path(u"Tessavo/"_s + relative);
}

// One entry for each argument the stub received, so comparing with a list of one folder also
// proves that it was opened once.
QStringList TestConversionBatch::opened_folders() const
{
    return stub_tools->arguments(u"xdg-open"_s);
}

// Pages 1 to 3 take their options from a settings file and page 4 from controls on the page, so
// each row fills one of the two and leaves the other empty. The last three columns say which
// stream and entries to probe and what the probe must return.
void TestConversionBatch::batch_on_each_page_data()
{
    QTest::addColumn<int>("page");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("settings_file");
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<QStringList>("controls"); // page 4: encoder, CRF, width, height
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("stream");
    QTest::addColumn<QString>("entries");
    QTest::addColumn<QString>("probed");

    // Only the width is set. The height has to follow from the shape of the input: 48 * 32 / 64 =
    // 24.
    QTest::newRow("video to MKV, scaled")
        << 1 << u"MKV"_s << u"video_settings.ini"_s
        << QByteArray("crf=35\n视频编码=libx264\n宽度=32\n") << QStringList() << u"clip.mp4"_s
        << u"video"_s << u"v:0"_s << u"codec_name,width,height"_s << u"h264,32,24"_s;
    // The setting counts in kbps and the probe in bits per second, so 96 is expected back as
    // 96000.
    QTest::newRow("audio to MP3 at 96 kbps")
        << 2 << u"MP3"_s << u"music_settings.ini"_s
        << QByteArray("采样率(Hz)=22050\n比特率(kbps)=96\n") << QStringList() << u"tone.wav"_s
        << u"music"_s << u"a:0"_s << u"codec_name,sample_rate,bit_rate"_s << u"mp3,22050,96000"_s;
    // The reverse of the first row: height 24 gives width 64 * 24 / 48 = 32. JPG files are probed
    // as codec "mjpeg".
    QTest::newRow("image to JPG, scaled by height")
        << 3 << u"JPG"_s << u"image_settings.ini"_s << QByteArray("高度=24\n") << QStringList()
        << u"pic.png"_s << u"image"_s << u"v:0"_s << u"codec_name,width,height"_s
        << u"mjpeg,32,24"_s;
    // The null third control leaves the width empty, so it is derived from height 24.
    QTest::newRow("compression with libx265")
        << 4 << u"MKV"_s << QString() << QByteArray()
        << QStringList {u"libx265"_s, u"40"_s, QString(), u"24"_s} << u"clip.mp4"_s
        << u"Video_compression"_s << u"v:0"_s << u"codec_name,width,height"_s << u"hevc,32,24"_s;
}

void TestConversionBatch::batch_on_each_page()
{
    QFETCH(int, page);
    QFETCH(QString, format);
    QFETCH(QString, settings_file);
    QFETCH(QByteArray, settings);
    QFETCH(QStringList, controls);
    QFETCH(QString, fixture);
    QFETCH(QString, folder);
    QFETCH(QString, stream);
    QFETCH(QString, entries);
    QFETCH(QString, probed);

    MainWindow &window = start_window();
    Ui_MainWindow *ui = window.form();
    // Written when the window already exists, so the row passes only if the settings are read
    // later than at start-up.
    if (!settings_file.isEmpty())
        write_file(u"config/"_s + settings_file, settings);
    if (!controls.isEmpty()) {
        ui->comboBox_5->setCurrentText(controls[0]);
        ui->lineEdit->setText(controls[1]);
        ui->lineEdit_1->setText(controls[2]);
        ui->lineEdit_2->setText(controls[3]);
    }
    // setCurrentText ignores a text that a non-editable combo box does not list; the comparison
    // below turns that into a clear failure instead of a batch in the wrong format.
    QComboBox *combos[] = {nullptr, ui->comboBox, ui->comboBox_2, ui->comboBox_3, ui->comboBox_4};
    combos[page]->setCurrentText(format);
    QCOMPARE(combos[page]->currentText(), format);

    const QString ext = QFileInfo(fixture).suffix();
    add_files(page,
        {input(u"one."_s + ext, fixture), input(u"two."_s + ext, fixture),
            input(u"three."_s + ext, fixture)});
    execute(page);

    // The box appears once for the whole batch, not once for each file. The long limit leaves room
    // for three real encodings.
    QTRY_COMPARE_WITH_TIMEOUT(boxes->boxes.size(), 1, 60000);
    QCOMPARE(boxes->boxes[0].title, u"提示"_s);
    QCOMPARE(boxes->boxes[0].text, u"所有文件执行已完成！"_s);
    // The stub's record may arrive after the box, so this check retries as well.
    QTRY_COMPARE(opened_folders(), QStringList {out(folder)});
    const QString suffix = u'.' + format.toLower();
    for (const QString &base : {u"one"_s, u"two"_s, u"three"_s})
        QCOMPARE(probe(out(folder + u'/' + base + suffix), stream, entries), probed);
    // Hidden entries too: no temporary output may be left behind.
    QCOMPARE(QDir(out(folder), {}, QDir::Name, QDir::AllEntries | QDir::Hidden).count(), 2u + 3u);
}

// Quotes, "$HOME", backquotes, "$(id)", leading blanks and ";&|" would be altered or run if a
// shell ever parsed the command. The results keep the suffix ".mp4", which relies on MP4 being the
// format page 1 starts with.
void TestConversionBatch::awkward_names_arrive_unchanged()
{
    start_window();
    const QStringList names {
        u"it's \"quoted\".mp4"_s, u"$HOME `id` $(id) 视频 片段.mp4"_s, u"  two  blanks ;&|.mp4"_s};
    QStringList inputs;
    for (const QString &name : names)
        inputs << input(name);
    add_files(1, inputs);
    execute(1);

    QTRY_COMPARE_WITH_TIMEOUT(boxes->boxes.size(), 1, 60000);
    QCOMPARE(boxes->boxes[0].text, u"所有文件执行已完成！"_s);
    // Looks each result up under the exact input name, so one changed character makes the probe
    // fail.
    for (const QString &name : names)
        QCOMPARE(probe(out(u"video/"_s + name), u"v:0"_s, u"codec_name"_s), u"h264"_s);
    // AllEntries also lists "." and "..": 2u stands for those and 3u for the results.
    QCOMPARE(
        QDir(out(u"video"_s), {}, QDir::Name, QDir::AllEntries | QDir::Hidden).count(), 2u + 3u);
}

// Two inputs that map to one output: the later result takes a free name
// rather than replacing the earlier one, and the notice says so.
void TestConversionBatch::same_base_name_in_one_batch_keeps_both()
{
    start_window();
    // Both "in/a.mp4" and "in/sub/a.mkv" map to "video/a.mp4". The order in the table decides
    // which one keeps the plain name.
    const QString later = input(u"sub/a.mkv"_s, u"small.mkv"_s);
    add_files(1, {input(u"a.mp4"_s), later});
    execute(1);
    QTRY_COMPARE_WITH_TIMEOUT(boxes->boxes.size(), 1, 60000);
    QCOMPARE(boxes->boxes[0].text,
        u"所有文件执行已完成！\n\n输出文件名已被占用，以下结果另存为新名称：\n"_s + later + u" → "_s
            + out(u"video/a (2).mp4"_s));
    // The sizes identify the sources: 64x48 is clip.mp4, 32x24 is small.mkv.
    QCOMPARE(probe(out(u"video/a.mp4"_s), u"v:0"_s, u"width,height"_s), u"64,48"_s);
    QCOMPARE(probe(out(u"video/a (2).mp4"_s), u"v:0"_s, u"width,height"_s), u"32,24"_s);
}

void TestConversionBatch::log_window_shows_the_command()
{
    // The colour is saved before the window starts, and the same three numbers must come back in
    // the log window's style sheet.
    QVERIFY(QDir().mkdir(u"config"_s));
    write_file(u"config/ui_color.ini"_s, "ui_color=212, 231, 246\n");
    start_window();
    // The blank in the name shows whether the logged command keeps the path together as one
    // argument.
    const QString a = input(u"a b.mp4"_s);
    add_files(1, {a, input(u"c.mp4"_s)});
    execute(1);

    // The first file's window exists as soon as "执行" returns.
    tessavo::OutputWindow *log = main_window->output_window();
    QVERIFY(log);
    QVERIFY(log->isVisible());
    QCOMPARE(log->windowTitle(), u"执行程序（第 1/2 个文件）"_s);
    // Equal minimum and maximum sizes mean that the user cannot resize the window.
    QCOMPARE(log->minimumSize(), QSize(554, 430));
    QCOMPARE(log->maximumSize(), QSize(554, 430));
    QCOMPARE(log->styleSheet(), u"background-color: rgb(212, 231, 246);"_s);
    QCOMPARE(log->log_view()->geometry(), QRect(10, 10, 531, 371));
    QCOMPARE(log->stop_button()->geometry(), QRect(440, 390, 81, 31));
    QCOMPARE(log->stop_button()->text(), u"终止"_s);
    QVERIFY(!log->stop_button()->icon().isNull());
    // ffmpeg writes to a hidden temporary name beside the final one.
    const QString staged = main_window->output_worker()->output_file();
    QCOMPARE(QFileInfo(staged).absolutePath(), out(u"video"_s));
    QVERIFY2(QRegularExpression(u"^\\.tessavo-\\w{6}\\.mp4$"_s)
                 .match(QFileInfo(staged).fileName())
                 .hasMatch(),
        qPrintable(staged));
    // No video settings are saved, so no option stands between the input and the staged output.
    // Each argument is quoted by itself.
    const QString expected_cmd = u"'ffmpeg' '-y' '-i' '"_s + a + u"' '"_s + staged + u'\'';
    QCOMPARE(main_window->output_worker()->cmd(), expected_cmd);
    QCOMPARE(log->log_view()->document()->firstBlock().text(), expected_cmd);
    // The process runs ffmpeg directly, not through a shell, so the quoted text above is for
    // display only.
    QCOMPARE(main_window->output_worker()->process()->program(), u"ffmpeg"_s);

    // Each file gets its own log window. The QPointer turns null when the first one is deleted,
    // which a plain pointer could not show.
    QPointer<tessavo::OutputWindow> first = log;
    QTRY_VERIFY_WITH_TIMEOUT(first.isNull(), 30000);
    // There may be a moment without a window between two files, hence the retry before the title
    // is read.
    QTRY_VERIFY(main_window->output_window());
    QCOMPARE(main_window->output_window()->windowTitle(), u"执行程序（第 2/2 个文件）"_s);
    // Lets the batch finish, so that cleanup() does not tear the window down in the middle of a
    // conversion.
    QTRY_COMPARE_WITH_TIMEOUT(boxes->boxes.size(), 1, 60000);
}

void TestConversionBatch::changes_during_a_batch_leave_it_alone()
{
    MainWindow &window = start_window();
    Ui_MainWindow *ui = window.form();
    add_files(1, {input(u"a.mp4"_s), input(u"b.mp4"_s), input(u"c.mp4"_s)});
    execute(1);
    // The first file has its arguments; the others read the settings anew.
    write_file(u"config/video_settings.ini"_s, "宽度=32\n");

    // A batch on another page is refused while one is running, and its file must not be queued for
    // later either.
    add_files(2, {input(u"t.wav"_s, u"tone.wav"_s)});
    execute(2);
    // execute(2) left page 2 in front, so page 1 has to be shown again before its button can be
    // clicked.
    QTest::mouseClick(ui->pushButton_1, Qt::LeftButton);
    QTest::mouseClick(ui->pushButton_8, Qt::LeftButton); // "移除全部"
    QCOMPARE(ui->tableWidget->rowCount(), 0);
    // Listed after the start, so it must not join the running batch, just as emptying the table
    // must not take b and c out of it.
    add_files(1, {input(u"late.mp4"_s)});
    QTest::mouseClick(ui->pushButton_4, Qt::LeftButton);

    // The refusal comes first, while the batch is still running; the second box is the batch's own
    // end.
    QTRY_COMPARE_WITH_TIMEOUT(boxes->boxes.size(), 2, 60000);
    QCOMPARE(boxes->boxes[0].title, u"警告"_s);
    QCOMPARE(boxes->boxes[0].text, u"当前有任务正在运行，请等待完成后再尝试！"_s);
    QCOMPARE(boxes->boxes[1].text, u"所有文件执行已完成！"_s);
    QTRY_COMPARE(opened_folders(), QStringList {out(u"video"_s)});
    // Width 64 is the unscaled fixture: the first file had started before the settings were saved.
    // The next two show 32.
    QCOMPARE(probe(out(u"video/a.mp4"_s), u"v:0"_s, u"width"_s), u"64"_s);
    QCOMPARE(probe(out(u"video/b.mp4"_s), u"v:0"_s, u"width"_s), u"32"_s);
    QCOMPARE(probe(out(u"video/c.mp4"_s), u"v:0"_s, u"width"_s), u"32"_s);
    QVERIFY(!QFileInfo::exists(out(u"video/late.mp4"_s)));
    QVERIFY(!QFileInfo::exists(out(u"music"_s)));
}

// Both ways of stopping must end alike, so they share one test.
void TestConversionBatch::stopping_second_of_three_data()
{
    QTest::addColumn<bool>("by_closing");
    QTest::newRow("终止 button") << false;
    QTest::newRow("closing the log window") << true;
}

void TestConversionBatch::stopping_second_of_three()
{
    QFETCH(bool, by_closing);
    // The second input is a pipe fed in real time, so its conversion is
    // still running when it is stopped.
    const QString slow = work->file_path(u"in/slow.nut"_s);
    // A pipe opened for writing blocks until somebody reads it, so the writer can start now and
    // waits for the conversion to open the other end.
    QCOMPARE(::mkfifo(QFile::encodeName(slow).constData(), 0600), 0);
    writer = std::make_unique<QProcess>();
    // ffmpeg reads commands from its standard input; the null device keeps it from doing so here.
    writer->setStandardInputFile(QProcess::nullDevice());
    // "-re" paces the output at playing speed, so 60 seconds of video last longer than the waits
    // before the stop. NUT can be written to a pipe, where seeking is impossible.
    writer->start(u"ffmpeg"_s,
        {u"-v"_s, u"error"_s, u"-re"_s, u"-f"_s, u"lavfi"_s, u"-i"_s,
            u"testsrc=size=64x48:rate=10:duration=60"_s, u"-c:v"_s, u"mpeg4"_s, u"-f"_s, u"nut"_s,
            u"-y"_s, slow});
    QVERIFY(writer->waitForStarted());

    start_window();
    const QString a = input(u"a.mp4"_s);
    const QString c = input(u"c.mp4"_s);
    add_files(1, {a, slow, c});
    execute(1);

    // The worker may not exist yet on an early attempt, so it is tested before its input is read.
    QTRY_VERIFY_WITH_TIMEOUT(
        main_window->output_worker() && main_window->output_worker()->input_file() == slow, 30000);
    QPointer<tessavo::OutputWindow> second = main_window->output_window();
    QVERIFY(second);
    // "frame=" belongs to ffmpeg's progress line, so the conversion is really under way and not
    // just started.
    QTRY_VERIFY_WITH_TIMEOUT(second->log_view()->toPlainText().contains(u"frame="_s), 20000);
    // Taken before the stop, because afterwards output_worker() may already belong to the next
    // file.
    const qint64 pid = main_window->output_worker()->process()->processId();
    QVERIFY(pid > 0);

    if (by_closing)
        second->close();
    else
        QTest::mouseClick(second->stop_button(), Qt::LeftButton);

    // Signal 0 only asks whether the process exists. ESRCH means it is gone and reaped, since a
    // zombie would still be found.
    QTRY_VERIFY(::kill(pid_t(pid), 0) != 0 && errno == ESRCH);
    QTRY_VERIFY(second.isNull());
    // A stop ends the current file only; the batch goes on with the third.
    QTRY_VERIFY_WITH_TIMEOUT(main_window->output_worker()->input_file() == c, 30000);
    QVERIFY(main_window->output_window() != nullptr);

    QTRY_COMPARE_WITH_TIMEOUT(boxes->boxes.size(), 1, 60000);
    QCOMPARE(boxes->boxes[0].title, u"警告"_s);
    const QString notice = boxes->boxes[0].text;
    // a.mp4 and c.mp4 succeeded, and the stopped file counts as unfinished.
    QVERIFY2(notice.startsWith(u"共 3 个文件，2 个成功，1 个未完成："_s), qPrintable(notice));
    QVERIFY2(notice.contains(slow + u"\n已被用户终止"_s), qPrintable(notice));
    QTRY_COMPARE(opened_folders(), QStringList {out(u"video"_s)});
    QVERIFY(QFileInfo::exists(out(u"video/a.mp4"_s)));
    QVERIFY(QFileInfo::exists(out(u"video/c.mp4"_s)));
    QVERIFY2(!QFileInfo::exists(out(u"video/slow.mp4"_s)), "a stopped file's output is removed");
}

// Stopping must neither block the interface nor depend on ffmpeg obeying SIGTERM. The script finds
// the input in "$3", as the arguments begin with "-y -i", and its loop over the arguments leaves
// the last one, the output, in "last".
void TestConversionBatch::stop_does_not_wait_for_sigterm()
{
    // A stand-in ffmpeg that ignores SIGTERM while it "converts" slow.mp4
    // and writes the output of any other file at once.
    stub_tools->add_script(u"ffmpeg"_s,
        "trap '' TERM; for last; do :; done\n"
        "case \"$3\" in *slow*) echo ready; while :; do sleep 0.05; done;; esac\n"
        "printf converted > \"$last\"");
    start_window();
    const QString slow = input(u"slow.mp4"_s);
    const QString b = input(u"b.mp4"_s);
    add_files(1, {slow, b});
    execute(1);

    QPointer<tessavo::OutputWindow> first = main_window->output_window();
    QVERIFY(first);
    // "ready" is printed after the trap is set, so SIGTERM is certain to be ignored when the
    // button is clicked.
    QTRY_VERIFY(first->log_view()->toPlainText().contains(u"ready"_s));
    // A QPointer, since the worker may be deleted while the timer below still runs.
    QPointer<tessavo::OutputWorker> worker = main_window->output_worker();
    int beats = 0; // the event loop's turns while ffmpeg has its 3000 ms
    QTimer heartbeat;
    // Counts only while this worker's process runs. At one beat per 100 ms, 3000 ms give about 30;
    // the 10 demanded below leave room for a slow machine, while a blocked event loop would give
    // hardly any.
    connect(&heartbeat, &QTimer::timeout, [&beats, worker] {
        if (worker && worker->is_running())
            ++beats;
    });
    heartbeat.start(100);
    QTest::mouseClick(first->stop_button(), Qt::LeftButton);

    // The click returns before ffmpeg is gone, and its window closes at once.
    QCOMPARE(worker->process()->state(), QProcess::Running);
    QTRY_VERIFY(first.isNull());
    QCOMPARE(worker->process()->state(), QProcess::Running);
    QCOMPARE(main_window->output_worker(), worker.data()); // the next file waits for its end

    // SIGKILL follows, then the batch goes on with the next file.
    QTRY_VERIFY_WITH_TIMEOUT(main_window->output_worker()->input_file() == b, 10000);
    QVERIFY2(beats >= 10, qPrintable(u"%1 heartbeats while waiting"_s.arg(beats)));
    QTRY_COMPARE_WITH_TIMEOUT(boxes->boxes.size(), 1, 30000);
    const QString notice = boxes->boxes[0].text;
    QVERIFY2(notice.startsWith(u"共 2 个文件，1 个成功，1 个未完成："_s), qPrintable(notice));
    QVERIFY2(notice.contains(slow + u"\n已被用户终止"_s), qPrintable(notice));
    // The next file was converted in full after the forced end of the first.
    QCOMPARE(read_file(out(u"video/b.mp4"_s)), QByteArray("converted"));
}

// The bad file stands in the middle, which shows both that the earlier result stays and that the
// later file is still converted.
void TestConversionBatch::failing_input_is_reported()
{
    start_window();
    const QString bad = input(u"bad.mp4"_s, u"bad.mp4"_s);
    add_files(1, {input(u"a.mp4"_s), bad, input(u"c.mp4"_s)});
    execute(1);

    QTRY_COMPARE_WITH_TIMEOUT(boxes->boxes.size(), 1, 60000);
    QCOMPARE(boxes->boxes[0].title, u"警告"_s);
    const QString notice = boxes->boxes[0].text;
    QVERIFY2(notice.startsWith(u"共 3 个文件，2 个成功，1 个未完成："_s), qPrintable(notice));
    // Only the text before the exit code is compared, not the number ffmpeg chose. The line below
    // demands ffmpeg's own explanation as well.
    QVERIFY2(notice.contains(bad + u"\nffmpeg 退出码 "_s), qPrintable(notice));
    QVERIFY2(notice.contains(u"Invalid data found when processing input"_s), qPrintable(notice));
    QTRY_COMPARE(opened_folders(), QStringList {out(u"video"_s)});
    QVERIFY(QFileInfo::exists(out(u"video/c.mp4"_s)));
    QVERIFY(!QFileInfo::exists(out(u"video/bad.mp4"_s)));
}

// Unlike a file that fails, a refused setting ends the whole batch, because the remaining files
// would read the same value.
void TestConversionBatch::invalid_video_volume_stops_the_batch()
{
    start_window();
    add_files(1, {input(u"a.mp4"_s), input(u"b.mp4"_s), input(u"c.mp4"_s)});
    execute(1);
    // Saved while the first file converts: the second file refuses it.
    write_file(u"config/video_settings.ini"_s, "音量=1,5\n");

    // The warning takes the place of the closing notice, so one box is the complete outcome. "1,5"
    // is refused for its decimal comma.
    QTRY_COMPARE_WITH_TIMEOUT(boxes->boxes.size(), 1, 60000);
    QCOMPARE(boxes->boxes[0].title, u"警告"_s);
    QCOMPARE(boxes->boxes[0].text, u"音量值需为有效数字（如1.25）！"_s);
    // a.mp4 had its arguments before the setting was saved and is finished; b.mp4 is refused and
    // c.mp4 is not tried.
    QVERIFY(QFileInfo::exists(out(u"video/a.mp4"_s)));
    QVERIFY(!QFileInfo::exists(out(u"video/b.mp4"_s)));
    QVERIFY(!QFileInfo::exists(out(u"video/c.mp4"_s)));

    // The batch is over: a new one starts at once (and is refused at once).
    execute(1);
    QTRY_COMPARE(boxes->boxes.size(), 2);
    QCOMPARE(boxes->boxes[1].text, u"音量值需为有效数字（如1.25）！"_s);
    // Neither the broken-off batch nor the refused one opens a folder, although the first left a
    // result.
    QVERIFY(opened_folders().isEmpty());
}

void TestConversionBatch::missing_ffmpeg_ends_the_batch()
{
    start_window();
    add_files(1, {input(u"a.mp4"_s), input(u"b.mp4"_s)});
    // Done after the window is up and just before the run, so ffmpeg is missing at the moment the
    // first file needs it.
    stub_tools->hide_system_programs();
    execute(1);

    QTRY_COMPARE(boxes->boxes.size(), 1);
    QCOMPARE(boxes->boxes[0].title, u"错误"_s);
    QVERIFY2(boxes->boxes[0].text.contains(u"找不到 ffmpeg"_s), qPrintable(boxes->boxes[0].text));
    QVERIFY(boxes->boxes[0].text.contains(u"sudo apt install ffmpeg"_s));
    // The log window opened for the first file has to close again, as no process will end to close
    // it.
    QTRY_VERIFY(main_window->output_window() == nullptr);
    QVERIFY(!main_window->output_worker()->is_running());
    // The worker is still that of the first file, which shows that the batch did not move on to
    // b.mp4.
    QCOMPARE(main_window->output_worker()->input_file(), work->file_path(u"in/a.mp4"_s));
    // Nothing may follow: no second file, no notice, no folder.
    QTest::qWait(300);
    QCOMPARE(boxes->boxes.size(), 1);
    QCOMPARE(main_window->output_worker()->input_file(), work->file_path(u"in/a.mp4"_s));
    QVERIFY(opened_folders().isEmpty());
}

void TestConversionBatch::input_that_is_also_the_output_is_refused()
{
    start_window();
    // The folder is made by hand, because the input has to lie there before a batch has created
    // it.
    QVERIFY(QDir().mkpath(out(u"video"_s)));
    const QString inside = out(u"video/a.mp4"_s);
    QVERIFY(QFile::copy(media_fixture.filePath(u"clip.mp4"_s), inside));
    // Kept to prove that the refused file is untouched to the last byte.
    const QByteArray before = read_file(inside);
    // Reached through another path text, still the same file.
    const QString other_text = work->file_path(u"Tessavo/../Tessavo/video/a.mp4"_s);
    add_files(1, {other_text, input(u"b.mp4"_s)});
    execute(1);

    QTRY_COMPARE_WITH_TIMEOUT(boxes->boxes.size(), 1, 60000);
    QCOMPARE(boxes->boxes[0].title, u"警告"_s);
    const QString notice = boxes->boxes[0].text;
    QVERIFY2(notice.contains(other_text + u"\n输入文件就是输出文件"_s), qPrintable(notice));
    QCOMPARE(read_file(inside), before);
    // The refusal concerns one file only; the other one is converted as usual.
    QVERIFY(QFileInfo::exists(out(u"video/b.mp4"_s)));
}

// Neither obstacle depends on the input, so both files of the batch must fail for the same reason.
void TestConversionBatch::unconvertible_files_are_reported_data()
{
    QTest::addColumn<QString>("blocker"); // a file put where the batch needs something
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("reason");
    // A folder cannot be created where a plain file has the name.
    QTest::newRow("output root is a plain file")
        << u"Tessavo"_s << QByteArray("x") << u"无法创建输出目录: "_s;
    // The byte 0xff does not occur in valid UTF-8, so the file can be read from disk but not
    // decoded.
    QTest::newRow("settings file is not UTF-8")
        << u"config/video_settings.ini"_s << QByteArray("crf=\xff\n")
        << u"无法读取设置文件: video_settings.ini: "_s;
}

void TestConversionBatch::unconvertible_files_are_reported()
{
    QFETCH(QString, blocker);
    QFETCH(QByteArray, content);
    QFETCH(QString, reason);
    start_window();
    // The window starts first, so the obstacle is met by the batch and not by the program's start.
    write_file(blocker, content);
    const QString a = input(u"a.mp4"_s);
    const QString b = input(u"b.mp4"_s);
    add_files(1, {a, b});
    execute(1);

    QTRY_COMPARE(boxes->boxes.size(), 1);
    QCOMPARE(boxes->boxes[0].title, u"警告"_s);
    const QString notice = boxes->boxes[0].text;
    // Both files were tried: the batch goes on after the first.
    QVERIFY2(notice.startsWith(u"共 2 个文件，0 个成功，2 个未完成："_s), qPrintable(notice));
    QVERIFY2(notice.contains(a + u'\n' + reason), qPrintable(notice));
    QVERIFY2(notice.contains(b + u'\n' + reason), qPrintable(notice));
    // Both files failed before a conversion began, so no log window may be left open.
    QVERIFY(main_window->output_window() == nullptr);
}

// The conversion succeeds and only opening the folder fails, so the user gets the normal notice
// first and a separate warning after it.
void TestConversionBatch::folder_opener_failure_warns()
{
    // Replaces the stub from init(), which reports success, with one that exits with status 3.
    stub_tools->add(u"xdg-open"_s, 3);
    start_window();
    add_files(3, {input(u"p.png"_s, u"pic.png"_s)});
    execute(3);
    QTRY_COMPARE_WITH_TIMEOUT(boxes->boxes.size(), 2, 60000);
    QCOMPARE(boxes->boxes[0].text, u"所有文件执行已完成！"_s);
    QCOMPARE(boxes->boxes[1].title, u"警告"_s);
    QVERIFY2(
        boxes->boxes[1].text.startsWith(u"无法打开输出目录: "_s), qPrintable(boxes->boxes[1].text));
    // The failed attempt is recorded once: it was made with the right folder and not repeated.
    QCOMPARE(opened_folders(), QStringList {out(u"image"_s)});
}

// Supplies main(). The .moc include below is needed because a class with Q_OBJECT is defined in a
// .cpp file.
TESSAVO_GUI_TEST_MAIN(TestConversionBatch)

#include "tst_conversion_batch.moc"
