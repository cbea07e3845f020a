#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

namespace tessavo {

// Saving ID photos: JPEG or PNG by the file's extension, the image's dpi
// written into the file, and optionally a file size range in KB that exam
// and visa sites ask for, met by searching the JPEG quality.
namespace id_photo_save {

struct KbRange
{
    int min_kb = 0, max_kb = 0; // 0 and 0: no range
    bool active() const { return max_kb > 0; }
};

struct Outcome
{
    QString error; // empty on success; nothing was written otherwise
    int quality = -1; // JPEG quality used
    qint64 bytes = 0;
    QString path {}; // where the file went
};

// The image encoded as "jpg" or "png" (JPEG at `quality`), dpi included.
QByteArray encode(const QImage &image, const char *format, int quality = 95);

// Chooses the highest JPEG quality whose file lies inside the range; an
// error text when none does.
Outcome search_quality(const QImage &image, KbRange range);

// Writes the image to `path` (".jpg", ".jpeg" or ".png"), the whole file or
// nothing. With a range, a JPEG's quality is searched and a PNG must already
// fit.
Outcome save(const QImage &image, const QString &path, KbRange range);
// The same under the first free name of wanted, "a.jpg", "a (2).jpg", ...:
// nothing already there is replaced, and nothing is left on failure.
Outcome save_new(const QImage &image, const QString &wanted, KbRange range);

} // namespace id_photo_save
} // namespace tessavo
