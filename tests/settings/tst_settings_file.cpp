/*
 * Feeds exact bytes to the settings readers and writers and compares the entries and bytes that
 * result. init() gives each data row a fresh directory with an empty config in it. There are two
 * readers for general settings: load_dialog_settings() keeps keys with empty values and returns
 * false on failure, while read_config() leaves those keys out and reports failure through its
 * error text. The skin colour has a reader and a writer of its own, with stricter matching and a
 * file of a single line. Failed writes must leave the old content and no temporary file.
 */
#include "core/settings/settings_file.h"

#include "test_files.h"
#include "tmpfs_mount.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <memory>

using namespace tessavo;
using Entries = QList<QPair<QString, QString>>;

// Readers and writers of the config/*.ini files, on real files in a
// temporary working directory.
class TestSettingsFile : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void readers_data();
    void readers();
    void missing_file();
    void invalid_utf8_data();
    void invalid_utf8();
    void unreadable_path();
    void skin_reader_data();
    void skin_reader();
    void rewrite_data();
    void rewrite();
    void writer_writes_map_as_held();
    void writer_failure_data();
    void writer_failure();
    void writers_on_full_disk_data();
    void writers_on_full_disk();
    void many_keys();
    void skin_writer_replaces_everything();
    void skin_writer_needs_config_dir();

private:
    // Relative, so it points into the scratch directory entered by init().
    static QString file() { return QStringLiteral("config/test.ini"); }

    std::unique_ptr<ScratchWorkingDir> work;
};

void TestSettingsFile::init()
{
    work = std::make_unique<ScratchWorkingDir>();
    QVERIFY(work->entered());
    // mkdir() fails for an existing directory, so this also confirms a clean start. The writers do
    // not create config themselves.
    QVERIFY(QDir().mkdir(QStringLiteral("config")));
}

void TestSettingsFile::cleanup()
{
    work.reset();
}

// The two expected lists differ just where the final value of a key is empty: the dialog keeps
// such a key, the conversion does not see it. Entries is a list, so the order of keys is compared
// as well.
void TestSettingsFile::readers_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<Entries>("dialog");
    QTest::addColumn<Entries>("conversion");

    const auto e = [](const char *k, const char *v) {
        return QPair<QString, QString>(QString::fromUtf8(k), QString::fromUtf8(v));
    };
    QTest::newRow("blanks around key and value")
        << QByteArray("  宽度 = 640  \n") << Entries {e("宽度", "640")}
        << Entries {e("宽度", "640")};
    // One reader for both: what the dialog shows unset is unset for the
    // conversion too, rather than an earlier line's value coming back.
    QTest::newRow("later empty value unsets")
        << QByteArray("音量=1.5\n音量=\n") << Entries {e("音量", "")} << Entries {};
    QTest::newRow("empty value alone")
        << QByteArray("crf=\n宽度=1\n") << Entries {e("crf", ""), e("宽度", "1")}
        << Entries {e("宽度", "1")};
    // A line is split at its first =; later ones belong to the value.
    QTest::newRow("value holds =")
        << QByteArray("a=b=c\n") << Entries {e("a", "b=c")} << Entries {e("a", "b=c")};
    QTest::newRow("CRLF line ends")
        << QByteArray("crf=30\r\n宽度=640\r\n") << Entries {e("crf", "30"), e("宽度", "640")}
        << Entries {e("crf", "30"), e("宽度", "640")};
    QTest::newRow("lone CR line ends")
        << QByteArray("crf=30\r宽度=640\r") << Entries {e("crf", "30"), e("宽度", "640")}
        << Entries {e("crf", "30"), e("宽度", "640")};
    // The second of two CRs, and the LF after a CRLF, each end an empty line, which is ignored.
    // The last line counts without a line end.
    QTest::newRow("mixed line ends, no final one")
        << QByteArray("a=1\r\rb=2\r\n\nc=3\nd=4")
        << Entries {e("a", "1"), e("b", "2"), e("c", "3"), e("d", "4")}
        << Entries {e("a", "1"), e("b", "2"), e("c", "3"), e("d", "4")};
    // The later value 40 is put where crf first stood, so 高度 stays second.
    QTest::newRow("repeated key keeps first position")
        << QByteArray("crf=30\n高度=2\ncrf=40\n") << Entries {e("crf", "40"), e("高度", "2")}
        << Entries {e("crf", "40"), e("高度", "2")};
    QTest::newRow("lines without = ignored")
        << QByteArray("[video]\n# crf 30\n\n   \nnothing here\nx=1\n") << Entries {e("x", "1")}
        << Entries {e("x", "1")};
    // U+3000 ideographic space, U+00A0 no-break space, U+2003 em space.
    QTest::newRow("Unicode white space trimmed")
        << QByteArray("\u3000宽度\t=\u00a0640\u2003\n") << Entries {e("宽度", "640")}
        << Entries {e("宽度", "640")};
    // The literal is split after the mark because a hex escape takes in as many hex digits as
    // follow: in "\xBFcrf" the c would become part of the number.
    QTest::newRow("leading byte-order mark skipped") << QByteArray(
        "\xEF\xBB\xBF"
        "crf=30\n") << Entries {e("crf", "30")} << Entries {e("crf", "30")};
    // QString::fromUtf8() would drop the U+FEFF of e()'s keys.
    const auto bom_key = [](const char *k, const char *v) {
        return QPair<QString, QString>(QChar(0xFEFF) + QString::fromUtf8(k), QString::fromUtf8(v));
    };
    // Two marks in a row: the first is skipped as the byte-order mark, the second is an ordinary
    // character and stays in the key. Only one is ever taken off the start.
    QTest::newRow("U+FEFF after the byte-order mark belongs to the key") << QByteArray(
        "\xEF\xBB\xBF\xEF\xBB\xBF"
        "k=1\n") << Entries {bom_key("k", "1")} << Entries {bom_key("k", "1")};
    QTest::newRow("U+FEFF starting a later key is kept")
        << QByteArray("a=1\n\xEF\xBB\xBF"
                      "b=2\n")
        << Entries {e("a", "1"), bom_key("b", "2")} << Entries {e("a", "1"), bom_key("b", "2")};
    QTest::newRow("empty file") << QByteArray() << Entries {} << Entries {};
}

