/*
 * Drives the real main window through its start, its pages, its input fields and the skin menu,
 * and compares what it shows with what it leaves on disk. Each test runs in its own scratch
 * working directory, since the configuration is found by relative path. A test first prepares the
 * config folder, then starts the window, then acts on it, because the skin is read at start.
 * Message boxes are collected by a recorder that is set up before the step expected to raise them.
 * The last test needs no window and calls the colour function directly on a plain widget.
 */
#include "gui/common/skin_color.h"
#include "gui/main/main_window.h"
#include "photo/enhance/enhance_engine.h"
#include "ui_home_ui.h"

#include "gui_test_main.h"
#include "message_boxes.h"
#include "test_files.h"
#include "tmpfs_mount.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>

#include <memory>

using tessavo::MainWindow;

using namespace Qt::StringLiterals;

namespace {

// Relative to the working directory, so it points into the scratch directory once init() has run.
const QString skin_file = u"config/ui_color.ini"_s;

} // namespace

// The real main window started in a fresh working directory per test.
class MainWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void creates_config_when_missing();
    void keeps_existing_skin_file();
    void starts_when_config_cannot_be_made_data();
    void starts_when_config_cannot_be_made();
    void size_is_fixed();
    void about_page_title_shows_version();
    void about_page_names_enhance_engine();
    void side_bar_switches_pages_data();
    void side_bar_switches_pages();
    void compression_fields_filter_input_data();
    void compression_fields_filter_input();
    void skin_menu_holds_five_plain_commands();
    void choosing_skin_writes_file_data();
    void choosing_skin_writes_file();
    void skin_write_failure_warns_data();
    void skin_write_failure_warns();
    void new_colour_reaches_fresh_widgets_only();
    void no_colour_leaves_widget_alone_data();
    void no_colour_leaves_widget_alone();

private:
    // The reference stays valid until cleanup() or the next call, as the fixture owns the window.
    MainWindow &start_window();
    void choose_from_skin_menu(const QString &action_name);

    // Members are destroyed in reverse order, so even without cleanup() the window goes first,
    // then the mount, then the directory that holds both.
    std::unique_ptr<ScratchWorkingDir> work;
    std::unique_ptr<TmpfsMount> tmpfs_disk;
    std::unique_ptr<MainWindow> main_window;
};

void MainWindowTest::init()
{
    // Comes before anything that touches a config path; if the directory can't be entered, the
    // test stops here.
    work = std::make_unique<ScratchWorkingDir>();
    QVERIFY(work->entered());
}

void MainWindowTest::cleanup()
{
    // The order matters: open boxes are closed while the window still exists, the window goes
    // before its files, and the mount inside the scratch directory goes before the directory
    // itself.
    close_leftover_modals();
    main_window.reset();
    tmpfs_disk.reset();
    work.reset();
}

MainWindow &MainWindowTest::start_window()
{
    main_window = std::make_unique<MainWindow>();
    main_window->show();
    // A warning and not a QVERIFY, since that macro returns without a value and can't be used in a
    // function that returns a reference.
    if (!QTest::qWaitForWindowExposed(main_window.get()))
        qWarning("main window was not exposed");
    return *main_window;
}

// Opens "皮肤" in the menu bar and clicks the entry, as a user would.
void MainWindowTest::choose_from_skin_menu(const QString &action_name)
{
    Ui_MainWindow *ui = main_window->form();
    auto *action = main_window->findChild<QAction *>(action_name);
    // A failed check in this helper leaves just the helper. The callers then wait for a message
    // box, so the test doesn't run on as if the click had worked.
    QVERIFY(action);
    // Menu bar entries are not widgets of their own, so the click goes to the bar at the centre of
    // the entry's rectangle.
    const QPoint title = ui->menubar->actionGeometry(ui->menu->menuAction()).center();
    QTest::mouseClick(ui->menubar, Qt::LeftButton, {}, title);
    QTRY_VERIFY(ui->menu->isVisible());
    QVERIFY(QTest::qWaitForWindowExposed(ui->menu));
    // Point at the item first, as a hand does: newer Qt menus take a click
    // only on the item the pointer has made current, and take the pointer
    // only once it has moved a little since the menu opened.
    const QPoint item = ui->menu->actionGeometry(action).center();
    // The pointer alternates between two spots one pixel apart, so each step is a real movement.
    // With 50 steps of 10 ms it gives up after about half a second, and the check below reports
    // it.
    for (int step = 0; step < 50 && ui->menu->activeAction() != action; ++step) {
        QTest::mouseMove(ui->menu, item + QPoint(step % 2, 0));
        QTest::qWait(10);
    }
    QCOMPARE(ui->menu->activeAction(), action);
    QTest::mouseClick(ui->menu, Qt::LeftButton, {}, item);
}

