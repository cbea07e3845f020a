// Makes the cut-out of one photo into a temporary PNG, as a single job does,
// and prints the PNG's path and the milliseconds taken. compare.sh runs it
// under /usr/bin/time for the peak memory.
#include "photo/cutout/cutout.h"
#include "photo/cutout/segmentation_model.h"
#include "photo/imaging/photo_error.h"
#include "photo/io/image_io.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: photo_cutout_run PHOTO\n");
        return 2;
    }
    QString error;
    const auto model = tessavo::SegmentationModel::shared(&error);
    if (!model) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    try {
        QElapsedTimer timer;
        timer.start();
        const QString out = tessavo::ImageIO::write_temp_png(tessavo::remove_bg_onnx(
            tessavo::ImageIO::read(QString::fromLocal8Bit(argv[1])), *model));
        std::printf("%lld\n", timer.elapsed());
        QFile::remove(out);
    } catch (const tessavo::PhotoError &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