void TestSettingsFile::readers()
{
    QFETCH(QByteArray, content);
    QFETCH(Entries, dialog);
    QFETCH(Entries, conversion);
    write_file(file(), content);

    SettingsMap map;
    QString error;
    QVERIFY(load_dialog_settings(file(), map, &error));
    QCOMPARE(map.entries(), dialog);
    QCOMPARE(read_config(file(), &error).entries(), conversion);
    // One check covers both readers, as neither may leave a text in error after a successful read.
    QVERIFY(error.isEmpty());
}

// A missing file is no error but means that nothing is set: the dialog reader returns true, and
// the entry put into the map beforehand stays.
void TestSettingsFile::missing_file()
{
    SettingsMap map;
    map.insert(QStringLiteral("crf"), QStringLiteral("30"));
    const SettingsMap before = map;
    QString error;
    QVERIFY(load_dialog_settings(file(), map, &error));
    QCOMPARE(map, before);
    QVERIFY(read_config(file(), &error).is_empty());
    QVERIFY(error.isEmpty());
    QCOMPARE(read_ui_color_config(file()), std::nullopt);
}

void TestSettingsFile::invalid_utf8_data()
{
    QTest::addColumn<QByteArray>("content");
    // Each file also holds readable lines, which must not be half-used.
    QTest::newRow("Latin-1 text") << QByteArray("ui_color=1, 2, 3\nname=caf\xE9\n");
    QTest::newRow("lone continuation byte") << QByteArray("ui_color=1, 2, 3\n\x80=1\n");
    // E5 AE are the first two bytes of a three-byte character.
    QTest::newRow("sequence cut off at end") << QByteArray("ui_color=1, 2, 3\nx=\xE5\xAE");
    // C0 BD would spell = in two bytes, which UTF-8 forbids. A lenient decoder could turn it into
    // a second = in the line.
    QTest::newRow("overlong encoding") << QByteArray("ui_color=1, 2, 3\nx=\xC0\xBD\n");
    // ED A0 80 would be U+D800, half of a surrogate pair and no character in itself.
    QTest::newRow("encoded surrogate") << QByteArray("ui_color=1, 2, 3\nx=\xED\xA0\x80\n");
}

