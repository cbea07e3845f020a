#pragma once

#include <QImage>
#include <QString>

class QIODevice;

namespace tessavo {

// Reading and writing images for the photo jobs: the format follows the file
// extension, 8-bit PNG goes through the fast encoder and other writers keep
// their default settings, and written files appear whole or not at all.
// Failures throw PhotoError with a readable reason.
class ImageIO
{
public:
    // Above this many pixels an image is refused before decoding.
    static constexpr qint64 max_pixels = 180'000'000;
    // ICO holds at most this many pixels per side.
    static constexpr int ico_max_side = 256;
    // GIF stores each side in 16 bits.
    static constexpr int gif_max_side = 65535;
    // The longest side libjpeg and libwebp encode.
    static constexpr int jpeg_max_side = 65500;
    static constexpr int webp_max_side = 16383;

    // Checks that the file is PNG, JPEG, GIF, BMP, TIFF, WebP or ICO by its
    // content, that its plugin can read it and that it is not too large
    // (a GIF's logical screen included), without decoding the pixels.
    static void check_readable(const QString &path);
    // Decodes after the same checks. JPEG comes out as RGB32 (grey photos
    // too), decoded without Qt's plugin; one cut short is refused as damaged.
    static QImage read(const QString &path);
    // The same shrunk to fit a max_side square (when larger), for a job that
    // needs no more detail, without a full-size copy for JPEG and for
    // non-interlaced PNG: JPEG is decoded reduced by libjpeg's DCT scaling
    // to no less than max_side and resampled the rest of the way, PNG rows
    // are averaged into the result as they are decoded. Other formats are
    // decoded whole first. Checks and refusals are those of read().
    // full_side, when given, gets the longer side of the image in the file.
    static QImage read(const QString &path, int max_side, int *full_side = nullptr);

    // Writes in the format the extension names (png, jpg/jpeg, bmp, gif,
    // tif/tiff, webp, ico), replacing an existing file only on success. An
    // image with transparency is refused for JPEG before anything is written.
    static void write(const QImage &image, const QString &path);
    // The same under the first free name of wanted ("e0.png", "e0 (2).png",
    // ...), replacing nothing; returns the name. Written under a hidden
    // temporary name first, so a crash leaves no file under any of them.
    static QString write_new(const QImage &image, const QString &wanted);

    // Writes a PNG to a new temporary "*.png" file that is left in place and
    // returns its path; nothing is left behind on failure. The hand-off file
    // uses fast compression since it is read once and deleted.
    static QString write_temp_png(const QImage &image);

    // A fast PNG encoding of 8 bits per channel (filters chosen per row,
    // deflate made for filtered photos, see residual_deflate.h) at about the
    // size of zlib's fastest level. Grey stays grey and alpha is kept; more
    // than 8 bits per channel are cut to 8. False when it could not be written.
    static bool write_png_fast(const QImage &image, QIODevice *device);

    // The GIF encoding: colours quantised to at most 255, pixels with alpha
    // below 128 mapped to the transparent index.
    static QByteArray encode_gif(const QImage &image);
};

} // namespace tessavo