void MainWindowTest::creates_config_when_missing()
{
    // Set up before the window starts, so that a box raised during the start would be seen.
    BoxRecorder recorder;
    start_window();

    QVERIFY(QFileInfo(u"config"_s).isDir());
    QVERIFY(QFileInfo(skin_file).isFile());
    // The file is created empty: no skin is chosen yet, which is why the style sheet below is
    // empty too.
    QCOMPARE(QFileInfo(skin_file).size(), 0);
    // Lets a box that was queued during the start appear before the test claims there is none.
    QApplication::processEvents();
    QVERIFY(recorder.boxes.isEmpty());
    QCOMPARE(main_window->styleSheet(), QString());
}

void MainWindowTest::keeps_existing_skin_file()
{
    // Has a comment, a Windows line end, an extra key and no final newline. The file must come
    // through byte for byte, and the line end must not get into the colour.
    const QByteArray hand_edited = "# mine\r\nui_color=112, 122, 111\r\nextra=1";
    QVERIFY(QDir().mkdir(u"config"_s));
    write_file(skin_file, hand_edited);

    start_window();

    QCOMPARE(read_file(skin_file), hand_edited);
    QCOMPARE(main_window->styleSheet(), u"background-color: rgb(112, 122, 111);"_s);
}

void MainWindowTest::starts_when_config_cannot_be_made_data()
{
    QTest::addColumn<bool>("config_is_file");
    // In the first row the folder can't be made, in the second the folder exists but the file in
    // it can't be created.
    QTest::newRow("config is a plain file") << true;
    QTest::newRow("ui_color.ini is a dangling link") << false;
}

void MainWindowTest::starts_when_config_cannot_be_made()
{
    QFETCH(bool, config_is_file);
    if (config_is_file) {
        write_file(u"config"_s, "not a directory");
    } else {
        // The link target's folder is missing, so the file can't be created.
        QVERIFY(QDir().mkdir(u"config"_s));
        QVERIFY(QFile::link(u"../missing/ui_color.ini"_s, skin_file));
    }

    BoxRecorder recorder;
    start_window();

    // Waits, since the box may appear only after the window is up. A problem with the folder must
    // not keep the window from starting.
    QTRY_COMPARE(recorder.boxes.size(), 1);
    QCOMPARE(recorder.boxes[0].title, u"警告"_s);
    QCOMPARE(recorder.boxes[0].icon, QMessageBox::Warning);
    QVERIFY2(recorder.boxes[0].text.contains(u"config"_s), qPrintable(recorder.boxes[0].text));
    QVERIFY(main_window->isVisible());
    QCOMPARE(main_window->styleSheet(), QString());
    // The plain file in the way may be something the user wants, so it must not be replaced by a
    // folder.
    if (config_is_file)
        QCOMPARE(read_file(u"config"_s), QByteArray("not a directory"));
}

// The version is CMake's project() version, the one the package carries.
void MainWindowTest::about_page_title_shows_version()
{
    MainWindow &window = start_window();
    QTextDocument *about = window.form()->textEdit->document();
    QCOMPARE(about->firstBlock().text(), u"Tessavo v"_s + QStringLiteral(TESSAVO_VERSION));
    // The version is set in the title's own 18 pt.
    for (auto it = about->firstBlock().begin(); !it.atEnd(); ++it)
        QCOMPARE(it.fragment().charFormat().fontPointSize(), 18.0);
    QVERIFY(!about->toPlainText().contains(u'@'));
    // Text filled in by the program must not count as an edit: nothing to undo, and the document
    // not marked as modified.
    QVERIFY(!about->isUndoAvailable());
    QVERIFY(!about->isModified());
}

