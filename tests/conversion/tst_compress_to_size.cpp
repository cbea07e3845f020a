/*
 * Runs the compression page of the real main window with a size target in decimal megabytes, from
 * the controls to finished files. init sets up a scratch working directory, an xdg-open stub and a
 * recorder for message boxes, and start_window must come after it so that the window runs inside
 * all three. The tests then read the outcome from the recorded boxes, the output folder and the
 * texts a timer samples while the batch runs.
 */
#include "gui/conversion/file_list.h"
#include "gui/conversion/output_window.h"
#include "gui/main/main_window.h"
#include "ui_home_ui.h"

#include "conversion_test_support.h"
#include "gui_test_main.h"
#include "message_boxes.h"
#include "test_files.h"

#include <QProgressBar>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>

using namespace Qt::Literals::StringLiterals;
using tessavo::MainWindow;

// The compression page's "目标大小" on the real main window with the real
// ffmpeg: its controls, the refusal of a target that is no size, and a batch
// whose log window, status bar and closing notice say how it went.
class TestCompressToSize : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void controls_follow_the_choice();
    void target_that_is_no_size_is_refused_data();
    void target_that_is_no_size_is_refused();
    void batch_lands_under_the_target();

private:
    MainWindow &start_window();
    QString input(const QString &name, const QString &fixture);

    QTemporaryDir media;
    std::unique_ptr<ScratchWorkingDir> work;
    std::unique_ptr<PathStubs> stub_tools;
    std::unique_ptr<BoxRecorder> boxes;
    std::unique_ptr<MainWindow> main_window;
};

void TestCompressToSize::initTestCase()
{
    QVERIFY(media.isValid());
    // Made once for the whole class. The low -q:v value asks for high quality, and so a high
    // bitrate, from the four-second test picture, which leaves the encoder something to squeeze.
    make_media({u"-f"_s, u"lavfi"_s, u"-i"_s, u"testsrc2=size=320x240:rate=25:duration=4"_s,
        u"-f"_s, u"lavfi"_s, u"-i"_s, u"sine=duration=4"_s, u"-c:v"_s, u"mpeg4"_s, u"-q:v"_s,
        u"2"_s, u"-c:a"_s, u"aac"_s, u"-shortest"_s, media.filePath(u"clip.mp4"_s)});
    // Sound without a picture, for the file the batch has to refuse.
    make_media({u"-f"_s, u"lavfi"_s, u"-i"_s, u"sine=duration=2"_s, media.filePath(u"tone.wav"_s)});
}

void TestCompressToSize::init()
{
    work = std::make_unique<ScratchWorkingDir>();
    QVERIFY(work->entered());
    stub_tools = std::make_unique<PathStubs>(work->file_path(u"stubs"_s));
    // In place before a window exists, so opening a result during a test reaches the stub and not
    // the desktop.
    stub_tools->add(u"xdg-open"_s, 0);
    boxes = std::make_unique<BoxRecorder>();
}

void TestCompressToSize::cleanup()
{
    // Modal boxes go first, then the window, while the recorder, the stubs and the working
    // directory it relies on still exist. Resetting is harmless when a test never made a window.
    close_leftover_modals();
    main_window.reset();
    boxes.reset();
    stub_tools.reset();
    work.reset();
}

// The class keeps ownership, so the reference is good until cleanup or the next call.
MainWindow &TestCompressToSize::start_window()
{
    main_window = std::make_unique<MainWindow>();
    main_window->show();
    // Only a warning, since clicks are sent straight to the widgets and can work without exposure.
    if (!QTest::qWaitForWindowExposed(main_window.get()))
        qWarning("main window was not exposed");
    QTest::mouseClick(main_window->form()->pushButton_4, Qt::LeftButton);
    return *main_window;
}

QString TestCompressToSize::input(const QString &name, const QString &fixture)
{
    QString path = work->file_path(u"in/"_s + name);
    // QFile::copy neither creates folders nor overwrites a file, so the folder comes first and
    // each name can be used once per test.
    QDir().mkpath(QFileInfo(path).path());
    QFile::copy(media.filePath(fixture), path);
    return path;
}

void TestCompressToSize::controls_follow_the_choice()
{
    Ui_MainWindow *ui = start_window().form();
    QCOMPARE(ui->comboBox_6->currentText(), u"CRF"_s);
    QVERIFY(ui->lineEdit->isEnabled());
    QVERIFY(!ui->lineEdit_3->isEnabled());
    QCOMPARE(ui->label_10->text(), u"1 MB = 1,000,000 字节"_s);

    ui->comboBox_6->setCurrentText(u"目标大小"_s);
    // Exactly one of the two fields is enabled at a time, so the user cannot fill in a value that
    // the chosen mode ignores.
    QVERIFY(!ui->lineEdit->isEnabled());
    QVERIFY(ui->lineEdit_3->isEnabled());
    ui->lineEdit_3->setFocus();
    // Letters and a second point never get in.
    QTest::keyClicks(ui->lineEdit_3, u"2a4.5.x"_s);
    // Typed key by key, "2a4.5.x" loses the a, the second point and the x.
    QCOMPARE(ui->lineEdit_3->text(), u"24.5"_s);
    // 24.5 × 1,000,000 bytes divided by 1,048,576 is 23.365, shown as 23.37.
    QCOMPARE(ui->label_10->text(), u"1 MB = 1,000,000 字节\n≈ 23.37 MiB"_s);

    ui->comboBox_6->setCurrentText(u"CRF"_s);
    QVERIFY(ui->lineEdit->isEnabled());
    QVERIFY(!ui->lineEdit_3->isEnabled());
}

