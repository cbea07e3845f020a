#include "core/app/quit_signals.h"
#include "core/app/toolkit_translations.h"
#include "gui/main/main_window.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    // The X11 platform plugin is used even under Wayland.
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    // SIGTERM, SIGHUP and SIGINT end the program without asking: jobs and children
    // stopped, temporaries removed.
    tessavo::quit_on_termination_signals(&app);
    // Without Qt's translations the toolkit's own buttons stay English.
    tessavo::install_toolkit_translations(app);
    tessavo::MainWindow window;
    window.show();
    return app.exec();
}
