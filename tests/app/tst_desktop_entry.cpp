#include "core/conversion/conversion_kind.h"

#include "test_files.h"

#include <QHash>
#include <QMimeDatabase>
#include <QSet>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

QString entry_value(const QByteArray &entry, const QString &key)
{
    for (const QString &line : QString::fromUtf8(entry).split(u'\n')) {
        if (line.startsWith(key + u'='))
            return line.mid(key.size() + 1);
    }
    return {};
}

// The MIME types the shared database gives a name with this extension; a
// Qt translation source (.ts) is no video, whatever its name shares.
QSet<QString> types_of_extension(const QMimeDatabase &database, const QString &extension)
{
    QSet<QString> types;
    for (const QMimeType &type : database.mimeTypesForFileName(u"file."_s + extension)) {
        if (!type.name().startsWith(u"text/"_s))
            types.insert(type.name());
    }
    return types;
}

// Names newer shared-mime-info releases give to extensions the pages take,
// which older databases do not know. The entry lists them beside the older
// names (kept by newer releases as aliases), so every release offers Tessavo.
const QHash<QString, QString> names_of_newer_databases {
    {u"video/vnd.avi"_s, u"avi"_s}, {u"audio/vnd.wave"_s, u"wav"_s}, {u"audio/x-tak"_s, u"tak"_s}};

} // namespace

// The desktop entry offers Tessavo for exactly the files its pages take, so a
// file manager's "打开方式" lists it for them and hands them over as arguments.
class DesktopEntryTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void passes_the_chosen_files();
    void mime_types_match_the_pages_data();
    void mime_types_match_the_pages();
    void lists_only_types_of_accepted_files();

private:
    QByteArray entry;
    QSet<QString> listed;
};

void DesktopEntryTest::initTestCase()
{
    entry = read_file(QStringLiteral(TESSAVO_DESKTOP_ENTRY));
    QVERIFY(entry.startsWith("[Desktop Entry]\n"));
    const QStringList types = entry_value(entry, u"MimeType"_s).split(u';', Qt::SkipEmptyParts);
    listed = QSet<QString>(types.begin(), types.end());
    QCOMPARE(listed.size(), types.size());
}

void DesktopEntryTest::passes_the_chosen_files()
{
    QCOMPARE(entry_value(entry, u"Exec"_s), u"tessavo %F"_s);
}

void DesktopEntryTest::mime_types_match_the_pages_data()
{
    QTest::addColumn<QString>("extension");
    const QMimeDatabase database;
    for (const tessavo::ConversionKind *kind :
        {&tessavo::video_kind(), &tessavo::audio_kind(), &tessavo::image_kind()}) {
        // Extensions the shared MIME database has no type for (nut, thp,
        // ...) can't be named in the entry; a file manager opens them by hand.
        for (const QString &extension : kind->extensions) {
            if (!types_of_extension(database, extension).isEmpty())
                QTest::newRow(qPrintable(kind->file_label + u" ."_s + extension)) << extension;
        }
    }
}

void DesktopEntryTest::mime_types_match_the_pages()
{
    QFETCH(QString, extension);
    const QSet<QString> types = types_of_extension(QMimeDatabase(), extension);
    QVERIFY2(types.intersects(listed),
        qPrintable(u"none of "_s + QStringList(types.begin(), types.end()).join(u", "_s)
            + u" is in MimeType"_s));
}

void DesktopEntryTest::lists_only_types_of_accepted_files()
{
    const QMimeDatabase database;
    QSet<QString> accepted;
    QSet<QString> extensions;
    for (const tessavo::ConversionKind *kind :
        {&tessavo::video_kind(), &tessavo::audio_kind(), &tessavo::image_kind()}) {
        for (const QString &extension : kind->extensions) {
            accepted.unite(types_of_extension(database, extension));
            extensions.insert(extension);
        }
    }
    QSet<QString> extra;
    for (const QString &name : listed) {
        // An alias counts as the type it names.
        const QMimeType type = database.mimeTypeForName(name);
        if (type.isValid() ? accepted.contains(type.name())
                           : extensions.contains(names_of_newer_databases.value(name)))
            continue;
        extra.insert(name);
    }
    QVERIFY2(extra.isEmpty(), qPrintable(QStringList(extra.begin(), extra.end()).join(u", "_s)));
}

QTEST_GUILESS_MAIN(DesktopEntryTest)
#include "tst_desktop_entry.moc"
