/*
 * Plays the user for the photo window's tests and cleans up behind them. A timer looks at the
 * active modal widget, logs it once and offers it to the first queued answer, while a sandbox
 * gives each test its own directories and environment. Tests start the fixture, create a window,
 * queue an answer before the click that needs it, and finish the fixture last. Missed answers and
 * leftover files are gathered along the way and become failures only at that end. Free functions
 * find and click buttons, draw pictures, log status messages and look up the upscaler's process.
 */
#include "window_test_support.h"

#include "gui/photo/photo_id_tool.h"
#include "gui/photo/photo_job_controller.h"
#include "message_boxes.h"

#include <QApplication>
#include <QColorDialog>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>

#include <algorithm>

#include <unistd.h>

namespace testing {

namespace {
// How long the step at the front of the queue may wait before it is given up.
constexpr int action_limit_ms = 60000;

// Answers run from a fresh timer: an answer may open a nested modal box, and
// the driver's own timer does not fire again while its slot is running.
template<typename F> void later(QObject *context, F answer)
{
    // The context is the dialog being answered: if it is destroyed first, Qt drops the call and
    // the answer never touches a dead object.
    QTimer::singleShot(0, context, answer);
}
} // namespace

DialogDriver::DialogDriver()
{
    // Timers also fire inside a nested event loop, which is how a dialog that blocks its caller
    // still gets answered.
    timer.setInterval(20);
    connect(&timer, &QTimer::timeout, this, &DialogDriver::tick);
    timer.start();
    waiting.start();
}

DialogDriver::~DialogDriver() = default;

void DialogDriver::then(const QString &what, Action action)
{
    // The clock belongs to the front step. It restarts here only if the new step becomes the front
    // one; a step queued behind others gets its full time when tick() moves it up.
    if (actions.empty())
        waiting.restart();
    actions.push_back({what, std::move(action)});
}

// Takes at most one step per tick, so a dialog's delayed answer can run before the next step is
// tried.
void DialogDriver::tick()
{
    QWidget *active = QApplication::activeModalWidget();
    // Tracked by guarded pointers: a new box may reuse a closed one's address.
    const bool known = std::any_of(recorded.begin(), recorded.end(),
        [active](const QPointer<QWidget> &w) { return w == active; });
    if (active && !known) {
        recorded.append(active);
        // Progress dialogs are remembered but add nothing to seen, so tests can compare seen
        // exactly whether or not a job showed one.
        if (auto *box = qobject_cast<QMessageBox *>(active))
            seen << box->windowTitle() + QLatin1Char('|') + box->text();
        else if (!qobject_cast<QProgressDialog *>(active))
            seen << active->windowTitle();
    }
    if (actions.empty())
        return;
    // An action returns false for a widget it is not waiting for and is tried again 20 ms later.
    // It must not queue steps itself: push_back may move the vector while the action in it is
    // running.
    if (active && actions.front().action(active)) {
        actions.erase(actions.begin());
        waiting.restart();
        return;
    }
    // Other dialogs coming up do not extend the wait. The step is dropped and noted, and a
    // blocking dialog is closed so the test can go on; a progress dialog is spared, since closing
    // it would cancel its job.
    if (waiting.elapsed() > action_limit_ms) {
        misses << QStringLiteral("timeout:") + actions.front().what;
        actions.erase(actions.begin());
        waiting.restart();
        if (active && !qobject_cast<QProgressDialog *>(active))
            active->close();
    }
}

// Presses the button that Esc stands for, so a question is dismissed and not agreed to. A box with
// a single button gets that one, and without an escape button the first is used.
void DialogDriver::press_box(const QString &title)
{
    then(QStringLiteral("box ") + title, [title](QWidget *active) {
        auto *box = qobject_cast<QMessageBox *>(active);
        if (!box || box->windowTitle() != title)
            return false;
        QAbstractButton *button
            = box->escapeButton() ? box->escapeButton() : box->buttons().first();
        later(box, [button] { button->click(); });
        return true;
    });
}

// Needs at least one file, and all of them in the first one's folder, since only names are typed.
// Two files a.png and b.png become "a.png" "b.png" in one line. The line edit is looked up by its
// name in Qt's own file dialog; a native one has no such child.
void DialogDriver::choose_files(const QStringList &files)
{
    then(QStringLiteral("open files"), [files](QWidget *active) {
        auto *dialog = qobject_cast<QFileDialog *>(active);
        if (!dialog || dialog->acceptMode() != QFileDialog::AcceptOpen)
            return false;
        dialog->setDirectory(QFileInfo(files.first()).absolutePath());
        QStringList quoted;
        for (const QString &file : files)
            quoted << QLatin1Char('"') + QFileInfo(file).fileName() + QLatin1Char('"');
        auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        edit->setText(files.size() == 1 ? QFileInfo(files.first()).fileName()
                                        : quoted.join(QLatin1Char(' ')));
        // QFileDialog makes accept() protected while it is public in QDialog. The call is virtual,
        // so the file dialog's own version still runs.
        later(dialog, [dialog] { static_cast<QDialog *>(dialog)->accept(); });
        return true;
    });
}

void DialogDriver::choose_directory(const QString &directory)
{
    then(QStringLiteral("directory"), [directory](QWidget *active) {
        auto *dialog = qobject_cast<QFileDialog *>(active);
        // Told apart by file mode, because a folder dialog is normally in open mode too and would
        // also satisfy a choose_files() step.
        if (!dialog || dialog->fileMode() != QFileDialog::Directory)
            return false;
        // Typed as an absolute path: the view's own selection follows the
        // file system model and may still point at the parent.
        dialog->setDirectory(directory);
        dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->setText(directory);
        later(dialog, [dialog] { static_cast<QDialog *>(dialog)->accept(); });
        return true;
    });
}

void DialogDriver::save_as(const QString &path)
{
    then(QStringLiteral("save"), [path](QWidget *active) {
        auto *dialog = qobject_cast<QFileDialog *>(active);
        if (!dialog || dialog->acceptMode() != QFileDialog::AcceptSave)
            return false;
        dialog->setDirectory(QFileInfo(path).absolutePath());
        dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))
            ->setText(QFileInfo(path).fileName());
        // Accepting an existing path can bring up an overwrite question inside this call. Run from
        // its own timer, it leaves the driver free to answer that with the next step.
        later(dialog, [dialog] { static_cast<QDialog *>(dialog)->accept(); });
        return true;
    });
}

