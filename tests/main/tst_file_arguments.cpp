/*
 * Checks where files named on the command line end up. One data-driven test routes paths into a
 * MainWindow built in this process and reads its page tables, photo tool windows and warning box.
 * Two more start the real program: one lets it hand its files to a server and window living here,
 * the other to a second started program, seen only through its socket, exit codes and X window
 * names. They share a fixtures folder and a private runtime directory prepared once, while windows
 * and programs are torn down after each test.
 */
#include "core/app/single_instance.h"
#include "core/conversion/file_routing.h"
#include "gui/main/main_window.h"
#include "gui/main/program_start.h"
#include "gui/photo/photo_id_tool.h"
#include "photo/io/image_files.h"
#include "ui_home_ui.h"

#include "gui_test_main.h"
#include "message_boxes.h"
#include "test_files.h"

#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QLocalSocket>
#include <QProcess>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <memory>

using tessavo::MainWindow;
using tessavo::PhotoIDTool;

using namespace Qt::StringLiterals;

namespace {

// Encoded in memory so the fixture holds real PNG data: opens_files() waits for the photo tool to
// show it, unlike the video and audio fixtures, which are only listed by name.
QByteArray png_bytes(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Photo tools are separate top-level windows, so they are found by scanning the application.
// Hidden ones are skipped, so a tool that was closed but not yet deleted does not count.
QList<PhotoIDTool *> photo_tools()
{
    QList<PhotoIDTool *> tools;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *tool = qobject_cast<PhotoIDTool *>(widget); tool && tool->isVisible())
            tools.append(tool);
    }
    return tools;
}

// The names of the top-level windows the X server shows, from xwininfo: what
// a user sees, whichever process made them.
QStringList x_window_names()
{
    QProcess xwininfo;
    xwininfo.start(u"xwininfo"_s, {u"-root"_s, u"-tree"_s});
    // An empty list on a timeout or failed start makes the count and contains checks of the
    // callers fail or try again.
    if (!xwininfo.waitForFinished(10000))
        return {};
    QStringList names;
    const QString tree = QString::fromUtf8(xwininfo.readAllStandardOutput());
    for (const QString &line : tree.split(u'\n')) {
        // Takes the text between the first two quotes: a line holding "Tessavo": () gives Tessavo.
        // Without a quote both searches return -1 and the line is skipped.
        const qsizetype open = line.indexOf(u'"');
        const qsizetype close = line.indexOf(u'"', open + 1);
        if (open >= 0 && close > open)
            names.append(line.mid(open + 1, close - open - 1));
    }
    return names;
}

// A socket file nobody listens on, as a killed instance leaves it.
bool plant_stale_socket(const QString &path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    // The name must leave room for a terminating zero: with the 108 bytes of sun_path on Linux,
    // 107 are the most that pass. The zeroed address then supplies the terminator after the copy.
    if (fd < 0 || name.size() >= qsizetype(sizeof address.sun_path))
        return false;
    std::copy(name.begin(), name.end(), address.sun_path);
    // bind() creates the file and close() does not remove it. As listen() is never called, a
    // connection to the path is refused.
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return bound && QFileInfo(path).exists();
}

} // namespace

// Files given on the command line: where the main window puts them, and how a
// second start hands them to the running program, which is started for real.
class FileArgumentsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void opens_files_data();
    void opens_files();
    void second_start_hands_files_to_window_in_this_process();
    void second_start_hands_over_to_running_program();

private:
    QProcess *start_program(const QStringList &arguments);

    // Also the working directory of the started programs, so they can be given bare file names.
    QTemporaryDir fixtures;
    QTemporaryDir runtime_dir;
    std::unique_ptr<ScratchWorkingDir> work;
    // Stays null in the test where both sides are separate processes.
    std::unique_ptr<MainWindow> window;
    // Owned here: start_program() adds each process, and cleanup() stops and deletes it even when
    // a failed check left the test early.
    QList<QProcess *> programs;
};

