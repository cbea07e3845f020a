#pragma once

#include "photo/idphoto/id_photo_render.h"

#include <QString>

#include <memory>

namespace tessavo {

// A photo prepared for one size: at full size and as the working copy for
// that size, or the error text when it could not be.
struct PreparedPhoto
{
    std::shared_ptr<const IdPhotoSource> full, work;
    QString error;
};

// Reads the photo upright and prepares it; runs on a job's thread.
PreparedPhoto prepare_photo_file(const QString &path, const IdPhotoSize &size);

} // namespace tessavo
