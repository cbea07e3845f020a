#include "photo/io/jpeg_decoder.h"

#include "photo/imaging/image_buffer_pool.h"
#include "photo/imaging/photo_error.h"

#include <QFile>
#include <QTransform>

#include <algorithm>
#include <csetjmp>
#include <cstdio>

#include <jerror.h>
#include <jpeglib.h>

namespace tessavo {

namespace {

// A normal progressive file has about ten scans; thousands of tiny ones
// make a few kilobytes cost minutes (libjpeg-turbo suggests this limit).
constexpr int max_scans = 500;

struct ErrorManager
{
    jpeg_error_mgr base {};
    jpeg_progress_mgr progress {};
    std::jmp_buf jump {};
    bool truncated = false;
    char message[JMSG_LENGTH_MAX] = {};
};

[[noreturn]] void on_error(j_common_ptr info)
{
    auto *errors = reinterpret_cast<ErrorManager *>(info->err);
    errors->base.format_message(info, errors->message);
    std::longjmp(errors->jump, 1);
}

// Warnings about odd but readable data are ignored, as other decoders do;
// running out of data is not: libjpeg pads the rest with grey.
void on_message(j_common_ptr info, int level)
{
    auto *errors = reinterpret_cast<ErrorManager *>(info->err);
    if (level < 0 && errors->base.msg_code == JWRN_JPEG_EOF)
        errors->truncated = true;
}

void on_progress(j_common_ptr info)
{
    auto *errors = reinterpret_cast<ErrorManager *>(info->err);
    if (reinterpret_cast<j_decompress_ptr>(info)->input_scan_number > max_scans) {
        std::snprintf(errors->message, sizeof errors->message, "more than %d scans", max_scans);
        std::longjmp(errors->jump, 1);
    }
}

QString damaged(const QString &path)
{
    return QStringLiteral("图片文件已损坏或不完整: ") + path;
}

// Everything that needs cleaning after a longjmp lives outside this frame.
// False with errors->message set on a libjpeg error; a null image for a
// colour space left to Qt.
bool decode(jpeg_decompress_struct *info, ErrorManager *errors, const uchar *data, qint64 size,
    int max_side, QImage *out)
{
    if (setjmp(errors->jump))
        return false;
    jpeg_create_decompress(info);
    // Set after creation, which clears everything but the error manager.
    info->progress = &errors->progress;
    jpeg_mem_src(info, data, static_cast<unsigned long>(size));
    jpeg_read_header(info, TRUE);
    if (info->jpeg_color_space != JCS_GRAYSCALE && info->jpeg_color_space != JCS_YCbCr
        && info->jpeg_color_space != JCS_RGB)
        return true;
    // B, G, R, A in memory is RGB32 on little-endian machines; A comes out 255.
    info->out_color_space = JCS_EXT_BGRA;
    if (max_side > 0) {
        // The smallest of libjpeg's eighths that keeps max_side: scaled in
        // the inverse DCT, so no full-size copy is made.
        const qint64 longest = std::max(info->image_width, info->image_height);
        info->scale_denom = 8;
        info->scale_num = 1;
        while (info->scale_num < 8 && (longest * info->scale_num + 7) / 8 < max_side)
            ++info->scale_num;
    }
    jpeg_start_decompress(info);
    *out = pooled_image(
        QSize(int(info->output_width), int(info->output_height)), QImage::Format_RGB32);
    if (out->isNull()) {
        std::snprintf(errors->message, sizeof errors->message, "out of memory");
        return false;
    }
    while (info->output_scanline < info->output_height) {
        JSAMPROW row = out->scanLine(int(info->output_scanline));
        jpeg_read_scanlines(info, &row, 1);
    }
    jpeg_finish_decompress(info);
    return true;
}

} // namespace

QImage apply_orientation(QImage image, QImageIOHandler::Transformations orientation)
{
    if (orientation == QImageIOHandler::TransformationNone)
        return image;
    // Mirror and flip first, then the quarter turn clockwise, as Qt does.
    if (orientation == QImageIOHandler::TransformationRotate270)
        return image.transformed(QTransform().rotate(270));
    image = image.mirrored(orientation & QImageIOHandler::TransformationMirror,
        orientation & QImageIOHandler::TransformationFlip);
    if (orientation & QImageIOHandler::TransformationRotate90)
        image = image.transformed(QTransform().rotate(90));
    return image;
}

QImage decode_jpeg(const QString &path, QImageIOHandler::Transformations orientation, int max_side)
{
    if (QSysInfo::ByteOrder != QSysInfo::LittleEndian)
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw PhotoError(QStringLiteral("无法读取文件 %1: %2").arg(path, file.errorString()));
    const qint64 size = file.size();
    QByteArray bytes;
    const uchar *data = size > 0 ? file.map(0, size) : nullptr;
    if (!data) {
        bytes = file.readAll();
        data = reinterpret_cast<const uchar *>(bytes.constData());
    }
    jpeg_decompress_struct info {};
    ErrorManager errors;
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = on_error;
    errors.base.emit_message = on_message;
    errors.progress.progress_monitor = on_progress;
    QImage image;
    const bool ok
        = decode(&info, &errors, data, bytes.isEmpty() ? size : bytes.size(), max_side, &image);
    jpeg_destroy_decompress(&info);
    if (!ok || errors.truncated)
        image = QImage();
    if (!ok)
        throw PhotoError(damaged(path) + QStringLiteral(" (")
            + QString::fromLocal8Bit(errors.message) + QLatin1Char(')'));
    if (errors.truncated)
        throw PhotoError(damaged(path));
    if (image.isNull())
        return {};
    return apply_orientation(std::move(image), orientation);
}

} // namespace tessavo
