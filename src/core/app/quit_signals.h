#pragma once

class QCoreApplication;

namespace tessavo {

// Turns SIGTERM and SIGINT into an ordinary quit of the event loop, so that
// everything that runs on aboutToQuit (stopping child processes, removing
// temporary files) also runs when the program is asked to end from outside.
// The handler only writes a byte to a pipe; the loop reads it and quits.
void quit_on_termination_signals(QCoreApplication *app);

} // namespace tessavo
