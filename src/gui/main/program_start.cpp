/*
 * Starts the program as a single instance per socket path. Files are first routed to the places
 * that can open them; then the start either passes its paths to an instance already listening and
 * exits, or becomes the listener itself and enters the event loop. A lock file beside the socket
 * spans the step from asking to listening. Paths from later starts arrive through the server's
 * signal and take the same routing.
 */
#include "gui/main/program_start.h"

#include "core/app/single_instance.h"
#include "core/conversion/file_routing.h"
#include "gui/main/main_window.h"
#include "photo/io/image_files.h"

#include <QApplication>
#include <QDir>
#include <QLockFile>

#include <cstdio>
#include <memory>

namespace tessavo {

namespace {

void print_error(const QString &line)
{
    std::fputs(qPrintable(QStringLiteral("tessavo: ") + line + u'\n'), stderr);
}

// The receiving process may have another working directory, so relative paths are resolved here,
// before they leave this one.
QStringList absolute_paths(const QStringList &files)
{
    QStringList paths;
    for (const QString &file : files)
        paths.append(QDir::current().absoluteFilePath(file));
    return paths;
}

} // namespace

void open_handed_over_files(InstanceServer *server, MainWindow *window)
{
    // Queued: the window may show a modal box, which must not run inside the
    // socket's handler.
    QObject::connect(
        server, &InstanceServer::files_received, window,
        [window](
            const QStringList &paths) { window->open_files(route_files(paths, photo_tool_reads)); },
        Qt::QueuedConnection);
}

int run_main_window(const QStringList &files)
{
    const FileRouting routing = route_files(files, photo_tool_reads);
    for (const QString &problem : routing.problems)
        print_error(problem);
    // An empty command line still opens the window; one good file among several bad ones is enough
    // to go on.
    if (!files.isEmpty() && routing.files.isEmpty())
        return 2;

    // Two starts at the same moment: one listens, the other hands over.
    QString error;
    const QString socket_path = instance_socket_path(&error);
    std::unique_ptr<QLockFile> start_lock;
    if (!socket_path.isEmpty()) {
        start_lock = std::make_unique<QLockFile>(socket_path + QStringLiteral(".lock"));
        start_lock->tryLock(5000);
        switch (hand_over_files(socket_path, absolute_paths(files), &error)) {
        case HandOver::Delivered:
            return 0;
        case HandOver::Failed:
            print_error(error);
            return 1;
        case HandOver::NoInstance:
            break;
        }
    }

    // Declared before the server, so the server is destroyed first on return.
    MainWindow window;
    window.show();
    InstanceServer server;
    if (socket_path.isEmpty() || !server.listen(socket_path, &error))
        print_error(QStringLiteral("以后启动时给出的文件无法交给这个窗口：") + error);
    else
        open_handed_over_files(&server, &window);
    // Released only after the listen attempt, so a start waiting on the lock can then find this
    // server.
    start_lock.reset();
    if (!files.isEmpty())
        window.open_files(routing);
    return QApplication::exec();
}

} // namespace tessavo
