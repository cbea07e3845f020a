#pragma once

#include <QImage>
#include <QString>

namespace tessavo {

// The filter of the dialogs that choose images to open.
QString image_file_filter();
// The filter list of the save dialog.
QString save_file_filter();
// path itself when it ends in an extension the save dialog offers (in any
// case), else path with ".png" appended.
QString with_known_image_extension(const QString &path);

// Whether the photo tool can open the file: a PNG, JPEG, GIF, BMP, TIFF, WebP
// or ICO by its content, readable and not too large.
bool photo_tool_reads(const QString &path);

// Decodes an image file with its EXIF orientation applied, so a phone photo
// stored sideways comes out upright. A null image and *error set on failure.
QImage read_image_upright(const QString &path, QString *error);

} // namespace tessavo