void DialogDriver::choose_color(const QColor &color)
{
    then(QStringLiteral("colour"), [color](QWidget *active) {
        auto *dialog = qobject_cast<QColorDialog *>(active);
        if (!dialog)
            return false;
        dialog->setCurrentColor(color);
        later(dialog, [dialog] { static_cast<QDialog *>(dialog)->accept(); });
        return true;
    });
}

// Takes any dialog with exactly this title, message boxes included, and leaves others to be tried
// again on later ticks.
void DialogDriver::cancel_dialog(const QString &title)
{
    then(QStringLiteral("cancel ") + title, [title](QWidget *active) {
        auto *dialog = qobject_cast<QDialog *>(active);
        if (!dialog || dialog->windowTitle() != title)
            return false;
        later(dialog, [dialog] { dialog->reject(); });
        return true;
    });
}

// The stubs live inside root, so root has to stay declared before stubs in the class.
Sandbox::Sandbox()
    : stubs(root.filePath(QStringLiteral("bin")))
{
    temp_dir = root.filePath(QStringLiteral("tmp"));
    QDir().mkpath(temp_dir);
    // The desktop's file manager cannot run here: the opener only records.
    stubs.add(QStringLiteral("xdg-open"), 0);
    // These tests drive the external upscaler, which the automatic engine
    // choice passes over on a machine without a GPU.
    QDir().mkpath(work_path(QStringLiteral("config")));
    write_file(work_path(QStringLiteral("config/image_settings.ini")), "增强引擎=GPU\n");
    // The old value is read before it is replaced. QDir::tempPath() and child processes take the
    // directory from this variable.
    saved_tmpdir = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(temp_dir));
}

