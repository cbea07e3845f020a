// Prepares one photo for an ID-photo size (the first, or --size NAME) as the
// ID-photo dialog and
// its batch do (read, face, cut-out, working copy) and prints the face box
// as fractions of the photo, or the error text; with OUT it also writes the
// ID photo rendered from it. --whole decodes the photo at full size first,
// as the dialog did before large photos were decoded reduced, for
// comparison; --sheet SHEET.png also writes its 6-inch print sheet. Run it
// under /usr/bin/time for the peak memory.
#include "gui/idphoto/id_photo_prepared.h"
#include "photo/idphoto/id_photo_sizes.h"
#include "photo/idphoto/print_sheet.h"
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
    const auto option = [&args](const char *name) {
        const qsizetype at = args.indexOf(QLatin1StringView(name));
        if (at < 0 || at + 1 >= args.size())
            return QString();
        QString value = args.takeAt(at + 1);
        args.removeAt(at);
        return value;
    };
    const QString size_name = option("--size"), sheet_path = option("--sheet");
    tessavo::IdPhotoSize size = tessavo::id_photo_sizes().front();
    for (const auto &s : tessavo::id_photo_sizes()) {
        if (s.name == size_name)
            size = s;
    }
    if (args.isEmpty() || args.size() > 2 || (!size_name.isEmpty() && size.name != size_name)) {
        std::fprintf(stderr,
            "usage: idphoto_prepare_run [--whole] [--size NAME] [--sheet SHEET.png] PHOTO "
            "[OUT.png]\n");
        return 2;
    }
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
    const QImage result = tessavo::id_photo::render(
        prepared.work->cutout, prepared.work->placement, size, QColor(67, 142, 219));
    if (args.size() == 2)
        tessavo::ImageIO::write(result, args[1]);
    if (!sheet_path.isEmpty()) {
        namespace sheet = tessavo::print_sheet;
        const auto layout = sheet::layout(sheet::copy_pixels(QSizeF(size.width_mm, size.height_mm)),
            sheet::papers().front().pixels);
        std::printf("sheet: %lld copies\n", qlonglong(layout.copies.size()));
        tessavo::ImageIO::write(sheet::render(result, layout), sheet_path);
    }
    return 0;
}
