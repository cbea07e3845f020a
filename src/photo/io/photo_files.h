#pragma once

#include <QImage>
#include <QSize>
#include <QString>

namespace tessavo {

// A photo opened for the photo tool: the working copy (the chosen file's own
// bytes under a temporary name), its upright pixels and the display copy.
struct OpenedPhoto
{
    QString copy_path;
    QImage image;
    QImage preview;
};

// The reason shown for an image that cannot be read: the decoder's own
// (English) words follow a Chinese sentence; Chinese text stays as it is.
QString unreadable_reason(const QString &decoder_text);

// Decodes a photo for a job, EXIF orientation applied; failures in Chinese.
QImage read_photo(const QString &path);

// The image itself when it fits into bound, else a smooth copy that does:
// what the preview is scaled from, so that no full-size photo is scaled on
// the GUI thread. An empty bound means no limit.
QImage display_copy(const QImage &image, QSize bound);

// Copies the file's bytes into a new temporary file with the same extension
// (kept until its owner deletes it) and decodes it. The chosen file is only
// read. Throws PhotoError; nothing is left behind then.
OpenedPhoto open_working_copy(const QString &path, QSize preview_bound);

// Writes image to path in the format its extension names, whole or not at all.
// When same_bytes is a file whose extension names the same format, its bytes
// are copied instead, so an untouched photo is saved without re-encoding.
void save_photo(const QImage &image, const QString &path, const QString &same_bytes = {});

// Lowers the calling thread's priority a little (a higher nice value), so
// that a job or file task on it yields the CPU to the GUI thread.
void run_in_background();

} // namespace tessavo
