// Writes the cut-outs of one photo for bench/cutout_quality.py: before.png,
// the network's mask enlarged to the photo as alpha over the photo's own
// colours, and after.png, what the program makes of it now (the refined edge
// with the foreground's colours).
#include "photo/cutout/cutout.h"
#include "photo/cutout/segmentation_model.h"
#include "photo/imaging/photo_error.h"
#include "photo/io/image_io.h"

#include <QCoreApplication>
#include <QDir>

#include <cstdio>

int main(int argc, char **argv)
{
    using namespace tessavo;
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: cutout_quality_run PHOTO OUT_DIR\n");
        return 2;
    }
    QString error;
    const auto model = SegmentationModel::shared(&error);
    if (!model) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    try {
        const QImage rgb = cutout::to_rgb(ImageIO::read(QString::fromLocal8Bit(argv[1])));
        const QDir out(QString::fromLocal8Bit(argv[2]));
        constexpr int n = SegmentationModel::input_size;
        QImage before = rgb.copy();
        cutout::put_mask(
            before, cutout::scores_to_mask(model->run(cutout::input_tensor(rgb))), n, n);
        ImageIO::write(before, out.filePath(QStringLiteral("before.png")));
        ImageIO::write(remove_bg_onnx(rgb, *model), out.filePath(QStringLiteral("after.png")));
    } catch (const PhotoError &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
