// The cut-out's stages at 12 and 24 megapixels. Photos come from
// TESSAVO_BENCH_IMAGES (photo_12mp.jpg, photo_24mp.jpg, written by compare.sh)
// and the model from the photo data directory.
#include "photo/cutout/cutout.h"
#include "photo/cutout/segmentation_model.h"
#include "photo/io/image_io.h"

#include <QCoreApplication>
#include <QFile>

#include <benchmark/benchmark.h>

#include <map>

namespace tessavo {
namespace {

// Each size is read and converted once, then kept until the program ends. A std::map never moves
// its entries, so a returned reference stays valid when the other size is added later. Benchmarks
// call this before their timed loop, which keeps the decoding out of the figures, and those that
// write to the pixels take a copy() first, as the cached picture is shared by all.
const QImage &photo(int megapixels)
{
    static std::map<int, QImage> cache;
    auto found = cache.find(megapixels);
    if (found == cache.end()) {
        const QString dir = qEnvironmentVariable("TESSAVO_BENCH_IMAGES");
        const QString path = dir + QStringLiteral("/photo_%1mp.jpg").arg(megapixels);
        found = cache.emplace(megapixels, cutout::to_rgb(ImageIO::read(path))).first;
    }
    return found->second;
}

// A soft mask as the network gives: a disc with a blurred edge.
std::vector<std::uint8_t> sample_mask()
{
    constexpr int n = SegmentationModel::input_size;
    constexpr int centre = n / 2;
    std::vector<float> scores(std::size_t(n) * n);
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            // d is 1 at a radius of n/3. The score is 1 up to d = 0.75 (radius n/4), 0 at d = 1
            // and -1 from d = 1.25 (radius 5n/12), so the soft edge is the ring between those
            // radii.
            const float d = std::hypot(float(x - centre), float(y - centre)) / (n / 3.0f);
            scores[std::size_t(y) * n + x] = std::clamp(4.0f * (1.0f - d), -1.0f, 1.0f);
        }
    }
    return cutout::scores_to_mask(scores);
}

// The load is tried once, at the first call. A failure stays null for the rest of the run and its
// text is dropped, so callers test the pointer before using it.
const SegmentationModel *model()
{
    QString error;
    static const auto shared = SegmentationModel::shared(&error);
    return shared.get();
}

void resize_to_input(benchmark::State &state)
{
    const QImage &rgb = photo(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(cutout::input_tensor(rgb));
}

void inference(benchmark::State &state)
{
    if (!model()) {
        state.SkipWithError("no segmentation model in the photo data directory");
        return;
    }
    // Made once outside the loop, so that neither decoding nor resizing counts towards the
    // network's time.
    const std::vector<float> tensor = cutout::input_tensor(photo(12));
    for (auto _ : state)
        benchmark::DoNotOptimize(model()->run(tensor));
}

void mask_resize(benchmark::State &state)
{
    // Only the photo's dimensions matter here; the mask is the synthetic disc, so this needs no
    // model.
    const QSize size = photo(int(state.range(0))).size();
    const auto mask = sample_mask();
    constexpr int n = SegmentationModel::input_size;
    for (auto _ : state)
        benchmark::DoNotOptimize(cutout::resize_mask(mask, n, n, size));
}

void alpha_insertion(benchmark::State &state)
{
    QImage rgb = photo(int(state.range(0))).copy();
    constexpr int n = SegmentationModel::input_size;
    const auto alpha = cutout::resize_mask(sample_mask(), n, n, rgb.size());
    for (auto _ : state) {
        cutout::put_alpha(rgb, alpha);
        // Relabels the same pixels without converting them, so each later round hands put_alpha an
        // RGB32 image again, whatever format the last one left.
        rgb.reinterpretAsFormat(QImage::Format_RGB32);
        benchmark::ClobberMemory();
    }
}

void blend(benchmark::State &state)
{
    QImage cut = photo(int(state.range(0))).copy();
    constexpr int n = SegmentationModel::input_size;
    cutout::put_alpha(cut, cutout::resize_mask(sample_mask(), n, n, cut.size()));
    QImage work = cut.copy();
    for (auto _ : state) {
        state.PauseTiming();
        // The blend works on the pixels in place, so each round needs the unblended cut-out back.
        // work is a copy() of cut, hence the equal byte count. The memcpy restores pixels but not
        // the format, which the next line resets.
        std::memcpy(work.bits(), cut.constBits(), std::size_t(cut.sizeInBytes()));
        work.reinterpretAsFormat(QImage::Format_ARGB32);
        state.ResumeTiming();
        cutout::blend_onto(work, Rgb {30, 144, 255});
        benchmark::ClobberMemory();
    }
}

// Mask resize, alpha insertion and blend: all the full-resolution work of a
// background change, in the one pass the job runs.
void fullres(benchmark::State &state)
{
    const QImage &source = photo(int(state.range(0)));
    QImage work = source.copy();
    const auto mask = sample_mask();
    constexpr int n = SegmentationModel::input_size;
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(work.bits(), source.constBits(), std::size_t(source.sizeInBytes()));
        // Starts from the plain photo without alpha, unlike blend: the small n x n mask goes
        // straight into the call, so its enlargement is timed too.
        work.reinterpretAsFormat(QImage::Format_RGB32);
        state.ResumeTiming();
        cutout::blend_mask_onto(work, mask, n, n, Rgb {30, 144, 255});
        benchmark::ClobberMemory();
    }
}

