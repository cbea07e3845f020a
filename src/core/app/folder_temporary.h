#pragma once

#include <QByteArray>
#include <QString>

#include <ctime>
#include <memory>

class QFile;
class QIODevice;

namespace tessavo {

// A result written under a hidden temporary name (".tessavo-XXXXXX.ext") in
// the folder of its final name, so that no half-written file ever carries
// that name, then published there in one step. The temporary file is locked
// for as long as this object holds it: when the program is killed the lock
// goes with it, and remove_stale_temporaries() can tell such a leftover from
// a file another running program is still writing.
class FolderTemporary
{
public:
    FolderTemporary();
    // Removes a temporary file that was not published.
    ~FolderTemporary();
    FolderTemporary(const FolderTemporary &) = delete;
    FolderTemporary &operator=(const FolderTemporary &) = delete;

    // Makes the empty temporary file in folder, with the given extension
    // (none when empty) and the mode a new file gets. False, with a reason,
    // when the folder takes no new file.
    bool create(const QString &folder, const QString &suffix, QString *error = nullptr);

    const QString &path() const { return temporary_path; }
    // The file, open for writing, for a writer in this program.
    QIODevice *device() const;

    // Checks that everything written reached the disk (an earlier write
    // error, the flush, fsync): a full disk fails here.
    bool finish(QString *error = nullptr);

    // Publishes under the first name of numbered_path(wanted, 1, 2, ...) that
    // is free, never replacing a file, and says which in *published.
    bool publish_new(const QString &wanted, QString *published, QString *error = nullptr);
    // Publishes as final_path, replacing a file of that name, but only one
    // whose status last changed before `since`: a file that appeared since
    // then is kept and the result takes the next free numbered name instead.
    bool publish_replacing_older(const QString &final_path, const timespec &since,
        QString *published, QString *error = nullptr);

    // Removes the temporary file; no final name is touched.
    void discard();

private:
    bool publish(const QString &wanted, int first_number, QString *published, QString *error);
    void release();

    std::unique_ptr<QFile> file;
    QString temporary_path;
};

// Where the extension of a file name starts, or -1; dots that begin the name
// don't count.
qsizetype extension_dot(const QString &name);

// The n-th choice of name for a wanted path: the path itself for n = 1, then
// "name (2).ext", "name (3).ext" and so on (dots that begin a name are not
// an extension).
QString numbered_path(const QString &wanted, int n);

// Removes the hidden temporaries in folder that no running program holds:
// what a killed program left behind. Files still being written stay.
void remove_stale_temporaries(const QString &folder);

// Now, on the clock file times are stamped from, for publish_replacing_older.
timespec file_clock_now();

// Writes bytes to a new file under the first free numbered name of wanted,
// replacing nothing, whole or not at all; *published says which name.
bool write_new_file(
    const QString &wanted, const QByteArray &bytes, QString *published, QString *error = nullptr);

} // namespace tessavo
