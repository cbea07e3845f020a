#pragma once

#include <QStringList>

namespace tessavo {

class InstanceServer;
class MainWindow;

// Runs the program for the files of its command line, once the application
// object exists: hands them to a Tessavo already running for this user and
// returns 0, or shows the main window with them and runs the event loop.
// When every file is bad, nothing is started and the result is 2; the files
// that go nowhere are named on standard error either way.
int run_main_window(const QStringList &files);

// Opens in window the files each later start hands to server.
void open_handed_over_files(InstanceServer *server, MainWindow *window);

} // namespace tessavo