void FileArgumentsTest::initTestCase()
{
    QVERIFY(fixtures.isValid());
    write_file(fixtures.filePath(u"photo.png"_s), png_bytes(64, 48));
    write_file(fixtures.filePath(u"人像.png"_s), png_bytes(30, 40));
    write_file(fixtures.filePath(u"clip.mp4"_s), "not played here");
    // The space and the upper-case suffix must not keep this file off the video page.
    write_file(fixtures.filePath(u"clip two.MKV"_s), "not played here");
    write_file(fixtures.filePath(u"song.mp3"_s), "not played here");
    write_file(fixtures.filePath(u"drawing.svg"_s),
        "<svg xmlns='http://www.w3.org/2000/svg' width='4' height='4'/>");
    write_file(fixtures.filePath(u"notes.txt"_s), "text");
    QVERIFY(QDir(fixtures.path()).mkdir(u"folder"_s));
    // The socket of this test's programs, apart from any Tessavo of the user.
    QVERIFY(runtime_dir.isValid());
    // The XDG rules want a runtime directory that only its owner can access, mode 0700.
    QVERIFY(QFile::setPermissions(
        runtime_dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    // Read by instance_socket_path() in this process and inherited by every program started later,
    // so both sides arrive at the same socket path. It has to be set before either happens.
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime_dir.path()));
}

void FileArgumentsTest::init()
{
    work = std::make_unique<ScratchWorkingDir>();
    QVERIFY(work->entered());
}

void FileArgumentsTest::cleanup()
{
    close_leftover_modals();
    for (PhotoIDTool *tool : photo_tools())
        tool->close();
    for (QProcess *program : std::as_const(programs)) {
        if (program->state() != QProcess::NotRunning) {
            // A polite stop first, with ten seconds to obey, then kill(). The wait after it lets a
            // killed process finish before its QProcess is deleted; if the process has already
            // ended, it returns at once.
            program->terminate();
            if (!program->waitForFinished(10000))
                program->kill();
            program->waitForFinished(5000);
        }
        delete program;
    }
    programs.clear();
    window.reset();
    // Released last, when the programs and the window that ran during the test are gone.
    work.reset();
}

QProcess *FileArgumentsTest::start_program(const QStringList &arguments)
{
    auto *program = new QProcess;
    programs.append(program);
    program->setWorkingDirectory(fixtures.path());
    // Returns without waiting for the process; callers poll its state or its socket.
    program->start(QStringLiteral(TESSAVO_PROGRAM), arguments);
    return program;
}

void FileArgumentsTest::opens_files_data()
{
    QTest::addColumn<QStringList>("names");
    // The page columns list names relative to the fixtures folder, in table row order.
    QTest::addColumn<QStringList>("video_page");
    QTest::addColumn<QStringList>("audio_page");
    QTest::addColumn<QStringList>("image_page");
    QTest::addColumn<int>("photo_tool_count");
    // Index in the stacked widget: 1 video, 2 audio, 3 image; 0 stays when no file goes to a
    // conversion page.
    QTest::addColumn<int>("page_shown");
    QTest::addColumn<QStringList>("named_in_warning");

    const QStringList none;
    QTest::newRow("images to the photo tool, one window each")
        << QStringList {u"photo.png"_s, u"人像.png"_s} << none << none << none << 2 << 0 << none;
    QTest::newRow("videos to the video page")
        << QStringList {u"clip.mp4"_s, u"clip two.MKV"_s}
        << QStringList {u"clip.mp4"_s, u"clip two.MKV"_s} << none << none << 0 << 1 << none;
    QTest::newRow("audio to the audio page")
        << QStringList {u"song.mp3"_s} << none << QStringList {u"song.mp3"_s} << none << 0 << 2
        << none;
    QTest::newRow("an image the photo tool cannot open to the image page")
        << QStringList {u"drawing.svg"_s} << none << none << QStringList {u"drawing.svg"_s} << 0
        << 3 << none;
    // The song comes first among the conversion files, so page 2 is shown although the clip fills
    // page 1 too. The clip is given twice but listed once, and the photo opens its tool without
    // affecting the page.
    QTest::newRow("mixed list: first conversion page shown, the missing file named")
        << QStringList {u"song.mp3"_s, u"photo.png"_s, u"missing.mp4"_s, u"clip.mp4"_s,
               u"clip.mp4"_s}
        << QStringList {u"clip.mp4"_s} << QStringList {u"song.mp3"_s} << none << 1 << 2
        << QStringList {u"missing.mp4：文件不存在"_s};
    QTest::newRow("missing file changes nothing")
        << QStringList {u"missing.mp4"_s} << none << none << none << 0 << 0
        << QStringList {u"missing.mp4：文件不存在"_s};
    QTest::newRow("folder changes nothing") << QStringList {u"folder"_s} << none << none << none
                                            << 0 << 0 << QStringList {u"folder：这是文件夹"_s};
    QTest::newRow("unsupported type changes nothing")
        << QStringList {u"notes.txt"_s} << none << none << none << 0 << 0
        << QStringList {u"notes.txt：不支持的文件类型"_s};
}

