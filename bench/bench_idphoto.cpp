// The ID-photo tool: one short-range face detection, the one-face check, and
// the whole road from a 12-megapixel JPEG to a saved 一寸 JPEG. Photos come from
// TESSAVO_BENCH_IMAGES (portrait_512.png, portrait_12mp.jpg, written by
// bench/sections/idphoto.sh) and the models from the photo data directory.
#include "photo/face/face_detector.h"
#include "photo/face/face_finder.h"
#include "photo/idphoto/id_photo_render.h"
#include "photo/idphoto/id_photo_save.h"
#include "photo/imaging/photo_error.h"
#include "photo/io/image_io.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace tessavo;

namespace {

QString bench_image(const char *name)
{
    return qEnvironmentVariable("TESSAVO_BENCH_IMAGES") + QLatin1Char('/')
        + QLatin1StringView(name);
}

void face_detect(benchmark::State &state)
{
    const QImage photo = ImageIO::read(bench_image("portrait_512.png"));
    if (face_detector::detect_short_range(photo).size() != 1) { // loads the model too
        state.SkipWithError("no single face in portrait_512.png");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(face_detector::detect_short_range(photo));
}

// The one-face check an ID photo starts with: the detection above, both
// networks again for other faces, and the short-range one over the squares
// round the face for small ones.
void single_face(benchmark::State &state)
{
    const QImage photo = ImageIO::read(bench_image("portrait_512.png"));
    try {
        face_finder::single_detection(photo);
    } catch (const PhotoError &e) {
        state.SkipWithError(e.text().toUtf8().constData());
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(face_finder::single_detection(photo));
}

void idphoto_12mp(benchmark::State &state)
{
    const QString input = bench_image("portrait_12mp.jpg");
    const IdPhotoSize size = id_photo_sizes().front(); // 一寸
    QTemporaryDir dir;
    const QString output = dir.filePath(QStringLiteral("id.jpg"));
    for (auto _ : state) {
        const QImage photo = ImageIO::read(input);
        const IdPhotoSource source = id_photo::prepare(photo, size);
        const QImage result
            = id_photo::render(source.cutout, source.placement, size, QColor(67, 142, 219));
        const auto outcome = id_photo_save::save(result, output, {});
        if (!outcome.error.isEmpty()) {
            state.SkipWithError(outcome.error.toUtf8().constData());
            return;
        }
    }
}

} // namespace

BENCHMARK(face_detect)->Unit(benchmark::kMillisecond);
BENCHMARK(single_face)->Unit(benchmark::kMillisecond);
BENCHMARK(idphoto_12mp)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