// The engine enhancement will take here, found off the GUI thread; the
// setting decides it without asking vulkaninfo.
void MainWindowTest::about_page_names_enhance_engine()
{
    QVERIFY(QDir().mkpath(u"config"_s));
    // Written before the window starts, so the setting is already there when the engine is looked
    // up.
    write_file(u"config/image_settings.ini"_s, "增强引擎=CPU\n");
    MainWindow &window = start_window();
    QTextDocument *about = window.form()->textEdit->document();
    const QString line = u"本机的图片高清处理："_s + tessavo::engine_summary();
    // The expected line comes from the program's own function, so this makes sure it really names
    // the CPU engine before the page is compared with it.
    QVERIFY(line.contains(u"CPU（内置 ONNX Runtime）"_s));
    // The answer arrives after the window is shown, so the page text is polled until it holds the
    // line.
    QTRY_VERIFY2(about->toPlainText().contains(line), qPrintable(about->toPlainText()));
    // The text shown while detection is running must be replaced, not left beside the result.
    QVERIFY(!about->toPlainText().contains(u"正在检测"_s));
    QVERIFY(!about->isUndoAvailable());
    QVERIFY(!about->isModified());
}

void MainWindowTest::size_is_fixed()
{
    MainWindow &window = start_window();
    // Equal minimum and maximum sizes are what pin the window; the resize and the maximise below
    // try to break that.
    QCOMPARE(window.size(), QSize(800, 600));
    QCOMPARE(window.minimumSize(), QSize(800, 600));
    QCOMPARE(window.maximumSize(), QSize(800, 600));

    window.resize(1024, 768);
    QCOMPARE(window.size(), QSize(800, 600));
    window.showMaximized();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // A size change from the window system can arrive as a later event, so pending events are
    // handled before the last check.
    QApplication::processEvents();
    QCOMPARE(window.size(), QSize(800, 600));
}

void MainWindowTest::side_bar_switches_pages_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("page");

    // Each row ties a button to its label, its page index and the page's object name, so swapped
    // pages or labels show up.
    QTest::newRow("首页") << u"pushButton"_s << u"首页"_s << 0 << u"page"_s;
    QTest::newRow("视频") << u"pushButton_1"_s << u"视频"_s << 1 << u"page_1"_s;
    QTest::newRow("音频") << u"pushButton_2"_s << u"音频"_s << 2 << u"page_2"_s;
    QTest::newRow("图片") << u"pushButton_3"_s << u"图片"_s << 3 << u"page_3"_s;
    QTest::newRow("视频压缩") << u"pushButton_4"_s << u"视频压缩"_s << 4 << u"page_4"_s;
}

void MainWindowTest::side_bar_switches_pages()
{
    QFETCH(QString, button);
    QFETCH(QString, text);
    QFETCH(int, index);
    QFETCH(QString, page);

    MainWindow &window = start_window();
    QStackedWidget *stack = window.form()->stackedWidget;
    QCOMPARE(stack->currentIndex(), 0);

    // Start elsewhere so the click has something to change.
    stack->setCurrentIndex((index + 2) % 5);
    auto *side_button = window.findChild<QPushButton *>(button);
    QVERIFY(side_button);
    QCOMPARE(side_button->text(), text);
    QTest::mouseClick(side_button, Qt::LeftButton);

    // Index and object name are both checked, as a reordered stack could keep the one and change
    // the other.
    QCOMPARE(stack->currentIndex(), index);
    QCOMPARE(stack->currentWidget()->objectName(), page);
}

void MainWindowTest::compression_fields_filter_input_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("expected");

    QTest::newRow("CRF drops letters") << u"lineEdit"_s << u"4x5"_s << u"45"_s;
    QTest::newRow("CRF holds two characters") << u"lineEdit"_s << u"123"_s << u"12"_s;
    // The sign, the blank and the letter are dropped one by one as they are typed, and the digits
    // 1, 9 and 2 remain.
    QTest::newRow("width drops signs and blanks") << u"lineEdit_1"_s << u"-1 9a2"_s << u"192"_s;
    // The field is full after 1234, so the 5 and the 6 are ignored.
    QTest::newRow("width holds four digits") << u"lineEdit_1"_s << u"123456"_s << u"1234"_s;
    QTest::newRow("height drops letters") << u"lineEdit_2"_s << u"7e20"_s << u"720"_s;
    QTest::newRow("height holds four digits") << u"lineEdit_2"_s << u"108000"_s << u"1080"_s;
}

