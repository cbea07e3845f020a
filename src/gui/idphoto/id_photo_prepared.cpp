#include "gui/idphoto/id_photo_prepared.h"

#include "photo/imaging/photo_error.h"
#include "photo/io/image_files.h"

#include <exception>

namespace tessavo {

PreparedPhoto prepare_photo_file(const QString &path, const IdPhotoSize &size)
{
    PreparedPhoto result;
    try {
        QString error;
        const QImage photo = read_image_upright(path, &error);
        if (photo.isNull()) {
            result.error = error;
            return result;
        }
        auto full = std::make_shared<IdPhotoSource>(id_photo::prepare(photo, size));
        result.work = std::make_shared<IdPhotoSource>(id_photo::working_copy(*full, size));
        result.full = std::move(full);
    } catch (const PhotoError &e) {
        result.error = e.text();
    } catch (const std::exception &e) {
        result.error = QString::fromUtf8(e.what());
    }
    return result;
}

} // namespace tessavo
