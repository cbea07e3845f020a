/*
 * Turns the program's arguments into a CommandLine and prints the answers that need no window.
 * Arguments pass first through a filter that drops the toolkit's options, then through
 * QCommandLineParser, whose result becomes an action with either files or an error. One table of
 * options feeds both the parser and the help text, and its order decides which option wins. The
 * caller looks at the action: answer_on_terminal prints nothing for Run.
 */
#include "core/app/command_line.h"

#include <QCommandLineParser>

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace tessavo {

namespace {

struct OptionRow
{
    // Without dashes, as QCommandLineOption expects them; spelled() adds the dashes for display.
    QStringList names;
    const char *description;
    CommandLine::Action action;
};

// The options, once: the parser and the help text both read this table.
const QList<OptionRow> &option_rows()
{
    static const QList<OptionRow> rows = {
        {{QStringLiteral("h"), QStringLiteral("help")}, "显示此帮助并退出",
            CommandLine::Action::ShowHelp},
        {{QStringLiteral("v"), QStringLiteral("version")}, "显示版本信息并退出",
            CommandLine::Action::ShowVersion},
    };
    return rows;
}

// One letter gets one dash and longer names two, so {h, help} becomes "-h, --help".
QString spelled(const QStringList &names)
{
    QStringList forms;
    for (const QString &name : names)
        forms.append((name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name);
    return forms.join(QStringLiteral(", "));
}

struct ToolkitOption
{
    // Compared whole and case-sensitively, after the dashes and any "=value" are cut off.
    QLatin1StringView name;
    bool takes_value;
};

// The toolkit's own options, which the application object takes out of the
// command line itself ("-style fusion", "-platform offscreen", also spelled
// with two dashes or "-style=fusion").
constexpr ToolkitOption toolkit_options[] = {
    {QLatin1StringView("platform"), true},
    {QLatin1StringView("platformpluginpath"), true},
    {QLatin1StringView("platformtheme"), true},
    {QLatin1StringView("plugin"), true},
    {QLatin1StringView("qmljsdebugger"), false},
    {QLatin1StringView("qwindowgeometry"), true},
    {QLatin1StringView("qwindowicon"), true},
    {QLatin1StringView("qwindowtitle"), true},
    {QLatin1StringView("reverse"), false},
    {QLatin1StringView("session"), true},
    {QLatin1StringView("display"), true},
    {QLatin1StringView("geometry"), true},
    {QLatin1StringView("style"), true},
    {QLatin1StringView("stylesheet"), true},
    {QLatin1StringView("widgetcount"), false},
};

// The arguments without the toolkit's options and their values: those are
// left to the application object, and are neither our options nor files.
QStringList without_toolkit_options(const QStringList &arguments)
{
    QStringList kept;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &word = arguments.at(i);
        // The "--" itself is kept, because the parser needs it too to take what follows as files.
        if (word == QLatin1StringView("--")) {
            kept += arguments.mid(i);
            break;
        }
        // "--style=fusion" and "-style" both give "style"; split() yields at least one part, so
        // front() is valid even for an empty word.
        const QStringView name = QStringView(word)
                                     .mid(word.startsWith(QLatin1StringView("--")) ? 2 : 1)
                                     .split(u'=')
                                     .front();
        const auto *option = std::find_if(std::begin(toolkit_options), std::end(toolkit_options),
            [&](const ToolkitOption &row) { return row.name == name; });
        // The dash test matters because one character was cut off regardless: a file called
        // "xstyle" would otherwise match "style". The program name at index 0 stays, since the
        // parser skips its first argument.
        if (i == 0 || !word.startsWith(u'-') || option == std::end(toolkit_options)) {
            kept.append(word);
            continue;
        }
        // "-style fusion" drops two words, "-style=fusion" only one. If the value is missing at
        // the end, the index just passes the end and the loop stops.
        if (option->takes_value && !word.contains(u'='))
            ++i;
    }
    return kept;
}

} // namespace

CommandLine parse_command_line(const QStringList &arguments_given)
{
    const QStringList arguments = without_toolkit_options(arguments_given);
    QCommandLineParser parser;
    // "-hv" is two options, not one long one, as in most Linux programs.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
    QList<QCommandLineOption> options;
    for (const OptionRow &row : option_rows()) {
        options.append(QCommandLineOption(row.names));
        parser.addOption(options.last());
    }
    CommandLine result;
    if (!parser.parse(arguments)) {
        result.action = CommandLine::Action::Refuse;
        const QStringList unknown = parser.unknownOptionNames();
        // The parser reports unknown names without dashes, so they are put back. Other failures,
        // such as a value given to a plain flag ("--help=1"), leave that list empty and use the
        // parser's own text.
        result.error = unknown.isEmpty()
            ? parser.errorText()
            : QStringLiteral("未知选项：%1").arg(spelled({unknown.first()}));
        return result;
    }
    // options was filled in table order, so index i names the same row in both lists. The first
    // row set wins: "-vh" shows the help, and files given beside it are not passed on.
    for (qsizetype i = 0; i < options.size(); ++i) {
        if (parser.isSet(options.at(i))) {
            result.action = option_rows().at(i).action;
            return result;
        }
    }
    result.files = parser.positionalArguments();
    return result;
}

QStringList arguments_of(int argc, const char *const *argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    return arguments;
}

QString help_text()
{
    QString text
        = QStringLiteral("用法：tessavo [选项] [文件…]\n"
                         "视频、音频、图片格式转换，一键抠图与图片高清处理。\n"
                         "\n"
                         "给出的图片在图片处理窗口中打开，视频和音频加入对应的格式转换页面。\n"
                         "Tessavo 已在运行时，文件交给正在运行的窗口，不再打开第二个窗口。\n"
                         "\n"
                         "选项：\n");
    for (const OptionRow &row : option_rows()) {
        // The negative width pads on the right to 14 characters: "-h, --help" has 10 and gets four
        // spaces, which lines up the descriptions.
        text += QStringLiteral("  %1  %2\n")
                    .arg(spelled(row.names), -14)
                    .arg(QString::fromUtf8(row.description));
    }
    // "文件…" is five columns wide on a terminal.
    text += QStringLiteral("\n参数：\n  文件…           要打开的图片、视频或音频文件\n");
    return text;
}

QString version_text()
{
    return QStringLiteral("Tessavo 版本 %1\n").arg(QStringLiteral(TESSAVO_VERSION));
}

int answer_on_terminal(const CommandLine &command)
{
    switch (command.action) {
    case CommandLine::Action::ShowHelp:
        std::fputs(help_text().toLocal8Bit().constData(), stdout);
        return 0;
    case CommandLine::Action::ShowVersion:
        std::fputs(version_text().toLocal8Bit().constData(), stdout);
        return 0;
    case CommandLine::Action::Run:
        return 0;
    // Leaves the switch for the error message and status 2 below; the other actions have returned
    // 0 by then.
    case CommandLine::Action::Refuse:
        break;
    }
    std::fputs(
        qPrintable(
            QStringLiteral("tessavo: %1\n请用 tessavo --help 查看用法。\n").arg(command.error)),
        stderr);
    return 2;
}

} // namespace tessavo
