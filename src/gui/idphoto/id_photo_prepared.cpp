#include "gui/idphoto/id_photo_prepared.h"

#include "photo/cutout/cutout.h"
#include "photo/face/face_finder.h"
#include "photo/imaging/photo_error.h"
#include "photo/io/image_io.h"

#include <algorithm>
#include <cmath>
#include <exception>

namespace tessavo {

namespace {

// A large photo is first decoded this long on its longer side: plenty for the
// face networks, which see the photo at 192 pixels and the face at 384.
constexpr int survey_side = 2048;
// The cut-out's crown may lie higher or lower than the mesh suggests; the
// photo is decoded with this much more detail than the mesh's head needs.
constexpr double crown_margin = 1.25;

// The working copy for a placement of this scale would be the cut-out
// itself: a sharper decode would give a sharper result.
bool needs_more_detail(double scale)
{
    return id_photo::working_copy_factor(scale) > 1;
}

// Refuses a reduced copy of the photo without exactly one face, as the full
// photo would be refused; otherwise returns the longer side the photo needs
// for size, from the head the face's mesh suggests.
int needed_side(const QImage &survey, const IdPhotoSize &size)
{
    const QImage rgb = cutout::to_rgb(survey);
    const FaceDetection detection = face_finder::single_detection(rgb);
    const Face face {detection, face_landmarks::locate(rgb, detection)};
    const double scale = id_photo::place(QImage(), face, size).scale;
    const int side = std::max(survey.width(), survey.height());
    return int(std::ceil(crown_margin * side * id_photo::working_copy_factor(scale)));
}

PreparedPhoto prepare(const QString &path, const IdPhotoSize &size)
{
    int longest = 0;
    QImage photo = ImageIO::read(path, survey_side, &longest);
    if (std::max(photo.width(), photo.height()) < longest) {
        const int wanted = needed_side(photo, size);
        photo = QImage();
        photo = ImageIO::read(path, wanted < longest ? wanted : 0);
    }
    PreparedPhoto result;
    result.reduced = std::max(photo.width(), photo.height()) < longest;
    auto full = std::make_shared<IdPhotoSource>(id_photo::prepare(photo, size));
    if (result.reduced && needs_more_detail(full->placement.scale)) {
        // the head came out smaller than even the margin allowed for
        full.reset();
        photo = QImage();
        photo = ImageIO::read(path);
        result.reduced = false;
        full = std::make_shared<IdPhotoSource>(id_photo::prepare(photo, size));
    }
    result.work = std::make_shared<IdPhotoSource>(id_photo::working_copy(*full, size));
    result.full = std::move(full);
    return result;
}

} // namespace

PreparedPhoto prepare_photo_file(const QString &path, const IdPhotoSize &size)
{
    PreparedPhoto failed;
    try {
        return prepare(path, size);
    } catch (const PhotoError &e) {
        failed.error = e.text();
    } catch (const std::exception &e) {
        failed.error = QString::fromUtf8(e.what());
    }
    return failed;
}

PreparedPhoto prepare_for_size(
    const PreparedPhoto &prepared, const QString &path, const IdPhotoSize &size)
{
    if (prepared.reduced
        && needs_more_detail(
            id_photo::place(prepared.full->cutout, prepared.full->face, size).scale))
        return prepare_photo_file(path, size);
    PreparedPhoto result = prepared;
    try {
        result.work = std::make_shared<IdPhotoSource>(id_photo::working_copy(*prepared.full, size));
    } catch (const std::exception &e) {
        result.error = QString::fromUtf8(e.what());
    }
    return result;
}

} // namespace tessavo