void TestCompressToSize::target_that_is_no_size_is_refused_data()
{
    QTest::addColumn<QString>("target");
    QTest::newRow("empty") << QString();
    QTest::newRow("zero") << u"0"_s;
    QTest::newRow("a lone point") << u"."_s;
}

void TestCompressToSize::target_that_is_no_size_is_refused()
{
    QFETCH(QString, target);
    Ui_MainWindow *ui = start_window().form();
    ui->comboBox_6->setCurrentText(u"目标大小"_s);
    // setText does not go through the field's validator, so even texts that cannot be finished by
    // typing reach the check behind the button.
    ui->lineEdit_3->setText(target);
    tessavo::append_new_files(ui->tableWidget_4, {input(u"clip.mp4"_s, u"clip.mp4"_s)});
    QTest::mouseClick(ui->pushButton_23, Qt::LeftButton);

    QTRY_COMPARE(boxes->boxes.size(), 1);
    QCOMPARE(boxes->boxes[0].title, u"警告"_s);
    QCOMPARE(boxes->boxes[0].text,
        u"目标大小需为大于 0 的数字，单位 MB（1 MB = 1,000,000 字节），如 24.5！"_s);
    // No log window and no output folder: the refusal comes before anything of the batch is set
    // up.
    QVERIFY(!main_window->output_window());
    QVERIFY(!QFileInfo::exists(work->file_path(u"Tessavo"_s)));
}

void TestCompressToSize::batch_lands_under_the_target()
{
    Ui_MainWindow *ui = start_window().form();
    ui->comboBox_6->setCurrentText(u"目标大小"_s);
    // 0.12 MB is 120,000 bytes. Over four seconds that leaves 240 kbit/s for picture, sound and
    // container together.
    ui->lineEdit_3->setText(u"0.12"_s);
    // The audio file sits in the middle, so the third file shows that a refusal does not stop the
    // batch.
    tessavo::append_new_files(ui->tableWidget_4,
        {input(u"one.mp4"_s, u"clip.mp4"_s), input(u"voice.wav"_s, u"tone.wav"_s),
            input(u"two.mp4"_s, u"clip.mp4"_s)});

    // What the bar and the status bar show along the way.
    QStringList bar_texts;
    QStringList status_texts;
    QTimer watch;
    // Runs inside the event loop that the wait below keeps turning. Cutting at the double space or
    // the full-width comma drops the part that changes constantly, so each stage is stored once.
    connect(&watch, &QTimer::timeout, this, [&] {
        // There is no log window until the batch opens one, so early ticks find null.
        if (tessavo::OutputWindow *window = main_window->output_window()) {
            const QString format = window->findChild<QProgressBar *>()->format();
            if (!bar_texts.contains(format.section(u"  "_s, 0, 0)))
                bar_texts.append(format.section(u"  "_s, 0, 0));
        }
        const QString status = main_window->statusBar()->currentMessage();
        if (!status.isEmpty() && !status_texts.contains(status.section(u'，', 0, 0)))
            status_texts.append(status.section(u'，', 0, 0));
    });
    // Started before the click so the first file's short stages are not missed.
    watch.start(10);
    QTest::mouseClick(ui->pushButton_23, Qt::LeftButton);
    // One box for the whole batch: the refused file adds a line to the closing notice and no box
    // of its own. The limit is five minutes, as two clips take two passes each.
    QTRY_COMPARE_WITH_TIMEOUT(boxes->boxes.size(), 1, 300000);
    watch.stop();

    // The audio file is refused, the others land under 0.12 MB.
    const QString folder = work->file_path(u"Tessavo/Video_compression"_s);
    for (const QString &name : {u"one.mp4"_s, u"two.mp4"_s}) {
        const qint64 size = QFileInfo(folder + u'/' + name).size();
        // An empty file would also be under the target, hence the lower bound.
        QVERIFY2(size > 0 && size <= 120000, qPrintable(name));
        QVERIFY(boxes->boxes[0].text.contains(
            u"in/"_s + name + u"\n%1 MB，目标 0.12 MB，低于目标 "_s.arg(size / 1e6, 0, 'f', 2)));
    }
    QCOMPARE(boxes->boxes[0].title, u"警告"_s);
    QVERIFY2(boxes->boxes[0].text.startsWith(u"共 3 个文件，2 个成功，1 个未完成："_s),
        qPrintable(boxes->boxes[0].text));
    QVERIFY(boxes->boxes[0].text.contains(u"voice.wav\n文件中没有视频画面，目标大小只用于视频"_s));
    // Hidden entries are listed too, so this rules out leftover temporaries as well as any output
    // for voice.wav. The two dot entries come with QDir::AllEntries.
    QCOMPARE(QDir(folder, {}, QDir::Name, QDir::AllEntries | QDir::Hidden).entryList(),
        QStringList({u"."_s, u".."_s, u"one.mp4"_s, u"two.mp4"_s}));

    QVERIFY2(bar_texts.contains(u"第 1/2 遍"_s) && bar_texts.contains(u"第 2/2 遍"_s),
        qPrintable(bar_texts.join(u" | ")));
    QVERIFY2(status_texts.contains(u"第 1/3 个文件"_s) && status_texts.contains(u"第 3/3 个文件"_s),
        qPrintable(status_texts.join(u" | ")));
    // The progress message has to be gone once the batch is over.
    QVERIFY(main_window->statusBar()->currentMessage().isEmpty());
}

TESSAVO_GUI_TEST_MAIN(TestCompressToSize)
#include "tst_compress_to_size.moc"
