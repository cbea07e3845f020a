#include "core/conversion/staged_output.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>

namespace tessavo {

namespace {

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

} // namespace

StagedOutput::~StagedOutput()
{
    discard();
}

bool StagedOutput::reserve(const QString &final_path, QString *error)
{
    discard();
    const QFileInfo info(final_path);
    const QString suffix = info.suffix();
    // The base name stays out of the temporary name: it may be long enough
    // to leave no room for the rest.
    QTemporaryFile file(info.path() + QStringLiteral("/.tessavo-XXXXXX")
        + (suffix.isEmpty() ? QString() : u'.' + suffix));
    file.setAutoRemove(false);
    if (!file.open()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    // QTemporaryFile makes it 0600; the result should have what ffmpeg
    // would have given it.
    ::fchmod(file.handle(), default_file_mode());
    final_file = final_path;
    temporary_file = file.fileName();
    return true;
}

bool StagedOutput::publish(QString *error)
{
    if (temporary_file.isEmpty()) {
        if (error)
            *error = QStringLiteral("no temporary output");
        return false;
    }
    const bool ok = std::rename(QFile::encodeName(temporary_file).constData(),
                        QFile::encodeName(final_file).constData())
        == 0;
    if (!ok && error)
        *error = QString::fromLocal8Bit(std::strerror(errno));
    if (ok)
        temporary_file.clear();
    else
        discard();
    return ok;
}

void StagedOutput::discard()
{
    if (temporary_file.isEmpty())
        return;
    QFile::remove(temporary_file);
    temporary_file.clear();
}

} // namespace tessavo
