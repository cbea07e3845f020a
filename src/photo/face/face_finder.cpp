#include "photo/face/face_finder.h"

#include "photo/imaging/photo_error.h"

namespace tessavo::face_finder {

Face find_single_face(const QImage &photo)
{
    const auto faces = face_detector::detect(photo);
    if (faces.empty())
        throw PhotoError(no_face_text());
    if (faces.size() > 1)
        throw PhotoError(several_faces_text());
    if (faces.front().box.width() < min_face_width)
        throw PhotoError(face_too_small_text());
    return {faces.front(), face_landmarks::locate(photo, faces.front())};
}

} // namespace tessavo::face_finder
