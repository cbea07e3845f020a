// The progress parser on arbitrary ffmpeg output: fed in pieces it reads what
// it reads from the whole text, and its figures stay in range.
#include "fuzz_support.h"

#include "core/conversion/ffmpeg_progress.h"

#include <cmath>

using namespace tessavo;

namespace {

bool same(const std::optional<double> &a, const std::optional<double> &b)
{
    if (a.has_value() != b.has_value())
        return false;
    return !a || *a == *b || (std::isnan(*a) && std::isnan(*b));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    // The first byte chooses where the text is cut, as reads cut it.
    const int step = 1 + data[0] % 64;
    const QString text = QString::fromUtf8(fuzz::to_bytes(data + 1, size - 1));

    FfmpegProgress whole;
    whole.feed(text);
    FfmpegProgress pieces;
    for (qsizetype at = 0; at < text.size(); at += step)
        pieces.feed(QStringView(text).sliced(at, std::min<qsizetype>(step, text.size() - at)));

    FUZZ_CHECK(same(whole.duration_seconds(), pieces.duration_seconds()));
    FUZZ_CHECK(same(whole.position_seconds(), pieces.position_seconds()));
    FUZZ_CHECK(whole.percent() == pieces.percent());
    FUZZ_CHECK(same(whole.seconds_left(), pieces.seconds_left()));

    // A media duration or position is never negative.
    if (const auto duration = whole.duration_seconds())
        FUZZ_CHECK(!(*duration < 0));
    if (const auto position = whole.position_seconds())
        FUZZ_CHECK(!(*position < 0));
    if (const auto percent = whole.percent())
        FUZZ_CHECK(*percent >= 0 && *percent <= 100);
    if (const auto left = whole.seconds_left()) {
        FUZZ_CHECK(!(*left < 0));
        format_time_left(*left);
    }
    return 0;
}