void MainWindowTest::compression_fields_filter_input()
{
    QFETCH(QString, field);
    QFETCH(QString, typed);
    QFETCH(QString, expected);

    MainWindow &window = start_window();
    // Brings up the page holding the fields before keys are sent to them, as a user would have to.
    window.show_compress_page();
    auto *edit = window.findChild<QLineEdit *>(field);
    QVERIFY(edit);
    // Any preset text would take up part of the length limit and mix with the typed text.
    edit->clear();
    // Typed key by key, because setText() would bypass a validator and so wouldn't test the
    // filter.
    QTest::keyClicks(edit, typed);
    QCOMPARE(edit->text(), expected);
}

void MainWindowTest::skin_menu_holds_five_plain_commands()
{
    MainWindow &window = start_window();
    QStringList names;
    for (QAction *action : window.form()->menu->actions()) {
        if (action->isSeparator())
            continue;
        // The entries are commands, not a choice with a tick, so nothing in the menu marks the
        // current skin.
        QVERIFY(!action->isCheckable());
        names << action->objectName() + u'=' + action->text();
    }
    // Compares a list, so the order in the menu counts as well as the names and the texts.
    QCOMPARE(names,
        QStringList({u"action=护眼绿"_s, u"action_1=杏仁黄"_s, u"action_2=淡蓝梦幻"_s,
            u"action_3=石青灰"_s, u"action_4=珍珠白"_s}));
    QCOMPARE(window.form()->menu->title(), u"皮肤"_s);
}

void MainWindowTest::choosing_skin_writes_file_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("message");

    // The file column is the whole expected content, with its spaces and final newline, because
    // the test compares all bytes.
    QTest::newRow("护眼绿") << u"action"_s << QByteArray("ui_color=237, 255, 228\n")
                            << u"皮肤已修改为护眼绿，需重启应用后生效."_s;
    QTest::newRow("杏仁黄") << u"action_1"_s << QByteArray("ui_color=250, 248, 223\n")
                            << u"皮肤已修改为杏仁黄，需重启应用后生效."_s;
    QTest::newRow("淡蓝梦幻") << u"action_2"_s << QByteArray("ui_color=212, 231, 246\n")
                              << u"皮肤已修改为淡蓝梦幻，需重启应用后生效."_s;
    QTest::newRow("石青灰") << u"action_3"_s << QByteArray("ui_color=112, 122, 111\n")
                            << u"皮肤已修改为石青灰，需重启应用后生效."_s;
    QTest::newRow("珍珠白") << u"action_4"_s << QByteArray("ui_color=255, 255, 255\n")
                            << u"皮肤已修改为珍珠白，需重启应用后生效."_s;
}

void MainWindowTest::choosing_skin_writes_file()
{
    QFETCH(QString, action);
    QFETCH(QByteArray, file);
    QFETCH(QString, message);

    // An older choice with extra lines must be replaced, not appended to.
    QVERIFY(QDir().mkdir(u"config"_s));
    write_file(skin_file, "ui_color=1, 2, 3\nold=line\n");
    MainWindow &window = start_window();

    // Created after the start, so the single box expected below is the one caused by the choice.
    BoxRecorder recorder;
    choose_from_skin_menu(action);
    QTRY_COMPARE(recorder.boxes.size(), 1);

    QCOMPARE(read_file(skin_file), file);
    QCOMPARE(recorder.boxes[0].title, u"提示"_s);
    QCOMPARE(recorder.boxes[0].icon, QMessageBox::Information);
    QCOMPARE(recorder.boxes[0].text, message);
    // The running window keeps the colour it started with, in line with the message that a restart
    // is needed.
    QCOMPARE(window.styleSheet(), u"background-color: rgb(1, 2, 3);"_s);
}

void MainWindowTest::skin_write_failure_warns_data()
{
    QTest::addColumn<QString>("setup");
    QTest::newRow("ui_color.ini is a directory") << u"directory"_s;
    QTest::newRow("config removed after start") << u"removed"_s;
    QTest::newRow("disk full") << u"full"_s;
}

