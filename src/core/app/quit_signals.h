#pragma once

class QCoreApplication;

namespace tessavo {

// Turns SIGTERM, SIGHUP (the session ending) and SIGINT into an end of the
// event loop without asking anything, so that everything that runs on
// aboutToQuit (stopping jobs and child processes, removing temporary files)
// also runs when the program is asked to end from outside. The handler only
// writes a byte to a pipe; the loop reads it and exits.
void quit_on_termination_signals(QCoreApplication *app);

} // namespace tessavo