Sandbox::~Sandbox()
{
    // Runs before the members are destroyed, so TMPDIR no longer points into root when that
    // directory is removed.
    qputenv("TMPDIR", saved_tmpdir);
}

QString Sandbox::work_path(const QString &name) const
{
    return work.path() + QLatin1Char('/') + name;
}

QStringList Sandbox::temp_entries() const
{
    // Only the program's own entries: libraries may drop their logs here too.
    return QDir(temp_dir).entryList(
        {QStringLiteral("tessavo-*")}, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
}

// Sorted by name, QDir's default, and not by age. Tests find a new file by taking out the paths
// they already know.
QStringList Sandbox::temp_paths() const
{
    QStringList paths;
    for (const QString &name : temp_entries())
        paths << temp_dir + QLatin1Char('/') + name;
    return paths;
}

QStringList Sandbox::opened_folders() const
{
    return stubs.arguments(QStringLiteral("xdg-open"));
}

void Sandbox::make_opener_fail()
{
    stubs.add(QStringLiteral("xdg-open"), 4);
}

// Defined here and not in the header, which only forward-declares PhotoIDTool: destroying the
// unique_ptrs needs the complete type.
WindowFixture::WindowFixture() = default;
WindowFixture::~WindowFixture() = default;

void WindowFixture::start_fixture()
{
    // Windows a failed test left behind go before the next test starts.
    windows.clear();
    sandbox = std::make_unique<Sandbox>();
    driver = std::make_unique<DialogDriver>();
    QVERIFY(sandbox->ready());
}

void WindowFixture::finish_fixture()
{
    // Goes first, because an open modal dialog would keep input from the windows closed below.
    close_leftover_modals();
    // A window closed while a job runs asks whether to stop it: yes.
    QTimer answer_yes;
    QObject::connect(&answer_yes, &QTimer::timeout, [] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (box && box->button(QMessageBox::Yes))
            box->button(QMessageBox::Yes)->click();
    });
    // Has to be running before close(), which may block in that question until the timer presses
    // Yes.
    answer_yes.start(20);
    for (auto &window : windows) {
        // Each window's jobs must reach zero before the list is cleared, so no window is destroyed
        // with work still running.
        window->close();
        QTRY_COMPARE_WITH_TIMEOUT(running_jobs(window.get()), 0, 240000);
    }
    windows.clear();
    // Both lists are copied out and the driver and sandbox released before the first comparison,
    // since a failing QCOMPARE returns at once and would leave TMPDIR redirected. The temporary
    // directory is listed only after the windows are gone, so files they delete on destruction do
    // not count.
    const QStringList misses = driver->misses;
    driver.reset();
    const QStringList left = sandbox->temp_entries();
    sandbox.reset();
    QCOMPARE(misses, QStringList());
    // Whatever ran, the closed windows leave nothing in the temporary directory.
    QCOMPARE(left, QStringList());
}

// The default QSize() is invalid and leaves the window at its own size. A window that never shows
// is still owned and closed by the fixture, although the caller gets null.
tessavo::PhotoIDTool *WindowFixture::new_window(QSize size)
{
    windows.push_back(std::make_unique<tessavo::PhotoIDTool>());
    tessavo::PhotoIDTool *window = windows.back().get();
    if (size.isValid())
        window->resize(size);
    window->show();
    return QTest::qWaitForWindowExposed(window) ? window : nullptr;
}

void WindowFixture::open_in(tessavo::PhotoIDTool *window, const QString &file)
{
    // The spy is attached before the click so the signal cannot be missed. The step queue should
    // be empty on entry: an earlier step would hold up the file dialog's answer.
    QSignalSpy opened(window, &tessavo::PhotoIDTool::image_opened);
    driver->choose_files({file});
    QVERIFY(click(window, "open_btn"));
    QTRY_VERIFY(driver->done());
    // Decoded off the GUI thread: done once the window says so.
    QTRY_COMPARE_WITH_TIMEOUT(opened.size(), 1, 60000);
}

