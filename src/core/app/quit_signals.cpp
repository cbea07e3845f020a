#include "core/app/quit_signals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tessavo {

namespace {

int g_signal_fds[2] = {-1, -1};

void on_signal(int)
{
    const int saved = errno;
    const char byte = 1;
    // Only async-signal-safe calls here; a full pipe means a quit is already pending.
    [[maybe_unused]] const ssize_t ignored = ::write(g_signal_fds[0], &byte, 1);
    errno = saved;
}

} // namespace

void quit_on_termination_signals(QCoreApplication *app)
{
    if (g_signal_fds[0] >= 0)
        return;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_signal_fds) != 0)
        return;
    auto *notifier = new QSocketNotifier(g_signal_fds[1], QSocketNotifier::Read, app);
    QObject::connect(notifier, &QSocketNotifier::activated, app, [] {
        char bytes[16];
        while (::read(g_signal_fds[1], bytes, sizeof bytes) > 0) { }
        // Not quit(): that asks each window to close, and a window with a
        // job running asks the user, which would hold up a logout or a
        // shutdown. exit() leaves every event loop, open boxes' too; the
        // aboutToQuit handlers then stop the jobs, bounded, and remove
        // their temporary files.
        QCoreApplication::exit(0);
    });
    struct sigaction action = {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGHUP, &action, nullptr);
}

} // namespace tessavo
