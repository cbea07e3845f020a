/*
 * Encodes an ID photo in memory, checks it against an optional KB range, and touches the disk only
 * once the bytes are final. save and save_new share the inner prepare, which picks the format from
 * the file name and, for a JPEG with a range, lets search_quality try encodings; they differ only
 * in how the finished bytes are written. Failures travel back as text in the outcome's error,
 * which has to be tested before the other fields are used.
 */
#include "photo/idphoto/id_photo_save.h"

#include "core/app/folder_temporary.h"
#include "core/app/save_file.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImageWriter>

namespace tessavo::id_photo_save {

// An empty result means the encoding failed; callers test for that. For PNG the quality argument
// is ignored.
QByteArray encode(const QImage &image, const char *format, int quality)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    // Qt's PNG writer reads the quality as a compression level (95: almost none)
    if (qstrcmp(format, "png") != 0)
        writer.setQuality(quality);
    // Qt writes the image's dots per metre as JFIF density and PNG pHYs
    if (!writer.write(image.convertToFormat(QImage::Format_RGB32)))
        return {};
    return bytes;
}

QString empty_range_text(KbRange range)
{
    return QStringLiteral("%1–%2 KB 太窄：按 1 KB = 1024 字节的下限是 %3 字节，"
                          "按 1 KB = 1000 字节的上限是 %4 字节")
        .arg(range.min_kb)
        .arg(range.max_kb)
        .arg(range.lowest_bytes())
        .arg(range.highest_bytes());
}

// Needs an active range: with 0–0 the upper limit is 0 bytes and no encoding can fit.
Outcome search_quality(const QImage &image, KbRange range)
{
    if (range.empty())
        return {empty_range_text(range)};
    const qint64 low = range.lowest_bytes(), high = range.highest_bytes();
    // size grows with quality, if not strictly: find the highest quality
    // that stays under the top of the range, then check the bottom
    int lo = 1, hi = 100, best = -1;
    qint64 best_size = 0;
    // Binary search over 1 to 100, at most 7 encodings. It starts at 50; if that fits, 51 to 100
    // remain and 75 is next. Each accepted q is above the last one, so best and best_size end with
    // the highest quality that was accepted.
    while (lo <= hi) {
        const int q = (lo + hi) / 2;
        const qint64 size = encode(image, "jpg", q).size();
        // Size 0 is a failed encoding and must not pass as a small file.
        if (size > 0 && size <= high) {
            best = q;
            best_size = size;
            lo = q + 1;
        } else {
            hi = q - 1;
        }
    }
    Outcome outcome;
    // Still -1 when no quality tried came in under the upper limit.
    if (best < 0) {
        outcome.error
            = QStringLiteral("无法把文件压缩到 %1 KB 以内（%2 字节）：即使质量最低也有 %3 字节")
                  .arg(range.max_kb)
                  .arg(high)
                  .arg(encode(image, "jpg", 1).size());
    } else if (best_size < low) {
        outcome.error = QStringLiteral("无法达到 %1 KB（%2 字节）：即使质量最高也只有 %3 字节")
                            .arg(range.min_kb)
                            .arg(low)
                            .arg(best_size);
    } else {
        outcome.quality = best;
        outcome.bytes = best_size;
    }
    return outcome;
}

namespace {

// The file's bytes for `path`'s format and the range, or the outcome's error.
Outcome prepare(const QImage &image, const QString &path, KbRange range, QByteArray *bytes)
{
    // Lower-cased so that "A.JPG" is accepted too; a name without a suffix is refused before any
    // encoding.
    const QString suffix = QFileInfo(path).suffix().toLower();
    const bool jpeg = suffix == QLatin1StringView("jpg") || suffix == QLatin1StringView("jpeg");
    if (!jpeg && suffix != QLatin1StringView("png"))
        return {QStringLiteral("证件照只能保存为 JPEG 或 PNG")};
    // Checked here as well because a PNG never reaches search_quality. 50–51 KB is empty, 51,200
    // against 51,000 bytes, while 50–52 KB leaves 51,200 to 52,000.
    if (range.active() && range.empty())
        return {empty_range_text(range)};
    Outcome outcome;
    if (jpeg && range.active()) {
        // The search reports a quality and a size but not the bytes, so the chosen quality is
        // encoded once more.
        outcome = search_quality(image, range);
        if (!outcome.error.isEmpty())
            return outcome;
        *bytes = encode(image, "jpg", outcome.quality);
    } else {
        // Without a range a JPEG gets 95; -1 marks a PNG, which has no JPEG quality.
        outcome.quality = jpeg ? 95 : -1;
        *bytes = encode(image, jpeg ? "jpg" : "png", 95);
        if (bytes->isEmpty())
            return {QStringLiteral("图片编码失败")};
        if (range.active() && !range.admits(bytes->size()))
            return {QStringLiteral("PNG 文件有 %1 字节，不在 %2–%3 字节（%4–%5 KB）之内；"
                                   "PNG 的大小无法调节，请保存为 JPEG")
                        .arg(bytes->size())
                        .arg(range.lowest_bytes())
                        .arg(range.highest_bytes())
                        .arg(range.min_kb)
                        .arg(range.max_kb)};
    }
    outcome.bytes = bytes->size();
    return outcome;
}

} // namespace

Outcome save(const QImage &image, const QString &path, KbRange range)
{
    QByteArray bytes;
    Outcome outcome = prepare(image, path, range, &bytes);
    if (!outcome.error.isEmpty())
        return outcome;
    QString error;
    // An error here returns a fresh outcome, so quality, size and path are back at their defaults;
    // the path is set only after the write succeeds.
    if (!write_file_atomically(path, bytes, &error))
        return {QStringLiteral("无法写入 %1: %2").arg(path, error)};
    outcome.path = path;
    return outcome;
}

Outcome save_new(const QImage &image, const QString &wanted, KbRange range)
{
    QByteArray bytes;
    Outcome outcome = prepare(image, wanted, range, &bytes);
    if (!outcome.error.isEmpty())
        return outcome;
    QString error;
    // The name really used comes back in outcome.path and can differ from `wanted`, so callers
    // should show that one.
    if (!write_new_file(wanted, bytes, &outcome.path, &error))
        return {QStringLiteral("无法写入 %1: %2").arg(wanted, error)};
    return outcome;
}

} // namespace tessavo::id_photo_save