QImage figure_image(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(70, 130, 180));
    // Every second row is darker by 10 in each channel, 60,120,170 against 70,130,180: faint, but
    // enough to tell scalings apart.
    for (int y = 0; y < height; y += 2) {
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb(60, 120, 170));
    }
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(225, 180, 150));
    // Placed by fractions of the size. At 120 x 160 the head spans y 19.2 to 67.2 and the body
    // starts right there, reaching 163.2, so the figure runs off the bottom edge as in a portrait.
    painter.drawEllipse(QRectF(width * 0.38, height * 0.12, width * 0.24, height * 0.3));
    painter.setBrush(QColor(180, 40, 40));
    painter.drawRoundedRect(QRectF(width * 0.25, height * 0.42, width * 0.5, height * 0.6), 12, 12);
    return image;
}

// Returns an empty string if saving fails. With a null format Qt picks it from the file name's
// suffix.
QString write_image(const QImage &image, const QString &path, const char *format)
{
    if (!image.save(path, format))
        return {};
    return path;
}

QPushButton *button(QWidget *window, const char *name)
{
    return window->findChild<QPushButton *>(QString::fromLatin1(name));
}

bool click(QWidget *window, const char *name)
{
    QPushButton *target = button(window, name);
    // A hidden button counts as not clickable too. If the click opens a blocking dialog, this
    // returns only after that dialog has closed.
    if (!target || !target->isEnabled() || !target->isVisible())
        return false;
    QTest::mouseClick(target, Qt::LeftButton);
    return true;
}

void watch_status(tessavo::PhotoIDTool *window, QStringList *log)
{
    // Clearing the bar sends an empty text, which is skipped. Calling statusBar() creates the bar
    // if there is none yet, and the connection ends with the window.
    QObject::connect(
        window->statusBar(), &QStatusBar::messageChanged, window, [log](const QString &text) {
            if (!text.isEmpty())
                log->append(text);
        });
}

int running_jobs(tessavo::PhotoIDTool *window)
{
    return window->findChild<tessavo::PhotoJobController *>()->running_jobs();
}

bool upscaler_running()
{
    return upscaler_child_of(getpid()) > 0;
}

// Sees direct children only. Entries under /proc that are not processes, or that vanish between
// listing and opening, fail to open or fail the name test.
qint64 upscaler_child_of(qint64 parent_pid)
{
    const QString parent = QString::number(parent_pid);
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &pid : pids) {
        QFile stat(QStringLiteral("/proc/") + pid + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QString line = QString::fromUtf8(stat.readAll());
        // "pid (comm) state ppid ..."; comm is cut to 15 characters.
        const qsizetype close = line.lastIndexOf(QLatin1Char(')'));
        // For "812 (realesrgan-ncnn) S 640 ..." the text two past the last bracket is "S 640 ...",
        // so rest holds the state first and the parent second. The last bracket is used because a
        // name may contain brackets or spaces itself.
        const QStringList rest = line.mid(close + 2).split(QLatin1Char(' '));
        // The name searched for is just the 15 characters the kernel keeps. State Z is a process
        // that has ended but was not yet collected by its parent, so it no longer counts as
        // running.
        if (line.contains(QLatin1String("(realesrgan-ncnn")) && rest.size() > 1
            && rest.at(1) == parent && rest.at(0) != QLatin1String("Z"))
            return pid.toLongLong();
    }
    return 0;
}

QString model_path()
{
    // The directory is fixed at build time by a macro and joined to the file name as adjacent
    // string literals.
    return QStringLiteral(TESSAVO_BUILD_PAGE_DIR "/u2netp.onnx");
}

void require_model()
{
    QVERIFY2(
        QFile::exists(model_path()), qPrintable(QStringLiteral("no model at ") + model_path()));
}

} // namespace testing
