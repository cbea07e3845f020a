#pragma once

#include "test_files.h"

#include <QColor>
#include <QElapsedTimer>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

class QWidget;
class QPushButton;
namespace tessavo {
class PhotoIDTool;
} // namespace tessavo

namespace testing {

// Answers the modal dialogs the window opens, from a timer, the way a user
// would: every modal widget is recorded once when it first comes up
// ("title|text" for message boxes, "title" for other dialogs), then the
// queued actions run in order against the active modal widget. An action
// that waits longer than its limit closes the dialog so a test fails
// instead of hanging; the miss is recorded as "timeout:<what>".
class DialogDriver : public QObject
{
    Q_OBJECT

public:
    using Action = std::function<bool(QWidget *active)>;

    DialogDriver();
    ~DialogDriver() override;

    void then(const QString &what, Action action);

    // Common answers.
    void press_box(const QString &title);
    void choose_files(const QStringList &files);
    void choose_directory(const QString &directory);
    void save_as(const QString &path);
    void choose_color(const QColor &color);
    void cancel_dialog(const QString &title);

    bool done() const { return actions.empty(); }
    QStringList seen; // everything that came up, in order
    QStringList misses;

private:
    void tick();

    struct Step
    {
        QString what;
        Action action;
    };
    std::vector<Step> actions;
    QList<QPointer<QWidget>> recorded;
    QTimer timer;
    QElapsedTimer waiting;
};

// Per test: a working directory and a temporary directory of its own (TMPDIR),
// and an "xdg-open" first on PATH that records its argument.
class Sandbox
{
public:
    Sandbox();
    ~Sandbox();
    bool ready() const { return work.entered(); }
    QString work_path(const QString &name) const;
    QStringList temp_entries() const; // the program's files in the temporary directory
    QStringList temp_paths() const; // the same, as full paths
    QStringList opened_folders() const; // arguments the opener was called with
    void make_opener_fail();

    QString temp_dir;

private:
    ScratchWorkingDir work;
    QTemporaryDir root;
    PathStubs stubs;
    QByteArray saved_tmpdir;
};

// What every window test stands in and checks after: a fresh Sandbox and
// DialogDriver per test, and at the end no modal left over, every window
// closed once its jobs are done, no dialog answer missed and nothing left
// in the temporary directory. Meant as a second base of the test class.
class WindowFixture
{
public:
    WindowFixture();
    ~WindowFixture();

protected:
    void start_fixture();
    void finish_fixture();

    // A new window, shown and owned by the fixture; null if it never showed.
    tessavo::PhotoIDTool *new_window(QSize size = QSize());
    // Opens file in window through its open button and file dialog.
    void open_in(tessavo::PhotoIDTool *window, const QString &file);

    std::unique_ptr<Sandbox> sandbox;
    std::unique_ptr<DialogDriver> driver;
    std::vector<std::unique_ptr<tessavo::PhotoIDTool>> windows;
};

// A small photo-like picture: a warm figure (head and body) on a cool plain
// background with a fine stripe texture, so scaling artefacts would show.
QImage figure_image(int width, int height);
QString write_image(const QImage &image, const QString &path, const char *format = nullptr);

QPushButton *button(QWidget *window, const char *name);
// Clicks a named button of the window; false if it is missing or disabled.
bool click(QWidget *window, const char *name);
// The status bar's message log: connects to the window's status bar once it
// exists and appends every non-empty message.
void watch_status(tessavo::PhotoIDTool *window, QStringList *log);

// The window's jobs still running.
int running_jobs(tessavo::PhotoIDTool *window);

// Whether the upscaler runs as a child of this process right now.
bool upscaler_running();
// The process id of an upscaler running as a child of parent_pid, or 0.
qint64 upscaler_child_of(qint64 parent_pid);

QString model_path();
// For initTestCase: without the model every test would fail obscurely.
void require_model();

} // namespace testing