void TestSettingsFile::invalid_utf8()
{
    QFETCH(QByteArray, content);
    write_file(file(), content);

    SettingsMap map;
    // Put in so that a reader that clears or partly fills the map before it fails is noticed.
    map.insert(QStringLiteral("kept"), QStringLiteral("yes"));
    const SettingsMap before = map;
    QString error;
    QVERIFY(!load_dialog_settings(file(), map, &error));
    QVERIFY(!error.isEmpty());
    QCOMPARE(map, before);

    // Cleared, so that the text checked next must come from read_config(), whose empty result
    // alone does not tell a failure from an empty file.
    error.clear();
    QVERIFY(read_config(file(), &error).is_empty());
    QVERIFY(!error.isEmpty());
    QCOMPARE(read_ui_color_config(file()), std::nullopt);
    QCOMPARE(read_file(file()), content);
}

void TestSettingsFile::unreadable_path()
{
    // A directory in place of the file exists but cannot be read, so it counts as a failure,
    // unlike a missing file.
    QVERIFY(QDir().mkdir(file()));
    SettingsMap map;
    QString error;
    QVERIFY(!load_dialog_settings(file(), map, &error));
    QVERIFY(!error.isEmpty());
    error.clear();
    QVERIFY(read_config(file(), &error).is_empty());
    QVERIFY(!error.isEmpty());
    QCOMPARE(read_ui_color_config(file()), std::nullopt);
}

// The skin reader has rules of its own: the trimmed line must begin with exactly ui_color=, and
// the first such line decides, while in the settings files the last value of a repeated key wins.
void TestSettingsFile::skin_reader_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("has_colour");
    QTest::addColumn<QString>("colour");

    QTest::newRow("plain line") << QByteArray("ui_color=212, 231, 246\n") << true
                                << QStringLiteral("212, 231, 246");
    QTest::newRow("line and value trimmed")
        << QByteArray("  ui_color=\t1, 2, 3\u3000\r\n") << true << QStringLiteral("1, 2, 3");
    QTest::newRow("after other lines, lone CR")
        << QByteArray("foo=bar\rui_color=9, 9, 9\r") << true << QStringLiteral("9, 9, 9");
    QTest::newRow("value holds =") << QByteArray("ui_color=a=b\n") << true << QStringLiteral("a=b");
    QTest::newRow("byte-order mark skipped") << QByteArray("\xEF\xBB\xBF"
                                                           "ui_color=1, 2, 3")
                                             << true << QStringLiteral("1, 2, 3");
    QTest::newRow("first match decides")
        << QByteArray("ui_color=1, 1, 1\nui_color=2, 2, 2\n") << true << QStringLiteral("1, 1, 1");
    // The search ends at the first match even if its value is empty; the usable second line is not
    // consulted.
    QTest::newRow("empty first match gives nothing")
        << QByteArray("ui_color=\nui_color=1, 2, 3\n") << false << QString();
    // The settings readers would accept this line and trim the key.
    QTest::newRow("blank before = is no skin line")
        << QByteArray("ui_color = 1, 2, 3\n") << false << QString();
    QTest::newRow("other case is no skin line")
        << QByteArray("UI_COLOR=1, 2, 3\n") << false << QString();
    QTest::newRow("no skin line") << QByteArray("color=1, 2, 3\n") << false << QString();
    QTest::newRow("empty file") << QByteArray() << false << QString();
}

void TestSettingsFile::skin_reader()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, has_colour);
    QFETCH(QString, colour);
    write_file(file(), content);

    // An empty optional means that no colour is set, so the result is dereferenced only where one
    // is expected.
    const std::optional<QString> result = read_ui_color_config(file());
    QCOMPARE(result.has_value(), has_colour);
    if (has_colour)
        QCOMPARE(*result, colour);
}

