/*
 * Tests argument handling at two levels: parses() calls parse_command_line() directly, and
 * program_answers_without_display() starts the built program and checks its exit code and both
 * output streams. Qt Test pairs each test with the slot of the same name ending in _data, which
 * supplies its rows. QFETCH reads the columns back by name and type, so a change to a column must
 * be made in both slots.
 */
#include "core/app/command_line.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

using tessavo::CommandLine;
using Action = CommandLine::Action;

// Test data columns store values by meta-type, which this declares for the enum.
Q_DECLARE_METATYPE(Action)

using namespace Qt::StringLiterals;

// The command line as parsed in the core, and the real program's answers to
// --help, --version and a bad option on a terminal without a display.
class CommandLineTest : public QObject
{
    Q_OBJECT

private slots:
    void parses_data();
    void parses();
    void program_answers_without_display_data();
    void program_answers_without_display();
};

// Rows leave out the program name, which parses() prepends. Where the outcome is help, version or
// refusal, the expected file list is empty even if a file was given.
void CommandLineTest::parses_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<Action>("action");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("error");

    QTest::newRow("nothing") << QStringList() << Action::Run << QStringList() << QString();
    // The names are deliberately unsorted and include a space and non-ASCII characters, so
    // sorting, splitting or re-encoding them would fail the comparison.
    QTest::newRow("files in order")
        << QStringList {u"b.mp4"_s, u"a b.png"_s, u"视频.mkv"_s} << Action::Run
        << QStringList {u"b.mp4"_s, u"a b.png"_s, u"视频.mkv"_s} << QString();
    // After the separator even --help is a file, and the separator itself is not listed.
    QTest::newRow("-- lets a name start with a dash")
        << QStringList {u"--"_s, u"-clip.mp4"_s, u"--help"_s} << Action::Run
        << QStringList {u"-clip.mp4"_s, u"--help"_s} << QString();
    QTest::newRow("--help") << QStringList {u"--help"_s} << Action::ShowHelp << QStringList()
                            << QString();
    QTest::newRow("-h among files")
        << QStringList {u"a.mp4"_s, u"-h"_s} << Action::ShowHelp << QStringList() << QString();
    QTest::newRow("--version") << QStringList {u"--version"_s} << Action::ShowVersion
                               << QStringList() << QString();
    QTest::newRow("-v") << QStringList {u"-v"_s} << Action::ShowVersion << QStringList()
                        << QString();
    QTest::newRow("unknown long option") << QStringList {u"a.mp4"_s, u"--bogus"_s} << Action::Refuse
                                         << QStringList() << u"未知选项：--bogus"_s;
    QTest::newRow("unknown short option")
        << QStringList {u"-x"_s} << Action::Refuse << QStringList() << u"未知选项：-x"_s;
    // Both -style and --platform take the following argument as their value, -stylesheet=s.qss
    // carries its own and -reverse has none, so two of the eight arguments remain as files.
    QTest::newRow("toolkit options and their values are not files")
        << QStringList {u"-style"_s, u"fusion"_s, u"a.mp4"_s, u"--platform"_s, u"offscreen"_s,
               u"-stylesheet=s.qss"_s, u"-reverse"_s, u"b.png"_s}
        << Action::Run << QStringList {u"a.mp4"_s, u"b.png"_s} << QString();
    QTest::newRow("after --, a toolkit option's name is a file")
        << QStringList {u"--"_s, u"-style"_s, u"fusion"_s} << Action::Run
        << QStringList {u"-style"_s, u"fusion"_s} << QString();
    // The word is read letter by letter: h is known, e is the first unknown one and gets reported,
    // and the refusal outranks the help that -h asked for.
    QTest::newRow("one dash and a word is short options, not a long one")
        << QStringList {u"-help"_s} << Action::Refuse << QStringList() << u"未知选项：-e"_s;
}

void CommandLineTest::parses()
{
    QFETCH(QStringList, arguments);
    QFETCH(Action, action);
    QFETCH(QStringList, files);
    QFETCH(QString, error);

    arguments.prepend(u"tessavo"_s);
    const CommandLine command = tessavo::parse_command_line(arguments);
    QCOMPARE(command.action, action);
    QCOMPARE(command.files, files);
    QCOMPARE(command.error, error);
}

// The last two columns hold fragments to look for in each stream; an empty one demands that the
// stream stay silent.
void CommandLineTest::program_answers_without_display_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exit_code");
    QTest::addColumn<QStringList>("stdout_holds");
    QTest::addColumn<QString>("stderr_holds");

    QTest::newRow("--help") << QStringList {u"--help"_s} << 0
                            << QStringList {u"用法：tessavo [选项] [文件…]"_s, u"-h, --help"_s,
                                   u"显示此帮助并退出"_s, u"-v, --version"_s,
                                   u"显示版本信息并退出"_s, u"要打开的图片、视频或音频文件"_s}
                            << QString();
    // TESSAVO_VERSION is joined by literal concatenation, so it must expand to a string literal.
    // The newline after it keeps a longer version with the same beginning from matching.
    QTest::newRow("--version") << QStringList {u"--version"_s} << 0
                               << QStringList {u"Tessavo 版本 " TESSAVO_VERSION "\n"_s}
                               << QString();
    QTest::newRow("bad option") << QStringList {u"--bogus"_s, u"clip.mp4"_s} << 2 << QStringList()
                                << u"未知选项：--bogus"_s;
}

void CommandLineTest::program_answers_without_display()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exit_code);
    QFETCH(QStringList, stdout_holds);
    QFETCH(QString, stderr_holds);

    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // With both variables gone, a program that needed a display before answering would fail
    // instead of printing its text.
    environment.remove(u"DISPLAY"_s);
    environment.remove(u"WAYLAND_DISPLAY"_s);
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(TESSAVO_PROGRAM), arguments);
    // This is also false when the program could not be started, so a wrong path fails here.
    QVERIFY(program.waitForFinished(30000));
    // Checked before the exit code, which means nothing after a crash.
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    const QString out = QString::fromUtf8(program.readAllStandardOutput());
    const QString err = QString::fromUtf8(program.readAllStandardError());
    QCOMPARE(program.exitCode(), exit_code);
    for (const QString &text : stdout_holds)
        QVERIFY2(out.contains(text), qPrintable(out));
    if (stdout_holds.isEmpty())
        QCOMPARE(out, QString());
    if (stderr_holds.isEmpty())
        QCOMPARE(err, QString());
    else
        QVERIFY2(err.contains(stderr_holds), qPrintable(err));
}

QTEST_GUILESS_MAIN(CommandLineTest)
#include "tst_command_line.moc"
