#include "core/app/command_line.h"
#include "core/app/quit_signals.h"
#include "core/app/toolkit_translations.h"
#include "gui/main/program_start.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    // --help, --version and bad options are answered before anything needs a display.
    const tessavo::CommandLine command
        = tessavo::parse_command_line(tessavo::arguments_of(argc, argv));
    if (command.action != tessavo::CommandLine::Action::Run)
        return tessavo::answer_on_terminal(command);
    // The X11 platform plugin is used even under Wayland.
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    // SIGTERM, SIGHUP and SIGINT end the program without asking: jobs and children
    // stopped, temporaries removed.
    tessavo::quit_on_termination_signals(&app);
    // Without Qt's translations the toolkit's own buttons stay English.
    tessavo::install_toolkit_translations(app);
    return tessavo::run_main_window(command.files);
}