// Loading and saving brings a file to a plain form: key=value with LF line ends and each key once.
// Texts that carry no entry are lost on the way.
void TestSettingsFile::rewrite_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArray>("saved");

    QTest::newRow("blanks around = dropped")
        << QByteArray("crf=30\nfoo = bar\n宽度=640\n") << QByteArray("crf=30\nfoo=bar\n宽度=640\n");
    QTest::newRow("repeated key at first position")
        << QByteArray("crf=30\nfoo=1\ncrf=40\n") << QByteArray("crf=40\nfoo=1\n");
    // a= survives with its empty value, because the dialog reader keeps such keys.
    QTest::newRow("junk and empty lines dropped")
        << QByteArray("\n# note\n[x]\n  \na=\n") << QByteArray("a=\n");
    QTest::newRow("CR and CRLF become LF")
        << QByteArray("a=1\r\nb=2\rc=3") << QByteArray("a=1\nb=2\nc=3\n");
    QTest::newRow("byte-order mark not written back") << QByteArray("\xEF\xBB\xBF"
                                                                    "a=1\n")
                                                      << QByteArray("a=1\n");
    // The saved file must read back as the same map: a first key starting
    // with U+FEFF gets a byte-order mark in front of it.
    QTest::newRow("first key starting with U+FEFF") << QByteArray("\xEF\xBB\xBF\xEF\xBB\xBF"
                                                                  "k=1\nb=2\n")
                                                    << QByteArray("\xEF\xBB\xBF\xEF\xBB\xBF"
                                                                  "k=1\nb=2\n");
    QTest::newRow("later key starting with U+FEFF") << QByteArray("a=1\n\xEF\xBB\xBF"
                                                                  "b=2\n")
                                                    << QByteArray("a=1\n\xEF\xBB\xBF"
                                                                  "b=2\n");
}

void TestSettingsFile::rewrite()
{
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, saved);
    write_file(file(), content);

    SettingsMap map;
    QVERIFY(load_dialog_settings(file(), map));
    QString error;
    QVERIFY2(save_settings_file(file(), map, &error), qPrintable(error));
    QCOMPARE(read_file(file()), saved);
    // A fresh map, so the comparison covers what the file alone gives back, order included.
    SettingsMap reread;
    QVERIFY(load_dialog_settings(file(), reread));
    QCOMPARE(reread.entries(), map.entries());
}

void TestSettingsFile::writer_writes_map_as_held()
{
    write_file(file(), "old=1\nmuch more old text\n");
    SettingsMap map;
    map.insert(QStringLiteral("视频编码"), QStringLiteral("libx264"));
    // The writer neither trims nor rejects: the blanks go into the file as held, although reading
    // them back would trim them.
    map.insert(QStringLiteral(" key "), QStringLiteral(" spaced "));
    // Inserting a key again changes its value but not its place, so it is still written first. A
    // null QString is written as an empty value.
    map.insert(QStringLiteral("视频编码"), QString());
    QVERIFY(save_settings_file(file(), map));
    QCOMPARE(read_file(file()), QByteArray("视频编码=\n key = spaced \n"));
    QCOMPARE(QDir(QStringLiteral("config")).entryList(QDir::Files | QDir::Hidden),
        QStringList {QStringLiteral("test.ini")});
}

void TestSettingsFile::writer_failure_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("setup");

    QTest::newRow("target is a directory")
        << QStringLiteral("config/dir.ini") << QStringLiteral("dir");
    QTest::newRow("parent directory missing")
        << QStringLiteral("missing/test.ini") << QStringLiteral("none");
    // The file may exist, but no temporary file fits beside it.
    QTest::newRow("no room for the temporary name")
        << QStringLiteral("config/") + QString(255, u'n') << QStringLiteral("file");
}

// Both writers get the same path, as update_ui_color() takes one in place of its usual file. Each
// must return false and describe the failure.
void TestSettingsFile::writer_failure()
{
    QFETCH(QString, path);
    QFETCH(QString, setup);
    const QByteArray old_content("crf=30\n");
    if (setup == u"dir")
        QVERIFY(QDir().mkdir(path));
    else if (setup == u"file")
        write_file(path, old_content);

    SettingsMap map;
    map.insert(QStringLiteral("crf"), QStringLiteral("40"));
    QString error;
    QVERIFY(!save_settings_file(path, map, &error));
    QVERIFY(!error.isEmpty());
    error.clear();
    QVERIFY(!update_ui_color(QStringLiteral("1, 2, 3"), &error, path));
    QVERIFY(!error.isEmpty());

    if (setup == u"dir")
        QVERIFY(QFileInfo(path).isDir());
    else if (setup == u"file")
        QCOMPARE(read_file(path), old_content);
    else
        QVERIFY(!QFileInfo::exists(QFileInfo(path).path()));
    // The directory setup counts as zero, because only files are listed, hidden ones included. A
    // higher number would mean a leftover temporary file.
    QCOMPARE(QDir(QStringLiteral("config")).entryList(QDir::Files | QDir::Hidden).size(),
        setup == u"file" ? 1 : 0);
}

