// The photo tool's image reader on arbitrary file content under each name
// the tool accepts: it returns an image within the pixel cap (within the
// side asked for, read reduced) or throws PhotoError, and the readability
// check agrees with the reader.
#include "fuzz_support.h"

#include "photo/imaging/photo_error.h"
#include "photo/io/image_io.h"

#include <QCoreApplication>
#include <QImageReader>

using namespace tessavo;

namespace {

// The format plugins choose by content first and by the name second, so the
// name is part of the input.
const char *const suffixes[] = {"png", "jpg", "gif", "bmp", "webp", "tif", "ico", "jpeg"};

// Decoding and scaling megapixels under the cap is seconds of honest work under
// the sanitizers (the pixels are allocated, cleared and scaled), which the
// fuzzer would report as a hang. So a file whose header claims that much
// stops after the checks (a claim over the cap still goes through both reads,
// which must refuse it before decoding), and Qt's decoders may allocate no
// more than a few megapixels, whatever a file says elsewhere (a GIF's screen
// beside a small first frame). Unit tests read pictures of every size.
constexpr qint64 decoded_pixels_max = qint64(1) << 21;
constexpr int decoder_allocation_mb = 16;

bool claims_a_large_picture(const QString &path)
{
    const QSize claimed = QImageReader(path).size();
    const qint64 pixels = claimed.isValid() ? qint64(claimed.width()) * claimed.height() : 0;
    return pixels > decoded_pixels_max && pixels <= ImageIO::max_pixels;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    // Qt finds its image format plugins through the application object.
    static QCoreApplication app(*argc, *argv);
    // The reader raises Qt's limit to what the cap needs on its first use.
    try {
        ImageIO::check_readable(QString());
    } catch (const PhotoError &) {
    }
    QImageReader::setAllocationLimit(decoder_allocation_mb);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const QString path = fuzz::scratch_path(
        QStringLiteral("input.") + QString::fromLatin1(suffixes[data[0] % std::size(suffixes)]));
    fuzz::write_file(path, fuzz::to_bytes(data + 1, size - 1));

    bool checked = false;
    try {
        ImageIO::check_readable(path);
        checked = true;
    } catch (const PhotoError &error) {
        FUZZ_CHECK(!error.text().isEmpty());
    }
    // Only a file the check let through is probed: Qt's own guess at other
    // content can decode it whole just to tell its size.
    if (checked && claims_a_large_picture(path))
        return 0;
    try {
        const QImage image = ImageIO::read(path);
        FUZZ_CHECK(!image.isNull());
        FUZZ_CHECK(qint64(image.width()) * image.height() <= ImageIO::max_pixels);
        // What the reader decodes, the check must have let through.
        FUZZ_CHECK(checked);
    } catch (const PhotoError &error) {
        FUZZ_CHECK(!error.text().isEmpty());
    }
    // The reduced read, PNG rows averaged as they are decoded included.
    const int side = 1 + int(size % 8);
    try {
        const QImage image = ImageIO::read(path, side);
        FUZZ_CHECK(!image.isNull());
        FUZZ_CHECK(image.width() <= side && image.height() <= side);
        FUZZ_CHECK(checked);
    } catch (const PhotoError &error) {
        FUZZ_CHECK(!error.text().isEmpty());
    }
    return 0;
}