void FileArgumentsTest::opens_files()
{
    QFETCH(QStringList, names);
    QFETCH(QStringList, video_page);
    QFETCH(QStringList, audio_page);
    QFETCH(QStringList, image_page);
    QFETCH(int, photo_tool_count);
    QFETCH(int, page_shown);
    QFETCH(QStringList, named_in_warning);

    window = std::make_unique<MainWindow>();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    BoxRecorder recorder;
    QStringList paths;
    for (const QString &name : names)
        paths.append(fixtures.filePath(name));
    window->open_files(tessavo::route_files(paths, tessavo::photo_tool_reads));

    Ui_MainWindow *ui = window->form();
    const auto rows = [this](const QTableWidget *table) {
        QStringList listed;
        // Cells hold full paths; they are made relative again to compare with the names in the
        // data rows.
        for (int row = 0; row < table->rowCount(); ++row)
            listed.append(QDir(fixtures.path()).relativeFilePath(table->item(row, 0)->text()));
        return listed;
    };
    QCOMPARE(rows(ui->tableWidget), video_page);
    QCOMPARE(rows(ui->tableWidget_2), audio_page);
    QCOMPARE(rows(ui->tableWidget_3), image_page);
    // No row of the data sends a file to the fourth table.
    QCOMPARE(ui->tableWidget_4->rowCount(), 0);
    QCOMPARE(ui->stackedWidget->currentIndex(), page_shown);

    // Each photo tool has its image open: the preview shows and restore is on.
    QCOMPARE(photo_tools().size(), photo_tool_count);
    for (PhotoIDTool *tool : photo_tools()) {
        QCOMPARE(tool->windowTitle(), u"一键抠图"_s);
        auto *restore = tool->findChild<QPushButton *>(u"restore_btn"_s);
        QVERIFY(restore);
        // Loading may finish after open_files() returns, so the button is waited for before the
        // preview is read.
        QTRY_VERIFY(restore->isEnabled());
        QVERIFY(!tool->findChild<QLabel *>(u"image_label"_s)->pixmap().isNull());
    }

    if (named_in_warning.isEmpty()) {
        // There is nothing to wait for when no box is expected, so pending events are run once to
        // let a queued one appear.
        QApplication::processEvents();
        QCOMPARE(recorder.boxes.size(), 0);
    } else {
        QTRY_COMPARE(recorder.boxes.size(), 1);
        QCOMPARE(recorder.boxes.first().title, u"警告"_s);
        QVERIFY(recorder.boxes.first().text.startsWith(u"以下文件没有打开："_s));
        for (const QString &text : named_in_warning) {
            // filePath() only joins strings, so "missing.mp4：文件不存在" becomes the full path followed
            // by the reason, and one search covers both.
            QVERIFY2(recorder.boxes.first().text.contains(fixtures.filePath(text)),
                qPrintable(recorder.boxes.first().text));
        }
    }
}

