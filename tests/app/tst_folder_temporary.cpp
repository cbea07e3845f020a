/*
 * Publishes files into real folders in three ways: write_new_file in one call, StagedOutput
 * through reserve, write and publish, and FolderTemporary through create, write, finish and
 * publish_new. Bytes go to a hidden temporary first and get their final name last, so the tests
 * check both the final names and what else the folder holds. Whether a file already there is
 * replaced depends on its status-change time against a batch start, which the tests move by a
 * second. A child killed by a signal and a filled tmpfs cover writers that never get to publish.
 */
#include "core/app/folder_temporary.h"
#include "core/conversion/staged_output.h"

#include "test_files.h"
#include "tmpfs_mount.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tessavo {

namespace {

// Everything in the folder, hidden files included, sorted.
QStringList entries(const QString &folder)
{
    // Without QDir::Hidden a leftover temporary, whose name starts with a dot, would not be listed
    // and the folder checks would pass wrongly. QDir::Files keeps "." and ".." out.
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

timespec status_change_of(const QString &path)
{
    // Zeroed first, so a path that stat cannot read gives the epoch instead of an indeterminate
    // time.
    struct stat info = {};
    ::stat(QFile::encodeName(path).constData(), &info);
    // User code cannot set this time on a file, so the tests shift the batch start around it
    // instead.
    return info.st_ctim;
}

timespec shifted(timespec t, int seconds)
{
    // Only whole seconds move, in either direction, so tv_nsec stays in range and needs no carry.
    t.tv_sec += seconds;
    return t;
}

// A temporary with bytes in it, ready to publish.
bool written(FolderTemporary &temporary, const QString &folder, const QByteArray &bytes)
{
    // The chain stops at the first step that fails, so device() is used only after create
    // succeeded. A short write counts as a failure too.
    return temporary.create(folder, QStringLiteral("png"))
        && temporary.device()->write(bytes) == bytes.size() && temporary.finish();
}

} // namespace

/// Results written under a hidden name and published without replacing
/// what must stay, on real folders; a killed writer and a full disk too.
class TestFolderTemporary : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void publishes_under_a_free_name_data();
    void publishes_under_a_free_name();
    void replaces_only_what_is_older_data();
    void replaces_only_what_is_older();
    void two_writers_of_one_name_both_stay();
    void killed_writer_leaves_only_a_stale_temporary();
    void full_disk_leaves_nothing();

private:
    std::unique_ptr<QTemporaryDir> dir;
};

void TestFolderTemporary::init()
{
    // Runs before every data row. The previous folder is deleted with its contents by the
    // assignment, so a name such as e0.png is free again in the next row.
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
}

void TestFolderTemporary::publishes_under_a_free_name_data()
{
    QTest::addColumn<QStringList>("taken");
    QTest::addColumn<QString>("wanted");
    QTest::addColumn<QString>("published");
    QTest::newRow("free") << QStringList() << QStringLiteral("e0.png") << QStringLiteral("e0.png");
    QTest::newRow("taken") << QStringList {QStringLiteral("e0.png")} << QStringLiteral("e0.png")
                           << QStringLiteral("e0 (2).png");
    // Numbering starts at 2 and moves past taken names: with e0.png and e0 (2).png there, the
    // result is e0 (3).png.
    QTest::newRow("two taken") << QStringList {QStringLiteral("e0.png"),
        QStringLiteral("e0 (2).png")}
                               << QStringLiteral("e0.png") << QStringLiteral("e0 (3).png");
    // The number goes before the last suffix only, giving a.b (2).jpg and not a (2).b.jpg. This
    // file is written with zero bytes, so a name counts as taken whatever the size.
    QTest::newRow("an empty file holds the name too")
        << QStringList {QStringLiteral("a.b.jpg")} << QStringLiteral("a.b.jpg")
        << QStringLiteral("a.b (2).jpg");
    QTest::newRow("no extension") << QStringList {QStringLiteral("notes")}
                                  << QStringLiteral("notes") << QStringLiteral("notes (2)");
    // A dot at the very start begins no extension, so the number goes at the end of the whole
    // name.
    QTest::newRow("leading dot") << QStringList {QStringLiteral(".hidden")}
                                 << QStringLiteral(".hidden") << QStringLiteral(".hidden (2)");
}