void MainWindowTest::skin_write_failure_warns()
{
    QFETCH(QString, setup);
    const QByteArray old_skin("ui_color=1, 2, 3\n");
    // Makes a directory where the file should be, so it can't be opened for writing.
    if (setup == u"directory")
        QVERIFY(QDir().mkpath(skin_file));
    if (setup == u"full") {
        // Mounted before anything is written, so the old file lies on the small disk. The fixture
        // holds the mount, and cleanup() removes it however the test ends.
        tmpfs_disk = std::make_unique<TmpfsMount>(u"config"_s);
        if (!tmpfs_disk->mounted())
            QSKIP(qPrintable(tmpfs_disk->skip_reason()));
        // The old skin goes in before the disk is filled; afterwards there would be no room for
        // it.
        write_file(skin_file, old_skin);
        QVERIFY(tmpfs_disk->fill());
    }
    start_window();
    // Has to come after the start, since starting creates a missing config folder again.
    if (setup == u"removed")
        QVERIFY(QDir(u"config"_s).removeRecursively());

    BoxRecorder recorder;
    choose_from_skin_menu(u"action_2"_s);
    QTRY_COMPARE(recorder.boxes.size(), 1);

    const QString prefix = u"更新配置文件失败: "_s;
    QCOMPARE(recorder.boxes[0].title, u"警告"_s);
    QCOMPARE(recorder.boxes[0].icon, QMessageBox::Warning);
    QVERIFY2(recorder.boxes[0].text.startsWith(prefix), qPrintable(recorder.boxes[0].text));
    // The prefix alone is not enough; a reason must follow it.
    QVERIFY2(recorder.boxes[0].text.size() > prefix.size(), "the failure is not described");
    // The skin did not change, so the message saying it did is not shown.
    QCoreApplication::processEvents();
    QCOMPARE(recorder.boxes.size(), 1);
    // The writer must not make the folder it was not given.
    QCOMPARE(QFileInfo::exists(u"config"_s), setup != u"removed");
    if (setup == u"full") {
        // A failed write must leave the old choice whole, and no half-written or temporary file
        // beside it.
        QCOMPARE(read_file(skin_file), old_skin);
        QCOMPARE(QDir(u"config"_s).entryList(QDir::Files), QStringList {u"ui_color.ini"_s});
    }
}

void MainWindowTest::new_colour_reaches_fresh_widgets_only()
{
    QVERIFY(QDir().mkdir(u"config"_s));
    write_file(skin_file, "ui_color=237, 255, 228\n");
    MainWindow &window = start_window();
    const QString started_with = u"background-color: rgb(237, 255, 228);"_s;
    // Makes sure the old colour was in use, so that the last check shows it being kept and not
    // merely absent.
    QCOMPARE(window.styleSheet(), started_with);

    BoxRecorder recorder;
    choose_from_skin_menu(u"action_3"_s);
    QTRY_COMPARE(recorder.boxes.size(), 1);

    // A widget made after the choice stands in for one opened later in the same run.
    QWidget fresh;
    fresh.setStyleSheet(u"color: red;"_s);
    tessavo::apply_ui_color(&fresh);
    // The whole style sheet is replaced: the red text colour set just before is gone.
    QCOMPARE(fresh.styleSheet(), u"background-color: rgb(112, 122, 111);"_s);
    QCOMPARE(window.styleSheet(), started_with);
}

void MainWindowTest::no_colour_leaves_widget_alone_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<bool>("file_exists");
    // The contents are not used in this row, as no file is written.
    QTest::newRow("no file") << QByteArray() << false;
    QTest::newRow("empty file") << QByteArray() << true;
    QTest::newRow("no ui_color line") << QByteArray("colour=1, 2, 3\n") << true;
    QTest::newRow("empty value") << QByteArray("ui_color=\n") << true;
}

void MainWindowTest::no_colour_leaves_widget_alone()
{
    QFETCH(QByteArray, contents);
    QFETCH(bool, file_exists);
    QVERIFY(QDir().mkdir(u"config"_s));
    if (file_exists)
        write_file(skin_file, contents);

    QWidget widget;
    widget.setStyleSheet(u"color: red;"_s);
    tessavo::apply_ui_color(&widget);
    // With no colour to apply, the widget's own style sheet must stay as it was, not be cleared or
    // get an empty colour.
    QCOMPARE(widget.styleSheet(), u"color: red;"_s);
}

TESSAVO_GUI_TEST_MAIN(MainWindowTest)

#include "tst_main_window.moc"
