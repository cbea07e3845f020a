// The reference for the photo section's JPEG figures: libjpeg-turbo alone,
// as a program that only decodes would call it. Reads "decode MEGAPIXELS
// HASH" lines and answers each with one JSON sample, as photo_bench_worker
// does: the file read and the decode into a buffer reused from the last
// round (B, G, R, A, as ours) are timed; with HASH 1, the SHA-256 of the R,
// G, B bytes follows outside the timer. Photos come from the directory given
// as the only argument.
#include "process_usage.h"

#include <QCryptographicHash>

#include <jpeglib.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Both buffers are kept from one round to the next, so a warm round pays
// neither allocation nor page faults.
std::vector<unsigned char> g_bytes;
std::vector<unsigned char> g_pixels;

// libjpeg's own error handling ends the program: the reference is only
// given whole photos.
bool decode(const std::string &path, unsigned *width, unsigned *height)
{
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (!file)
        return false;
    std::fseek(file, 0, SEEK_END);
    const long size = std::ftell(file);
    std::rewind(file);
    g_bytes.resize(std::size_t(size > 0 ? size : 0));
    const bool read = std::fread(g_bytes.data(), 1, g_bytes.size(), file) == g_bytes.size();
    std::fclose(file);
    if (!read || g_bytes.empty())
        return false;
    jpeg_decompress_struct info {};
    jpeg_error_mgr errors {};
    info.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, g_bytes.data(), static_cast<unsigned long>(g_bytes.size()));
    jpeg_read_header(&info, TRUE);
    info.out_color_space = JCS_EXT_BGRA;
    jpeg_start_decompress(&info);
    const std::size_t stride = std::size_t(info.output_width) * 4;
    g_pixels.resize(stride * info.output_height);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = g_pixels.data() + stride * info.output_scanline;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    *width = info.output_width;
    *height = info.output_height;
    jpeg_destroy_decompress(&info);
    return true;
}

std::string rgb_hash(unsigned width, unsigned height)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    std::vector<char> row(std::size_t(width) * 3);
    for (std::size_t y = 0; y < height; ++y) {
        const unsigned char *bgra = g_pixels.data() + y * width * 4;
        for (std::size_t x = 0; x < width; ++x) {
            row[3 * x] = char(bgra[4 * x + 2]);
            row[3 * x + 1] = char(bgra[4 * x + 1]);
            row[3 * x + 2] = char(bgra[4 * x]);
        }
        hash.addData(QByteArrayView(row.data(), qsizetype(row.size())));
    }
    return hash.result().toHex().toStdString();
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::cerr << "usage: jpeg_raw_decode PHOTO_DIR\n";
        return 2;
    }
    const std::string dir = argv[1];
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string stage;
        int mp = 0;
        int want_hash = 0;
        if (!(words >> stage >> mp >> want_hash) || stage != "decode") {
            std::cerr << "jpeg_raw_decode: bad request " << line << '\n';
            return 2;
        }
        const std::string path = dir + "/photo_" + std::to_string(mp) + "mp.jpg";
        unsigned width = 0;
        unsigned height = 0;
        const long faults = tessavo::bench::minor_faults();
        const double cpu = tessavo::bench::cpu_ms();
        const auto start = std::chrono::steady_clock::now();
        if (!decode(path, &width, &height)) {
            std::cerr << "jpeg_raw_decode: cannot read " << path << '\n';
            return 1;
        }
        const auto end = std::chrono::steady_clock::now();
        const double spent = tessavo::bench::cpu_ms() - cpu;
        const long faulted = tessavo::bench::minor_faults() - faults;
        std::cout << "{\"wall_ms\": "
                  << std::chrono::duration<double, std::milli>(end - start).count()
                  << ", \"cpu_ms\": " << spent << ", \"faults\": " << faulted << ", \"hash\": "
                  << (want_hash ? '"' + rgb_hash(width, height) + '"' : std::string("null")) << "}"
                  << std::endl;
    }
    return 0;
}
