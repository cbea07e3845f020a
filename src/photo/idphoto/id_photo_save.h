#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

namespace tessavo {

// Saving ID photos: JPEG or PNG by the file's extension, the image's dpi
// written into the file, and optionally a file size range in KB that exam
// and visa sites ask for, met by searching the JPEG quality.
namespace id_photo_save {

// Sites count a KB as 1024 or as 1000 bytes: a file of at least
// min_kb x 1024 and at most max_kb x 1000 bytes passes either way.
struct KbRange
{
    int min_kb = 0, max_kb = 0; // 0 and 0: no range
    bool active() const { return max_kb > 0; }
    qint64 lowest_bytes() const { return qint64(min_kb) * 1024; }
    qint64 highest_bytes() const { return qint64(max_kb) * 1000; }
    // No file meets both readings (e.g. 50-50 KB: 51,200 to 50,000 bytes).
    bool empty() const { return lowest_bytes() > highest_bytes(); }
    bool admits(qint64 bytes) const { return bytes >= lowest_bytes() && bytes <= highest_bytes(); }
};

// The message for a range that no file meets in both readings.
QString empty_range_text(KbRange range);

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
