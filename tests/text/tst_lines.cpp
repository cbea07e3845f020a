/*
 * These Qt tests check two ways of breaking text into lines: split_lines on a whole text, and
 * LineBuffer on text that arrives in pieces. The table-driven tests compare against expected rows,
 * and one test compares the buffer with itself under different cuttings of the same text. Buffer
 * runs mostly go through feed_pieces, which reduces a run to plain strings and a flag that
 * QCOMPARE can check. The last test drives a buffer by hand, because it has to clear it between
 * feeds.
 */
#include "core/text/lines.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace tessavo {

namespace {

// A line the buffer reported as cut carries this mark in the tables.
const QString cut_mark = QStringLiteral(" [cut]");

// Holds the outcome of one run in strings of its own, so it stays valid after the buffer is gone.
struct Fed
{
    QStringList lines;
    QString partial;
    bool partial_cut = false;
};

// Builds a new buffer for each call, so no unfinished line leaks from one run into the next.
Fed feed_pieces(const QStringList &pieces, qsizetype max_length)
{
    LineBuffer buffer(max_length);
    Fed fed;
    for (const QString &piece : pieces) {
        buffer.feed(piece, [&fed](QStringView line, bool cut) {
            // The cut flag is folded into the string, so comparing the lists checks text and flag
            // together. The view is copied because it has to outlive the callback.
            fed.lines.append(line.toString() + (cut ? cut_mark : QString()));
        });
    }
    // Read only after the last piece, when what remains is the text after the final break.
    fed.partial = buffer.partial().toString();
    fed.partial_cut = buffer.partial_cut();
    return fed;
}

// The views do not own their characters, so the text they came from must still be alive here.
QStringList to_strings(const QList<QStringView> &views)
{
    QStringList strings;
    for (const QStringView view : views)
        strings.append(view.toString());
    return strings;
}

} // namespace

// Qt Test runs the private slots and pairs each test with its table by the _data suffix, so both
// names must change together.
class TestLines : public QObject
{
    Q_OBJECT

private slots:
    void split_lines_of_a_text_data();
    void split_lines_of_a_text();
    void buffer_joins_pieces_data();
    void buffer_joins_pieces();
    void buffer_lines_do_not_depend_on_the_pieces();
    void clear_forgets_the_partial_line();
};

void TestLines::split_lines_of_a_text_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("lines");

    QTest::newRow("LF") << "a\nb\n" << QStringList {u"a"_s, u"b"_s};
    QTest::newRow("CR LF is one break") << "a\r\nb\r\n" << QStringList {u"a"_s, u"b"_s};
    QTest::newRow("lone CR") << "a\rb\r" << QStringList {u"a"_s, u"b"_s};
    QTest::newRow("no final break") << "a\nb" << QStringList {u"a"_s, u"b"_s};
    // After "a" ends at the first LF, the second LF, the CR LF and the lone CR each close one
    // empty line, which gives three.
    QTest::newRow("empty lines kept")
        << "a\n\n\r\n\rb" << QStringList {u"a"_s, u""_s, u""_s, u""_s, u"b"_s};
    QTest::newRow("LF CR is two breaks") << "a\n\rb" << QStringList {u"a"_s, u""_s, u"b"_s};
    // The first CR ends "a"; the second pairs with the LF and ends one empty line, not two.
    QTest::newRow("CR CR LF") << "a\r\r\nb" << QStringList {u"a"_s, u""_s, u"b"_s};
    QTest::newRow("empty text") << "" << QStringList {};
    QTest::newRow("only a break") << "\r\n" << QStringList {u""_s};
    QTest::newRow("blank last line kept") << "a\n " << QStringList {u"a"_s, u" "_s};
    // The search looks in windows of 512 characters.
    QTest::newRow("breaks far apart")
        << QString(
               QString(600, u'x') + u'\r' + QString(1000, u'y') + u"\r\n"_s + QString(513, u'z'))
        << QStringList {QString(600, u'x'), QString(1000, u'y'), QString(513, u'z')};
    // The CR sits at index 702, well past the first window, while the LF is at index 1.
    QTest::newRow("LF early, CR late") << QString(u"a\n"_s + QString(700, u'b') + u'\r')
                                       << QStringList {u"a"_s, QString(700, u'b')};
    QTest::newRow("Chinese text") << QStringLiteral("视频\r\n音频")
                                  << QStringList {u"视频"_s, u"音频"_s};
}

void TestLines::split_lines_of_a_text()
{
    QFETCH(QString, text);
    QFETCH(QStringList, lines);
    QCOMPARE(to_strings(split_lines(text)), lines);
}

