// Enlarges one photo with the in-process engine and writes the PNG, for the
// enhancement figures of compare.sh: prints the seconds the network runs took
// (the model already loaded). Run under /usr/bin/time for the peak memory.
//   enhance_cpu_run MODEL INPUT OUTPUT
#include "cpu_enhancer.h"
#include "enhancement_model.h"
#include "image_io.h"
#include "photo_error.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: enhance_cpu_run MODEL INPUT OUTPUT\n");
        return 2;
    }
    const QString model = QString::fromLocal8Bit(argv[1]);
    try {
        QString error;
        if (!tessavo::EnhancementModel::shared(model, &error))
            throw tessavo::PhotoError(error);
        const QImage input = tessavo::ImageIO::read(QString::fromLocal8Bit(argv[2]));
        QElapsedTimer timer;
        timer.start();
        const QImage result = tessavo::CpuEnhancer::upscale(input, model, nullptr, {});
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        tessavo::ImageIO::write(result, QString::fromLocal8Bit(argv[3]));
        std::printf("%.4f\n", seconds);
    } catch (const tessavo::PhotoError &e) {
        std::fprintf(stderr, "enhance_cpu_run: %s\n", e.what());
        return 1;
    }
    return 0;
}
