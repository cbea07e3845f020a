/*
 * Moves photos between disk and memory: pixels go through ImageIO, while plain byte copies share
 * one chunked loop. Opening copies the chosen file to a temporary one, decodes that copy and
 * derives the preview from the decoded pixels. Saving encodes the image again unless it is given a
 * file of the same format whose bytes can stand in for it. No state is kept between calls; file
 * failures are thrown as PhotoError, whereas a refused priority change is ignored.
 */
#include "photo/io/photo_files.h"

#include "core/app/save_file.h"
#include "photo/imaging/photo_error.h"
#include "photo/io/image_io.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryFile>

#include <algorithm>
#include <cerrno>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tessavo {

namespace {

bool has_chinese(const QString &text)
{
    // Tests UTF-16 units from U+4E00 to U+9FFF: one such character is enough, but a full-width
    // colon (U+FF1A) alone does not count.
    for (const QChar c : text) {
        if (c.unicode() >= 0x4e00 && c.unicode() <= 0x9fff)
            return true;
    }
    return false;
}

// The format family an extension names, for deciding whether bytes can be copied.
QString format_of(const QString &path)
{
    // Goes by the name alone: "a.JPEG" and "a.jpg" both give jpg, and a name without an extension
    // gives an empty string.
    QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("jpeg"))
        return QStringLiteral("jpg");
    if (suffix == QLatin1String("tif"))
        return QStringLiteral("tiff");
    return suffix;
}

// Streams one file into another; false with *error set on failure.
bool copy_bytes(QFile &from, QIODevice &to, QString *error)
{
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    for (;;) {
        const qint64 got = from.read(chunk.data(), chunk.size());
        // A negative count is an error and zero is the end of the file; mixing them up would pass
        // a truncated copy as complete.
        if (got < 0) {
            *error = from.errorString();
            return false;
        }
        if (got == 0)
            return true;
        if (to.write(chunk.constData(), got) != got) {
            *error = to.errorString();
            return false;
        }
    }
}

} // namespace

QString unreadable_reason(const QString &decoder_text)
{
    if (has_chinese(decoder_text))
        return decoder_text;
    return QStringLiteral("无法读取图片（文件损坏或格式不支持）: ") + decoder_text;
}

QImage read_photo(const QString &path)
{
    try {
        return ImageIO::read(path);
    } catch (const PhotoError &e) {
        throw PhotoError(unreadable_reason(e.text()));
    }
}

QImage display_copy(const QImage &image, QSize bound)
{
    // A QSize is empty when either side is zero or less. A 6000 x 4000 photo with a bound of 1500
    // x 1500 becomes 1500 x 1000.
    if (image.isNull() || bound.isEmpty()
        || (image.width() <= bound.width() && image.height() <= bound.height()))
        return image;
    return image.scaled(bound, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

OpenedPhoto open_working_copy(const QString &path, QSize preview_bound)
{
    QFile source(path);
    if (!source.open(QIODevice::ReadOnly))
        throw PhotoError(QStringLiteral("无法读取文件: ") + source.errorString());
    const QString suffix = QFileInfo(path).suffix();
    QTemporaryFile copy(QDir::tempPath() + QStringLiteral("/tessavo-XXXXXX.")
        + (suffix.isEmpty() ? QStringLiteral("png") : suffix));
    if (!copy.open())
        throw PhotoError(QStringLiteral("无法创建临时文件: ") + copy.errorString());
    QString error;
    // Buffered bytes may fail to reach the disk only at the flush; error is still empty then, so
    // the text comes from the file.
    if (!copy_bytes(source, copy, &error) || !copy.flush())
        throw PhotoError(
            QStringLiteral("无法复制图片: ") + (error.isEmpty() ? copy.errorString() : error));
    copy.close();

    OpenedPhoto opened;
    opened.image = read_photo(copy.fileName());
    opened.preview = display_copy(opened.image, preview_bound);
    // Only a readable copy is handed over; until here the destructor removes it.
    copy.setAutoRemove(false);
    opened.copy_path = copy.fileName();
    return opened;
}

void save_photo(const QImage &image, const QString &path, const QString &same_bytes)
{
    // The copying branch ignores image, so same_bytes must be a file that still holds the same
    // picture.
    if (same_bytes.isEmpty() || format_of(same_bytes) != format_of(path)) {
        ImageIO::write(image, path);
        return;
    }
    QFile source(same_bytes);
    if (!source.open(QIODevice::ReadOnly))
        throw PhotoError(QStringLiteral("无法读取文件: ") + source.errorString());
    // QSaveFile gathers the bytes in a temporary file and replaces the target on commit, so an
    // existing photo survives a failed copy.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw PhotoError(QStringLiteral("无法写入文件 %1: %2").arg(path, file.errorString()));
    QString error;
    if (!copy_bytes(source, file, &error) || !file.flush()) {
        file.cancelWriting();
        throw PhotoError(QStringLiteral("无法写入文件 %1: %2")
                             .arg(path, error.isEmpty() ? file.errorString() : error));
    }
    // Checked to the end: a full disk must not leave an empty file behind.
    QString failure;
    if (!commit_save_file(file, &failure))
        throw PhotoError(QStringLiteral("无法写入文件 %1: %2").arg(path, failure));
}

void run_in_background()
{
    // On Linux the nice value belongs to the thread, and threads it starts
    // (the runtime's, a child process) inherit it.
    const pid_t thread = pid_t(::syscall(SYS_gettid));
    // A nice value of -1 is valid but looks like getpriority's error result; errno, cleared first,
    // tells the two apart.
    errno = 0;
    const int now = ::getpriority(PRIO_PROCESS, id_t(thread));
    // Calls add up: a second one on the same thread goes from 5 to 10. The cap turns 17 into 19.
    if (errno == 0)
        ::setpriority(PRIO_PROCESS, id_t(thread), std::min(now + 5, 19));
}

} // namespace tessavo
