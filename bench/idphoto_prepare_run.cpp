// Prepares one photo for the first ID-photo size as the ID-photo dialog and
// its batch do (read, face, cut-out, working copy) and prints the face box
// as fractions of the photo, or the error text; with OUT it also writes the
// ID photo rendered from it. --whole decodes the photo at full size first,
// as the dialog did before large photos were decoded reduced, for
// comparison. Run it under /usr/bin/time for the peak memory.
#include "gui/idphoto/id_photo_prepared.h"
#include "photo/idphoto/id_photo_sizes.h"
#include "photo/imaging/photo_error.h"
#include "photo/io/image_io.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>

#include <cstdio>
#include <memory>

namespace {

tessavo::PreparedPhoto prepare_whole(const QString &path, const tessavo::IdPhotoSize &size)
{
    tessavo::PreparedPhoto prepared;
    try {
        auto full = std::make_shared<tessavo::IdPhotoSource>(
            tessavo::id_photo::prepare(tessavo::ImageIO::read(path), size));
        prepared.work = std::make_shared<tessavo::IdPhotoSource>(
            tessavo::id_photo::working_copy(*full, size));
        prepared.full = std::move(full);
    } catch (const tessavo::PhotoError &e) {
        prepared.error = e.text();
    }
    return prepared;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const bool whole = args.removeAll(QStringLiteral("--whole")) > 0;
    if (args.isEmpty() || args.size() > 2) {
        std::fprintf(stderr, "usage: idphoto_prepare_run [--whole] PHOTO [OUT.png]\n");
        return 2;
    }
    const tessavo::IdPhotoSize size = tessavo::id_photo_sizes().front();
    QElapsedTimer timer;
    timer.start();
    const tessavo::PreparedPhoto prepared
        = whole ? prepare_whole(args[0], size) : tessavo::prepare_photo_file(args[0], size);
    if (!prepared.error.isEmpty()) {
        std::printf("error: %s\n", qPrintable(prepared.error));
        std::fprintf(stderr, "%lld ms\n", timer.elapsed());
        return 1;
    }
    const QSizeF photo = prepared.full->cutout.size();
    const QRectF box = prepared.full->face.detection.box;
    std::printf("decoded %g x %g, face %.5f %.5f %.5f %.5f, working copy %d x %d\n", photo.width(),
        photo.height(), box.x() / photo.width(), box.y() / photo.height(),
        box.width() / photo.width(), box.height() / photo.height(), prepared.work->cutout.width(),
        prepared.work->cutout.height());
    std::fprintf(stderr, "%lld ms\n", timer.elapsed());
    if (args.size() == 2) {
        tessavo::ImageIO::write(tessavo::id_photo::render(prepared.work->cutout,
                                    prepared.work->placement, size, QColor(67, 142, 219)),
            args[1]);
    }
    return 0;
}
