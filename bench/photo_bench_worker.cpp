// The C++ side of bench/sections/photo.sh: reads "STAGE MEGAPIXELS HASH"
// lines and answers each with one JSON line of wall and CPU milliseconds,
// minor page faults and, when HASH is 1, the SHA-256 of the stage's output in
// the byte layout pillow_stages.py hashes. Set-up (decoding the source photo,
// restoring the work image) happens before the timer starts, as on the Pillow
// side; photos come from the directory given as the only argument.
#include "photo/cutout/cutout.h"
#include "photo/cutout/segmentation_model.h"
#include "photo/io/image_io.h"
#include "process_usage.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <iostream>
#include <map>
#include <sstream>
#include <string>

namespace tessavo {
namespace {

QString g_dir;
const Rgb g_colour {30, 144, 255};
constexpr int n = SegmentationModel::input_size;

QString photo_path(int mp)
{
    return g_dir + QStringLiteral("/photo_%1mp.jpg").arg(mp);
}

const QImage &photo(int mp)
{
    static std::map<int, QImage> cache;
    auto found = cache.find(mp);
    if (found == cache.end())
        found = cache.emplace(mp, cutout::to_rgb(ImageIO::read(photo_path(mp)))).first;
    return found->second;
}

// The same soft disc as pillow_stages.py: a network-like score map.
const std::vector<std::uint8_t> &sample_mask()
{
    static const std::vector<std::uint8_t> mask = [] {
        constexpr int centre = n / 2;
        std::vector<float> scores(std::size_t(n) * n);
        for (int y = 0; y < n; ++y) {
            for (int x = 0; x < n; ++x) {
                const float d
                    = std::hypot(float(x - centre), float(y - centre)) / float(double(n) / 3.0);
                scores[std::size_t(y) * n + x] = std::clamp(4.0f * (1.0f - d), -1.0f, 1.0f);
            }
        }
        return cutout::scores_to_mask(scores);
    }();
    return mask;
}

const std::vector<std::uint8_t> &alpha(int mp)
{
    static std::map<int, std::vector<std::uint8_t>> cache;
    auto found = cache.find(mp);
    if (found == cache.end())
        found = cache.emplace(mp, cutout::resize_mask(sample_mask(), n, n, photo(mp).size())).first;
    return found->second;
}

const QImage &cut(int mp)
{
    static std::map<int, QImage> cache;
    auto found = cache.find(mp);
    if (found == cache.end()) {
        QImage image = photo(mp).copy();
        cutout::put_alpha(image, alpha(mp));
        found = cache.emplace(mp, image).first;
    }
    return found->second;
}

// A work image kept between rounds and restored outside the timer, so no
// stage pays for fresh pages that the Pillow side does not pay for either.
QImage &work_copy_of(const QImage &source, int mp)
{
    static std::map<int, QImage> works;
    QImage &work = works[mp];
    if (work.size() != source.size())
        work = source.copy();
    else
        std::memcpy(work.bits(), source.constBits(), std::size_t(source.sizeInBytes()));
    work.reinterpretAsFormat(source.format());
    return work;
}

QByteArray hash_pixels(const QImage &image, QImage::Format packed, int bytes_per_pixel)
{
    const QImage converted = image.convertToFormat(packed);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (int y = 0; y < converted.height(); ++y)
        hash.addData(QByteArrayView(reinterpret_cast<const char *>(converted.constScanLine(y)),
            qsizetype(converted.width()) * bytes_per_pixel));
    return hash.result().toHex();
}

QByteArray hash_bytes(const void *data, std::size_t size)
{
    return QCryptographicHash::hash(
        QByteArrayView(static_cast<const char *>(data), qsizetype(size)),
        QCryptographicHash::Sha256)
        .toHex();
}

const SegmentationModel &model()
{
    QString error;
    static const auto shared = SegmentationModel::shared(&error);
    if (!shared) {
        std::cerr << "photo_bench_worker: " << error.toStdString() << '\n';
        std::exit(1);
    }
    return *shared;
}

struct Sample
{
    double wall_ms = 0;
    double cpu_ms = 0;
    long faults = 0;
    QByteArray hash;
    qint64 size = 0; // of the file written, where a stage writes one
};

template<typename Work> Sample timed(Work work)
{
    const long faults = bench::minor_faults();
    const double cpu = bench::cpu_ms();
    const auto start = std::chrono::steady_clock::now();
    work();
    const auto end = std::chrono::steady_clock::now();
    Sample sample;
    sample.cpu_ms = bench::cpu_ms() - cpu;
    sample.wall_ms = std::chrono::duration<double, std::milli>(end - start).count();
    sample.faults = bench::minor_faults() - faults;
    return sample;
}

QByteArray rgb_hash(const QImage &image)
{
    return hash_pixels(image, QImage::Format_RGB888, 3);
}

QByteArray rgba_hash(const QImage &image)
{
    return hash_pixels(image, QImage::Format_RGBA8888, 4);
}

// Each stage times only its work; results are hashed and freed afterwards.
Sample run_stage(const std::string &name, int mp, bool want_hash)
{
    Sample sample;
    if (name == "decode") {
        QImage image;
        sample = timed([&] { image = cutout::to_rgb(ImageIO::read(photo_path(mp))); });
        if (want_hash)
            sample.hash = rgb_hash(image);
    } else if (name == "resize_320") {
        const QImage &rgb = photo(mp);
        std::vector<float> tensor;
        sample = timed([&] { tensor = cutout::input_tensor(rgb); });
        if (want_hash)
            sample.hash = hash_bytes(tensor.data(), tensor.size() * sizeof(float));
    } else if (name == "mask_resize") {
        const QSize size = photo(mp).size();
        std::vector<std::uint8_t> mask;
        sample = timed([&] { mask = cutout::resize_mask(sample_mask(), n, n, size); });
        if (want_hash)
            sample.hash = hash_bytes(mask.data(), mask.size());
    } else if (name == "alpha") {
        QImage &work = work_copy_of(photo(mp), mp);
        const std::vector<std::uint8_t> &a = alpha(mp);
        sample = timed([&] { cutout::put_alpha(work, a); });
        if (want_hash)
            sample.hash = rgba_hash(work);
    } else if (name == "blend") {
        QImage &work = work_copy_of(cut(mp), mp);
        sample = timed([&] { cutout::blend_onto(work, g_colour); });
        if (want_hash)
            sample.hash = rgb_hash(work);
    } else if (name == "fullres") {
        QImage &work = work_copy_of(photo(mp), mp);
        // What a background change runs: mask resize, alpha and blend in one pass.
        sample = timed([&] { cutout::blend_mask_onto(work, sample_mask(), n, n, g_colour); });
        if (want_hash)
            sample.hash = rgb_hash(work);
    } else if (name == "refined") {
        // The same background change with the edge refined: from the same
        // mask and the model's view of the photo (which the tensor's resize
        // makes anyway), mask threshold, guided filter, foreground colours
        // and blend, in one pass over the rows.
        QImage &work = work_copy_of(photo(mp), mp);
        const QImage view = cutout::model_view(photo(mp));
        sample
            = timed([&] { cutout::refine_blend_onto(work, view, sample_mask(), n, n, g_colour); });
        if (want_hash)
            sample.hash = rgb_hash(work);
    } else if (name == "refined_in_two_steps") {
        // The check of the fused pass: the cut-out made first, then blended.
        QImage &work = work_copy_of(photo(mp), mp);
        const QImage view = cutout::model_view(photo(mp));
        sample = timed([&] {
            cutout::refine_cut(work, view, sample_mask(), n, n);
            cutout::blend_onto(work, g_colour);
        });
        if (want_hash)
            sample.hash = rgb_hash(work);
    } else if (name == "png_encode") {
        const QImage &image = cut(mp);
        QString path;
        sample = timed([&] { path = ImageIO::write_temp_png(image); });
        sample.size = QFileInfo(path).size();
        if (want_hash)
            sample.hash = rgba_hash(QImage(path));
        QFile::remove(path);
    } else if (name == "inference") {
        const std::vector<float> tensor = cutout::input_tensor(photo(12));
        const SegmentationModel &session = model();
        sample = timed([&] { session.run(tensor); });
    } else if (name == "cutout_file") {
        const SegmentationModel &session = model();
        QString path;
        sample = timed([&] {
            path = ImageIO::write_temp_png(remove_bg_onnx(ImageIO::read(photo_path(mp)), session));
        });
        QFile::remove(path);
    } else {
        std::cerr << "photo_bench_worker: unknown stage " << name << '\n';
        std::exit(2);
    }
    return sample;
}

} // namespace
} // namespace tessavo

using namespace tessavo;

int main(int argc, char **argv)
{
    // photo_data_dir() needs the application's directory.
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::cerr << "usage: photo_bench_worker PHOTO_DIR\n";
        return 2;
    }
    g_dir = QString::fromLocal8Bit(argv[1]);
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string name;
        int mp = 0;
        int want_hash = 0;
        if (!(words >> name >> mp >> want_hash)) {
            std::cerr << "photo_bench_worker: bad request " << line << '\n';
            return 2;
        }
        const Sample s = run_stage(name, mp, want_hash != 0);
        std::cout << "{\"wall_ms\": " << s.wall_ms << ", \"cpu_ms\": " << s.cpu_ms
                  << ", \"faults\": " << s.faults << ", \"hash\": "
                  << (s.hash.isEmpty() ? std::string("null") : '"' + s.hash.toStdString() + '"')
                  << ", \"size\": " << s.size << "}" << std::endl;
    }
    return 0;
}