void FileArgumentsTest::second_start_hands_files_to_window_in_this_process()
{
    // This process plays the running program, wired as the program wires it.
    window = std::make_unique<MainWindow>();
    window->show();
    QString error;
    const QString socket_path = tessavo::instance_socket_path(&error);
    QVERIFY2(!socket_path.isEmpty(), qPrintable(error));
    QVERIFY(socket_path.startsWith(runtime_dir.path()));
    tessavo::InstanceServer server;
    // Must be listening before the second program starts, or that program would find no instance
    // to hand its files to.
    QVERIFY2(server.listen(socket_path, &error), qPrintable(error));
    tessavo::open_handed_over_files(&server, window.get());
    BoxRecorder recorder;

    // Relative names, from the second program's own working directory.
    QProcess *second
        = start_program({u"clip.mp4"_s, u"song.mp3"_s, u"photo.png"_s, u"missing.mp4"_s});
    // Polling keeps this process's event loop turning, so the server can answer while the other
    // program runs. A blocking waitForFinished() would stall the side it depends on.
    QTRY_COMPARE_WITH_TIMEOUT(second->state(), QProcess::NotRunning, 30000);
    QCOMPARE(second->exitStatus(), QProcess::NormalExit);
    // One bad name among good ones is still a success; compare the exit code 2 when no file is
    // usable.
    QCOMPARE(second->exitCode(), 0);
    QVERIFY(
        QString::fromUtf8(second->readAllStandardError()).contains(u"missing.mp4：文件不存在"_s));

    Ui_MainWindow *ui = window->form();
    QTRY_COMPARE(ui->tableWidget->rowCount(), 1);
    QCOMPARE(ui->tableWidget->item(0, 0)->text(), fixtures.filePath(u"clip.mp4"_s));
    QCOMPARE(ui->tableWidget_2->rowCount(), 1);
    QCOMPARE(ui->tableWidget_2->item(0, 0)->text(), fixtures.filePath(u"song.mp3"_s));
    // The clip precedes the song here, so the video page is shown.
    QCOMPARE(ui->stackedWidget->currentIndex(), 1);
    QTRY_COMPARE(photo_tools().size(), 1);
    // The running window names the file it could not open, for a start from
    // the desktop, where nobody sees standard error.
    QTRY_COMPARE(recorder.boxes.size(), 1);
    QVERIFY(recorder.boxes.first().text.contains(fixtures.filePath(u"missing.mp4"_s)));
}

void FileArgumentsTest::second_start_hands_over_to_running_program()
{
    QString error;
    const QString socket_path = tessavo::instance_socket_path(&error);
    QVERIFY2(!socket_path.isEmpty(), qPrintable(error));
    QVERIFY(plant_stale_socket(socket_path));

    QProcess *first = start_program({});
    // It starts despite the stale socket, and answers there.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            // A new socket for each attempt, up to 500 ms each within the 30 seconds. It sends
            // nothing and closes on return, so the program must cope with an empty connection.
            QLocalSocket probe;
            probe.connectToServer(socket_path);
            return probe.waitForConnected(500);
        }(),
        30000);
    // Not polled: the main window has to be on screen by the time the socket answers.
    QCOMPARE(x_window_names().count(u"Tessavo"_s), 1);

    QProcess *second = start_program({u"photo.png"_s});
    QTRY_COMPARE_WITH_TIMEOUT(second->state(), QProcess::NotRunning, 30000);
    QCOMPARE(second->exitCode(), 0);
    QCOMPARE(second->readAllStandardError(), QByteArray());
    // The running program opens the photo tool; no second main window appears.
    QTRY_VERIFY_WITH_TIMEOUT(x_window_names().contains(u"一键抠图"_s), 30000);
    QCOMPARE(x_window_names().count(u"Tessavo"_s), 1);

    // Only bad files: nothing is handed over and nothing starts.
    QProcess *third = start_program({u"missing.mp4"_s, u"folder"_s});
    QTRY_COMPARE_WITH_TIMEOUT(third->state(), QProcess::NotRunning, 30000);
    // Exit code 2 means none of the named files could be used.
    QCOMPARE(third->exitCode(), 2);
    const QString third_errors = QString::fromUtf8(third->readAllStandardError());
    QVERIFY2(third_errors.contains(u"missing.mp4：文件不存在"_s), qPrintable(third_errors));
    QVERIFY2(third_errors.contains(u"folder：这是文件夹"_s), qPrintable(third_errors));
    // Still the one photo tool opened for the second start.
    QCOMPARE(x_window_names().count(u"一键抠图"_s), 1);
    QCOMPARE(x_window_names().count(u"Tessavo"_s), 1);

    // The first program has to outlive both later starts; cleanup() ends it.
    QCOMPARE(first->state(), QProcess::Running);
}

TESSAVO_GUI_TEST_MAIN(FileArgumentsTest)
#include "tst_file_arguments.moc"
