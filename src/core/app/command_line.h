#pragma once

#include <QString>
#include <QStringList>

namespace tessavo {

// What the command line asks for. Parsed without an application object, so
// that --help and --version answer on a terminal without a display.
struct CommandLine
{
    enum class Action {
        Run, // start (or hand files to a running window)
        ShowHelp,
        ShowVersion,
        Refuse, // a bad option: error holds why
    };
    Action action = Action::Run;
    QStringList files; // as given, in order
    QString error;
};

// arguments[0] is the program. Options are -h/--help and -v/--version;
// everything else is a file, and "--" ends the options, so a file whose name
// starts with "-" can still be given. The toolkit's own options ("-style
// fusion", "-platform offscreen") are left to the application object.
CommandLine parse_command_line(const QStringList &arguments);

// The program's arguments as text, argv[0] first.
QStringList arguments_of(int argc, const char *const *argv);

// The texts printed for --help and --version, in Chinese.
QString help_text();
QString version_text();

// Prints the answer to --help or --version on standard output, or a refused
// option's reason on standard error, and returns the exit status (0, or 2
// for a refused option).
int answer_on_terminal(const CommandLine &command);

} // namespace tessavo
