#include "core/app/save_file.h"

#include <QSaveFile>

#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace tessavo {

namespace {

bool fail(QSaveFile &file, const QString &reason, QString *error)
{
    if (error)
        *error = reason;
    // cancelWriting() makes commit() discard the temporary file now rather
    // than when the object goes.
    if (file.isOpen()) {
        file.cancelWriting();
        file.commit();
    }
    return false;
}

} // namespace

bool commit_save_file(QSaveFile &file, QString *error)
{
    if (!file.isOpen())
        return fail(file, file.errorString(), error);
    if (file.error() != QFileDevice::NoError)
        return fail(file, file.errorString(), error);
    if (!file.flush())
        return fail(file, file.errorString(), error);
    // Delayed allocation and network file systems report a full disk only
    // here; QSaveFile ignores the result of its own sync.
    if (file.handle() >= 0 && ::fsync(file.handle()) != 0 && errno != EINVAL && errno != EROFS)
        return fail(file, QString::fromLocal8Bit(std::strerror(errno)), error);
    if (!file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

bool write_file_atomically(const QString &path, const QByteArray &bytes, QString *error)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    if (file.write(bytes) != bytes.size())
        return fail(file, file.errorString(), error);
    return commit_save_file(file, error);
}

} // namespace tessavo