void png_encode(benchmark::State &state)
{
    QImage cut = photo(int(state.range(0))).copy();
    constexpr int n = SegmentationModel::input_size;
    cutout::put_alpha(cut, cutout::resize_mask(sample_mask(), n, n, cut.size()));
    for (auto _ : state) {
        // The time covers writing the file as well as encoding it; only the removal is left out.
        const QString path = ImageIO::write_temp_png(cut);
        state.PauseTiming();
        QFile::remove(path);
        state.ResumeTiming();
    }
}

// The whole single job: JPEG file to temporary PNG.
void cutout_file(benchmark::State &state)
{
    if (!model()) {
        state.SkipWithError("no segmentation model in the photo data directory");
        return;
    }
    // Takes the path and not the cached photo(), because reading and decoding the JPEG belong to
    // the time measured here.
    const QString path = qEnvironmentVariable("TESSAVO_BENCH_IMAGES")
        + QStringLiteral("/photo_%1mp.jpg").arg(state.range(0));
    for (auto _ : state) {
        const QString out = ImageIO::write_temp_png(remove_bg_onnx(ImageIO::read(path), *model()));
        state.PauseTiming();
        QFile::remove(out);
        state.ResumeTiming();
    }
}

} // namespace
} // namespace tessavo

using namespace tessavo;

// The Arg is the megapixel count that state.range(0) returns: 24 picks photo_24mp.jpg.
BENCHMARK(resize_to_input)->Arg(12)->Arg(24)->Unit(benchmark::kMillisecond);
BENCHMARK(inference)->Unit(benchmark::kMillisecond);
BENCHMARK(mask_resize)->Arg(12)->Arg(24)->Unit(benchmark::kMillisecond);
BENCHMARK(alpha_insertion)->Arg(12)->Arg(24)->Unit(benchmark::kMillisecond);
BENCHMARK(blend)->Arg(12)->Arg(24)->Unit(benchmark::kMillisecond);
BENCHMARK(fullres)->Arg(12)->Arg(24)->Unit(benchmark::kMillisecond);
BENCHMARK(png_encode)->Arg(12)->Unit(benchmark::kMillisecond)->Iterations(3);
// One job per repetition, five repetitions, and only the aggregates such as mean and median are
// printed. The model is loaded before the first timed job and reused by the others.
BENCHMARK(cutout_file)
    ->Arg(12)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

int main(int argc, char **argv)
{
    // photo_data_dir() needs the application's directory.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // Initialize has taken out the flags it knows, so anything left is a mistyped option and ends
    // the run before any benchmark starts.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