void TestLines::buffer_joins_pieces_data()
{
    QTest::addColumn<QStringList>("pieces");
    QTest::addColumn<qsizetype>("max_length");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("partial");
    QTest::addColumn<bool>("partial_cut");

    // Streamed values must have exactly the column's type, hence this typed constant and
    // qsizetype(3) below instead of a plain 3.
    const qsizetype unlimited = LineBuffer::unlimited;
    QTest::newRow("line straddles pieces") << QStringList {u"ab"_s, u"c\nd"_s, u"e"_s} << unlimited
                                           << QStringList {u"abc"_s} << "de" << false;
    QTest::newRow("line over three pieces") << QStringList {u"a"_s, u"b"_s, u"c\n"_s} << unlimited
                                            << QStringList {u"abc"_s} << "" << false;
    QTest::newRow("pieces end in breaks") << QStringList {u"a\n"_s, u"b\r"_s} << unlimited
                                          << QStringList {u"a"_s, u"b"_s} << "" << false;
    QTest::newRow("progress lines end in CR")
        << QStringList {u"frame=1\rframe=2\r"_s, u"frame=3"_s} << unlimited
        << QStringList {u"frame=1"_s, u"frame=2"_s} << "frame=3" << false;
    QTest::newRow("CR LF in one piece") << QStringList {u"a\r\nb\r\n"_s} << unlimited
                                        << QStringList {u"a"_s, u"b"_s} << "" << false;
    // The CR already ended "a" in the first piece, so the LF that opens the second piece ends an
    // empty line.
    QTest::newRow("CR LF split between pieces")
        << QStringList {u"a\r"_s, u"\nb\n"_s} << unlimited << QStringList {u"a"_s, u""_s, u"b"_s}
        << "" << false;
    QTest::newRow("empty lines kept")
        << QStringList {u"\n"_s, u"\n"_s} << unlimited << QStringList {u""_s, u""_s} << "" << false;
    QTest::newRow("empty pieces") << QStringList {u""_s, u"a\n"_s, u""_s} << unlimited
                                  << QStringList {u"a"_s} << "" << false;
    // The limit drops "def" but not the break, and the next line, "g", starts unmarked.
    QTest::newRow("head of a long line")
        << QStringList {u"abcdef\ng\n"_s} << qsizetype(3)
        << QStringList {u"abc"_s + cut_mark, u"g"_s} << "" << false;
    // The limit counts across pieces: "ab" takes "c" from the second piece, then "d" and "ef" are
    // dropped. The break resets the flag, so the partial "g" is not cut.
    QTest::newRow("long line over pieces")
        << QStringList {u"ab"_s, u"cd"_s, u"ef\ng"_s} << qsizetype(3)
        << QStringList {u"abc"_s + cut_mark} << "g" << false;
    QTest::newRow("exactly the limit is whole")
        << QStringList {u"abc\n"_s, u"ab"_s, u"c\n"_s} << qsizetype(3)
        << QStringList {u"abc"_s, u"abc"_s} << "" << false;
    // With no break there is no line to report, so the cut shows only in partial_cut.
    QTest::newRow("unfinished line capped")
        << QStringList {u"ab"_s, u"cdef"_s} << qsizetype(3) << QStringList {} << "abc" << true;
}

void TestLines::buffer_joins_pieces()
{
    QFETCH(QStringList, pieces);
    QFETCH(qsizetype, max_length);
    QFETCH(QStringList, lines);
    QFETCH(QString, partial);
    QFETCH(bool, partial_cut);

    const Fed fed = feed_pieces(pieces, max_length);
    QCOMPARE(fed.lines, lines);
    QCOMPARE(fed.partial, partial);
    QCOMPARE(fed.partial_cut, partial_cut);
}

// Where a child process's reads are cut must not change its lines, as long
// as no cut falls inside a CR LF.
void TestLines::buffer_lines_do_not_depend_on_the_pieces()
{
    // Mixes all three kinds of break, an empty line and an unfinished tail. With a limit of 6,
    // "second line" and "fourth is long" are cut as well.
    const QString text = QStringLiteral("first\rsecond line\n\nfourth is long\r\nfifth\rtail");
    for (const qsizetype max_length : {LineBuffer::unlimited, qsizetype(6)}) {
        const Fed whole = feed_pieces({text}, max_length);
        QCOMPARE(whole.lines.size(), 5);
        QStringList chars;
        for (const QChar c : text)
            chars.append(QString(c));
        // One character at a time: every cut but the one inside CR LF, which
        // gives one more, empty, line.
        Fed by_chars = feed_pieces(chars, max_length);
        // QCOMPARE leaves the test on failure, so a short list never reaches the at(4) below.
        QCOMPARE(by_chars.lines.size(), whole.lines.size() + 1);
        // Index 4 follows "fourth is long", whose CR and LF arrived as separate pieces.
        QVERIFY(by_chars.lines.at(4).isEmpty());
        by_chars.lines.removeAt(4);
        QCOMPARE(by_chars.lines, whole.lines);
        QCOMPARE(by_chars.partial, whole.partial);
        // Both ends are included, so an empty first piece and an empty second piece are tried too.
        for (qsizetype at = 0; at <= text.size(); ++at) {
            // The bounds are tested before each at() call, since at - 1 and at can fall outside
            // the text.
            if (at > 0 && text.at(at - 1) == u'\r' && at < text.size() && text.at(at) == u'\n')
                continue;
            const Fed two = feed_pieces({text.first(at), text.sliced(at)}, max_length);
            QCOMPARE(two.lines, whole.lines);
            QCOMPARE(two.partial, whole.partial);
            QCOMPARE(two.partial_cut, whole.partial_cut);
        }
    }
}

void TestLines::clear_forgets_the_partial_line()
{
    LineBuffer buffer(3);
    QStringList lines;
    const auto collect = [&lines](QStringView line, bool cut) {
        lines.append(line.toString() + (cut ? cut_mark : QString()));
    };
    // Leaves "abc" as a cut partial line, so clear has both text and a flag to reset.
    buffer.feed(u"abcdef", collect);
    QVERIFY(buffer.partial_cut());
    buffer.clear();
    QVERIFY(buffer.partial().isEmpty());
    QVERIFY(!buffer.partial_cut());
    buffer.feed(u"xy\n", collect);
    // Leftover text would show up before "xy", and a leftover flag would add the cut mark.
    QCOMPARE(lines, QStringList {u"xy"_s});
}

} // namespace tessavo

// Runs without a GUI application, so no display is needed. The moc include after it is required
// because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(tessavo::TestLines)
#include "tst_lines.moc"
