// Enlarges one photo with the in-process engine and writes the PNG, for the
// enhancement figures of compare.sh: prints the seconds the enlargement took
// (the model already loaded), of wall time and of the process's CPU time. Run under /usr/bin/time
// for the peak memory.
//   enhance_cpu_run MODEL INPUT OUTPUT [SCALE]   (SCALE 1, 2 or 4; default 4)
#include "photo/enhance/cpu_enhancer.h"
#include "photo/enhance/enhancement_model.h"
#include "photo/imaging/photo_error.h"
#include "photo/io/image_io.h"
#include "process_usage.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: enhance_cpu_run MODEL INPUT OUTPUT [SCALE]\n");
        return 2;
    }
    const int scale = argc == 5 ? std::atoi(argv[4]) : tessavo::CpuEnhancer::network_scale;
    const QString model = QString::fromLocal8Bit(argv[1]);
    try {
        QString error;
        if (!tessavo::EnhancementModel::shared(model, &error))
            throw tessavo::PhotoError(error);
        const QImage input = tessavo::ImageIO::read(QString::fromLocal8Bit(argv[2]));
        QElapsedTimer timer;
        timer.start();
        // CPU time of all the process's threads: what the engine got of a machine
        // that others share.
        const double cpu_start = tessavo::bench::cpu_ms() / 1e3;
        const QImage result = tessavo::CpuEnhancer::upscale(
            input, model, nullptr, {}, tessavo::CpuEnhancer::default_max_tile, scale);
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        const double cpu_seconds = tessavo::bench::cpu_ms() / 1e3 - cpu_start;
        tessavo::ImageIO::write(result, QString::fromLocal8Bit(argv[3]));
        std::printf("%.4f %.4f\n", seconds, cpu_seconds);
    } catch (const tessavo::PhotoError &e) {
        std::fprintf(stderr, "enhance_cpu_run: %s\n", e.what());
        return 1;
    }
    return 0;
}