void TestSettingsFile::writers_on_full_disk_data()
{
    QTest::addColumn<int>("value_size");
    // Small saves fit QSaveFile's buffer, so only its final flush fails.
    QTest::newRow("small save") << 10;
    // 40,000 characters do not fit the buffer, so data is already sent to the full disk before the
    // final flush.
    QTest::newRow("save larger than the write buffer") << 40000;
}

void TestSettingsFile::writers_on_full_disk()
{
    QFETCH(int, value_size);
    // Mounted before the files are written, since a mount hides what config held until then. As a
    // local it is released when the test returns, before cleanup() deletes the directory around
    // it.
    const TmpfsMount disk(QStringLiteral("config"));
    if (!disk.mounted())
        QSKIP(qPrintable(disk.skip_reason()));
    const QByteArray old_settings("crf=30\n宽度=640\n");
    const QByteArray old_skin("ui_color=1, 2, 3\n");
    write_file(file(), old_settings);
    write_file(ui_color_file_path(), old_skin);
    // Last, because the two old files need room themselves.
    QVERIFY(disk.fill());

    SettingsMap map;
    map.insert(QStringLiteral("crf"), QString(value_size, u'4'));
    QString error;
    QVERIFY(!save_settings_file(file(), map, &error));
    // The system's own reason has to reach the caller, not just a general failure text.
    QVERIFY2(error.contains(QStringLiteral("space")), qPrintable(error));
    error.clear();
    QVERIFY(!update_ui_color(QString(value_size, u'9'), &error));
    QVERIFY2(!error.isEmpty(), "the failure is not described");

    QCOMPARE(read_file(file()), old_settings);
    QCOMPARE(read_file(ui_color_file_path()), old_skin);
    // No temporary file is left behind.
    QCOMPARE(QDir(QStringLiteral("config")).entryList(QDir::Files),
        QStringList({QStringLiteral("test.ini"), QStringLiteral("ui_color.ini")}));
}

void TestSettingsFile::many_keys()
{
    // Thousands of keys, repeated ones among them, read in file order.
    QByteArray content;
    // i runs to 19999 but the keys start over at 15000, so k0 to k4999 occur twice. k0 is 0 and
    // then 15000, k4999 ends as 19999, and k14999 is set once.
    for (int i = 0; i < 20000; ++i)
        content += "k" + QByteArray::number(i % 15000) + '=' + QByteArray::number(i) + '\n';
    write_file(file(), content);
    SettingsMap map;
    QVERIFY(load_dialog_settings(file(), map));
    QCOMPARE(map.size(), 15000);
    // The additional brackets keep the commas inside QPair<...> from being read as separators of
    // macro arguments.
    QCOMPARE(map.entries().at(0),
        (QPair<QString, QString>(QStringLiteral("k0"), QStringLiteral("15000"))));
    QCOMPARE(map.value(QStringLiteral("k14999")), QStringLiteral("14999"));
    QCOMPARE(map.value(QStringLiteral("k4999")), QStringLiteral("19999"));
    // The repeated keys did not move to the end: the last place still belongs to k14999.
    QCOMPARE(map.entries().at(14999).first, QStringLiteral("k14999"));
}

// other=1 is lost: the skin writer replaces the whole file with its one line, while a save from
// the dialog carries unknown keys over.
void TestSettingsFile::skin_writer_replaces_everything()
{
    write_file(ui_color_file_path(), "ui_color=1, 1, 1\nother=1\n");
    QString error;
    QVERIFY2(update_ui_color(QStringLiteral("212, 231, 246"), &error), qPrintable(error));
    QCOMPARE(read_file(ui_color_file_path()), QByteArray("ui_color=212, 231, 246\n"));
    QCOMPARE(read_ui_color_config(), QStringLiteral("212, 231, 246"));
}

void TestSettingsFile::skin_writer_needs_config_dir()
{
    // Removes the directory made by init(). The writer must then fail without creating it again,
    // which the last check confirms.
    QVERIFY(QDir(QStringLiteral("config")).removeRecursively());
    QString error;
    QVERIFY(!update_ui_color(QStringLiteral("212, 231, 246"), &error));
    QVERIFY(!error.isEmpty());
    QVERIFY(!QFileInfo::exists(config_dir()));
}

// Runs with a QCoreApplication, so these tests need no display.
QTEST_GUILESS_MAIN(TestSettingsFile)
#include "tst_settings_file.moc"
