#pragma once

#include "photo/idphoto/id_photo_render.h"

#include <QString>

#include <memory>

namespace tessavo {

// A photo prepared for one size: at full size and as the working copy for
// that size, or the error text when it could not be. "Full size" is the
// photo as decoded, which is smaller than the file when the size needs less
// detail (reduced is then true).
struct PreparedPhoto
{
    std::shared_ptr<const IdPhotoSource> full, work;
    bool reduced = false;
    QString error;
};

// Reads the photo upright and prepares it; runs on a job's thread. A photo
// longer than 2048 pixels is first decoded at that size, where a photo
// without exactly one face is refused, then decoded again with the detail
// its face needs for size (all of it for a small face).
PreparedPhoto prepare_photo_file(const QString &path, const IdPhotoSize &size);

// The same photo for another size: the working copy of prepared's source,
// or the photo at path prepared again when it was decoded reduced and this
// size needs more of its detail.
PreparedPhoto prepare_for_size(
    const PreparedPhoto &prepared, const QString &path, const IdPhotoSize &size);

} // namespace tessavo