void TestFolderTemporary::publishes_under_a_free_name()
{
    QFETCH(QStringList, taken);
    QFETCH(QString, wanted);
    QFETCH(QString, published);
    // Each file holds its own name as content, a.b.jpg excepted, so an overwritten or swapped file
    // shows up below.
    for (const QString &name : taken)
        write_file(dir->filePath(name), name == QStringLiteral("a.b.jpg") ? "" : name.toUtf8());

    QString where;
    QString error;
    QVERIFY2(write_new_file(dir->filePath(wanted), "new", &where, &error), qPrintable(error));
    QCOMPARE(where, dir->filePath(published));
    QCOMPARE(read_file(where), QByteArray("new"));
    for (const QString &name : taken) // nothing replaced
        QCOMPARE(read_file(dir->filePath(name)),
            name == QStringLiteral("a.b.jpg") ? QByteArray() : name.toUtf8());
    // Sorted to match entries(): a space sorts before a dot, so "e0 (2).png" comes ahead of
    // "e0.png".
    QStringList expected = taken + QStringList {published};
    expected.sort();
    QCOMPARE(entries(dir->path()), expected); // no temporary left
}

void TestFolderTemporary::replaces_only_what_is_older_data()
{
    QTest::addColumn<int>("file_age"); // seconds the file there is older than the batch
    QTest::addColumn<QString>("published");
    // What clip.mkv holds after publishing: the new bytes if it was replaced, the old ones if the
    // result went to clip (2).mkv.
    QTest::addColumn<QByteArray>("clip");
    QTest::newRow("an earlier batch's result is replaced")
        << 1 << QStringLiteral("clip.mkv") << QByteArray("new");
    QTest::newRow("one that appeared since stays")
        << -1 << QStringLiteral("clip (2).mkv") << QByteArray("there");
}

void TestFolderTemporary::replaces_only_what_is_older()
{
    QFETCH(int, file_age);
    QFETCH(QString, published);
    QFETCH(QByteArray, clip);
    const QString final_path = dir->filePath(QStringLiteral("clip.mkv"));
    write_file(final_path, "there");
    // If the file changed at second 100, an age of 1 puts the start at 101, so the file is older
    // and gives way. An age of -1 puts it at 99, so the file counts as newer and stays.
    const timespec batch_start = shifted(status_change_of(final_path), file_age);

    StagedOutput output;
    QVERIFY(output.reserve(final_path));
    QVERIFY(QFileInfo(output.temporary_path()).fileName().startsWith(QStringLiteral(".tessavo-")));
    // The final extension is kept because a tool such as ffmpeg picks the container from the
    // output's name.
    QVERIFY(output.temporary_path().endsWith(QStringLiteral(".mkv")));
    write_file(output.temporary_path(), "new");
    QString where;
    QVERIFY(output.publish(batch_start, &where));
    QCOMPARE(where, dir->filePath(published));
    QCOMPARE(read_file(final_path), clip);
    QCOMPARE(read_file(where), QByteArray("new"));
    // One file after a replacement, two after stepping aside; a temporary left by publish would
    // make it one more.
    QCOMPARE(entries(dir->path()).size(), published == QStringLiteral("clip.mkv") ? 1 : 2);
}

