#include "core/app/folder_temporary.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessavo {

namespace {

const QString temporary_prefix = QStringLiteral(".tessavo-");
constexpr int max_numbered_names = 10000;

QString errno_text(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

bool fail(QString *error, const QString &reason)
{
    if (error)
        *error = reason;
    return false;
}

// What a newly created file gets: 0666 less the umask. Read from /proc,
// because umask() can only be read by changing it, which would race with
// other threads creating files.
mode_t default_file_mode()
{
    mode_t mask = 022;
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("Umask:")) {
                bool ok = false;
                const uint value = line.mid(6).trimmed().toUInt(&ok, 8);
                if (ok)
                    mask = mode_t(value);
                break;
            }
        }
    }
    return 0666 & ~mask;
}

bool same_file(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

enum class Move { Done, Taken, Failed };

// Moves from to to unless to exists. renameat2 does it in one step; where the
// file system lacks it, a hard link (which never replaces) and an unlink.
Move move_without_replacing(const QByteArray &from, const QByteArray &to, int *code)
{
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return Move::Done;
    if (errno == EEXIST)
        return Move::Taken;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
        *code = errno;
        return Move::Failed;
    }
    if (::link(from.constData(), to.constData()) != 0) {
        *code = errno;
        return errno == EEXIST ? Move::Taken : Move::Failed;
    }
    ::unlink(from.constData());
    return Move::Done;
}

bool before(const timespec &a, const timespec &b)
{
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

} // namespace

FolderTemporary::FolderTemporary() = default;

FolderTemporary::~FolderTemporary()
{
    discard();
}

bool FolderTemporary::create(const QString &folder, const QString &suffix, QString *error)
{
    discard();
    const QString dotted = suffix.isEmpty() ? QString() : u'.' + suffix;
    // The final name stays out of the temporary one: it may be long enough
    // to leave no room for the rest.
    for (int attempt = 0; attempt < 10; ++attempt) {
        QByteArray name = QFile::encodeName(folder + u'/' + temporary_prefix + u"XXXXXX" + dotted);
        const int fd = ::mkostemps(name.data(), int(QFile::encodeName(dotted).size()), O_CLOEXEC);
        if (fd < 0)
            return fail(error, errno_text(errno));
        // mkostemps makes it 0600; a result gets what any new file would.
        ::fchmod(fd, default_file_mode());
        // A cleaner that found it before the lock may have removed it: then
        // this name is nobody's and another one is made.
        struct stat own = {}, named = {};
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &own) != 0
            || ::stat(name.constData(), &named) != 0 || !same_file(own, named)) {
            ::close(fd);
            continue;
        }
        file = std::make_unique<QFile>();
        if (!file->open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
            const QString reason = file->errorString();
            ::close(fd);
            ::unlink(name.constData());
            file.reset();
            return fail(error, reason);
        }
        temporary_path = QFile::decodeName(name);
        return true;
    }
    return fail(error, QStringLiteral("cannot create a temporary file in ") + folder);
}

QIODevice *FolderTemporary::device() const
{
    return file.get();
}

bool FolderTemporary::finish(QString *error)
{
    if (!file)
        return fail(error, QStringLiteral("no temporary file"));
    if (file->error() != QFileDevice::NoError || !file->flush())
        return fail(error, file->errorString());
    // Delayed allocation and network file systems report a full disk only here.
    if (::fsync(file->handle()) != 0 && errno != EINVAL && errno != EROFS)
        return fail(error, errno_text(errno));
    return true;
}

bool FolderTemporary::publish_new(const QString &wanted, QString *published, QString *error)
{
    return publish(wanted, 1, published, error);
}

bool FolderTemporary::publish_replacing_older(
    const QString &final_path, const timespec &since, QString *published, QString *error)
{
    if (temporary_path.isEmpty())
        return fail(error, QStringLiteral("no temporary file"));
    const QByteArray from = QFile::encodeName(temporary_path);
    const QByteArray to = QFile::encodeName(final_path);
    for (int attempt = 0; attempt < 10; ++attempt) {
        int code = 0;
        switch (move_without_replacing(from, to, &code)) {
        case Move::Done:
            *published = final_path;
            release();
            return true;
        case Move::Failed:
            discard();
            return fail(error, errno_text(code));
        case Move::Taken:
            break;
        }
        struct stat there = {};
        if (::lstat(to.constData(), &there) != 0)
            continue; // gone meanwhile: try the name again
        // One that appeared since (this batch's own or another program's) stays.
        if (!before(there.st_ctim, since))
            return publish(final_path, 2, published, error);
        if (::rename(from.constData(), to.constData()) != 0) {
            code = errno;
            discard();
            return fail(error, errno_text(code));
        }
        *published = final_path;
        release();
        return true;
    }
    return publish(final_path, 2, published, error);
}

bool FolderTemporary::publish(
    const QString &wanted, int first_number, QString *published, QString *error)
{
    if (temporary_path.isEmpty())
        return fail(error, QStringLiteral("no temporary file"));
    const QByteArray from = QFile::encodeName(temporary_path);
    for (int n = first_number; n <= max_numbered_names; ++n) {
        const QString candidate = numbered_path(wanted, n);
        int code = 0;
        switch (move_without_replacing(from, QFile::encodeName(candidate), &code)) {
        case Move::Done:
            *published = candidate;
            release();
            return true;
        case Move::Failed:
            discard();
            return fail(error, errno_text(code));
        case Move::Taken:
            break;
        }
    }
    discard();
    return fail(error, QStringLiteral("找不到可用的文件名: ") + wanted);
}

void FolderTemporary::release()
{
    // Closing drops the lock; the file now has its final name.
    file.reset();
    temporary_path.clear();
}

void FolderTemporary::discard()
{
    if (!temporary_path.isEmpty())
        ::unlink(QFile::encodeName(temporary_path).constData());
    release();
}

qsizetype extension_dot(const QString &name)
{
    qsizetype leading = 0;
    while (leading < name.size() && name.at(leading) == QLatin1Char('.'))
        ++leading;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot >= leading ? dot : -1;
}

QString numbered_path(const QString &wanted, int n)
{
    if (n <= 1)
        return wanted;
    const QFileInfo info(wanted);
    QString name = info.fileName();
    const qsizetype dot = extension_dot(name);
    name.insert(dot >= 0 ? dot : name.size(), QStringLiteral(" (%1)").arg(n));
    return info.dir().filePath(name);
}

void remove_stale_temporaries(const QString &folder)
{
    const QStringList names = QDir(folder).entryList(
        {temporary_prefix + u'*'}, QDir::Files | QDir::Hidden | QDir::NoSymLinks);
    for (const QString &name : names) {
        const QByteArray path = QFile::encodeName(folder + u'/' + name);
        const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0)
            continue;
        // Its writer holds the lock for as long as it lives.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            ::unlink(path.constData());
        ::close(fd);
    }
}

timespec file_clock_now()
{
    timespec now = {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return now;
}

bool write_new_file(
    const QString &wanted, const QByteArray &bytes, QString *published, QString *error)
{
    FolderTemporary temporary;
    if (!temporary.create(QFileInfo(wanted).path(), QFileInfo(wanted).suffix(), error))
        return false;
    if (temporary.device()->write(bytes) != bytes.size())
        return fail(error, temporary.device()->errorString());
    return temporary.finish(error) && temporary.publish_new(wanted, published, error);
}

} // namespace tessavo