// Two batches (or two programs) converting into one folder at once: the
// later result never replaces the earlier one.
void TestFolderTemporary::two_writers_of_one_name_both_stay()
{
    const QString final_path = dir->filePath(QStringLiteral("clip.mkv"));
    // A start one second ago makes the file published first count as newer than the batch. With a
    // start after that publish, the second writer would be allowed to replace it.
    const timespec batch_start = shifted(file_clock_now(), -1);
    StagedOutput first;
    StagedOutput second;
    // Both reserve before either publishes, so both aim at clip.mkv and the clash can be settled
    // only in publish.
    QVERIFY(first.reserve(final_path));
    QVERIFY(second.reserve(final_path));
    QVERIFY(first.temporary_path() != second.temporary_path());
    write_file(first.temporary_path(), "first");
    write_file(second.temporary_path(), "second");
    QString first_name;
    QString second_name;
    QVERIFY(first.publish(batch_start, &first_name));
    QVERIFY(second.publish(batch_start, &second_name));
    QCOMPARE(first_name, final_path);
    QCOMPARE(second_name, dir->filePath(QStringLiteral("clip (2).mkv")));
    QCOMPARE(read_file(first_name), QByteArray("first"));
    QCOMPARE(read_file(second_name), QByteArray("second"));
    QCOMPARE(entries(dir->path()),
        (QStringList {QStringLiteral("clip (2).mkv"), QStringLiteral("clip.mkv")}));
}

// A writer killed mid-file leaves no file under any final name, only its
// hidden temporary, which the next cleanup removes; a temporary still being
// written by a live writer stays.
void TestFolderTemporary::killed_writer_leaves_only_a_stale_temporary()
{
    FolderTemporary live;
    QVERIFY(written(live, dir->path(), "live"));

    // The child gets copies of live and dir. It must end by SIGKILL, which runs no destructors; a
    // normal return would let its copy of the QTemporaryDir delete the parent's folder.
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    // No QVERIFY in this branch: a failed one returns from the function, and the child would carry
    // on as a second test runner.
    if (child == 0) {
        FolderTemporary dying;
        if (dying.create(dir->path(), QStringLiteral("png")))
            dying.device()->write("half a photo");
        dying.finish();
        ::raise(SIGKILL);
        ::_exit(1);
    }
    int status = 0;
    // Waiting makes sure the writer is dead and reaped before the folder is examined and cleaned.
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    const QStringList left = entries(dir->path());
    QCOMPARE(left.size(), 2);
    for (const QString &name : left)
        QVERIFY2(name.startsWith(QStringLiteral(".tessavo-")), qPrintable(name));

    // Both temporaries are new and share the prefix, so neither age nor name alone tells them
    // apart; what differs is whether the writer still runs.
    remove_stale_temporaries(dir->path());
    QCOMPARE(entries(dir->path()), QStringList {QFileInfo(live.path()).fileName()});
    QString where;
    QVERIFY(live.publish_new(dir->filePath(QStringLiteral("e0.png")), &where));
    QCOMPARE(entries(dir->path()), QStringList {QStringLiteral("e0.png")});
    QCOMPARE(read_file(where), QByteArray("live"));
}

void TestFolderTemporary::full_disk_leaves_nothing()
{
    const TmpfsMount disk(dir->filePath(QStringLiteral("disk")));
    // A machine that does not allow the mount skips the test instead of failing it.
    if (!disk.mounted())
        QSKIP(qPrintable(disk.skip_reason()));
    const QString folder = dir->filePath(QStringLiteral("disk"));
    // Small enough to sit in a buffer until the end: only the last flush fails.
    for (const qsizetype size : {qsizetype(100), qsizetype(200 * 1024)}) {
        // Each round fills the disk again, because the end of the loop removes .filler to free the
        // space.
        QVERIFY(disk.fill());
        QString where;
        QString error;
        QVERIFY(!write_new_file(
            folder + QStringLiteral("/photo.jpg"), QByteArray(size, 'x'), &where, &error));
        QVERIFY2(error.contains(QStringLiteral("space")), qPrintable(error));
        // Neither photo.jpg nor a hidden temporary may remain, even though the write failed
        // partway.
        QCOMPARE(entries(folder), QStringList {QStringLiteral(".filler")});
        QFile::remove(folder + QStringLiteral("/.filler"));
    }
}

} // namespace tessavo

QTEST_GUILESS_MAIN(tessavo::TestFolderTemporary)
#include "tst_folder_temporary.moc"
