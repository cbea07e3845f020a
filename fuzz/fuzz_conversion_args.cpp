// The argument rules on arbitrary setting values: whatever the settings hold,
// the words come in option/value pairs and a filter graph only ever gets a
// plain number, never ffmpeg's filter syntax.
#include "fuzz_support.h"

#include "core/conversion/conversion_args.h"
#include "core/conversion/conversion_kind.h"
#include "core/text/regex_view.h"

#include <QRegularExpression>

#include <iterator>

using namespace tessavo;

namespace {

// The rows the builders read, filled from the input's lines in this order;
// the last is the photo tool's, which no builder may turn into words.
const char *const keys[] = {setting_keys::volume, setting_keys::width, setting_keys::height,
    setting_keys::crf, setting_keys::frame_rate, setting_keys::video_codec,
    setting_keys::sample_rate, setting_keys::bitrate, setting_keys::enhance_engine};

// Every option a builder gives.
const QStringList &known_options()
{
    static const QStringList options
        = QStringLiteral("-crf -r -c:v -filter:a -vf -ar -b:a").split(u' ');
    return options;
}

const char *const output_formats[] = {"mp4", "GIF", "gif", "mkv", "mp3", "wav", "png", "jpg"};

// A number as ffmpeg's option parser reads it: no blank, comma, colon,
// quote, bracket, semicolon or '=' that would start another filter or option.
bool is_plain_number(QStringView text)
{
    static const QRegularExpression number(QStringLiteral("^[A-Za-z0-9+\\-._]+$"));
    return tessavo::match_view(number, text).hasMatch();
}

void check_filter_word(const QString &option, const QString &value)
{
    if (option == u"-filter:a") {
        FUZZ_CHECK(value.startsWith(u"volume="));
        FUZZ_CHECK(is_plain_number(QStringView(value).sliced(7)));
    } else if (option == u"-vf") {
        FUZZ_CHECK(value.startsWith(u"scale="));
        const QList<QStringView> sides = QStringView(value).sliced(6).split(u':');
        FUZZ_CHECK(sides.size() == 2);
        FUZZ_CHECK(is_plain_number(sides[0]) && is_plain_number(sides[1]));
    }
}

void check_args(const ConversionArgs &args)
{
    if (!args.ok()) {
        FUZZ_CHECK(args.words.isEmpty());
        return;
    }
    FUZZ_CHECK(args.words.size() % 2 == 0);
    for (qsizetype i = 0; i < args.words.size(); i += 2) {
        FUZZ_CHECK(known_options().contains(args.words[i]));
        check_filter_word(args.words[i], args.words[i + 1]);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    // The kinds in page order, so the corpus keeps its meaning; a new kind
    // joins without an edit here.
    const auto kinds = conversion_kinds();
    const ConversionKind &kind = *kinds[data[0] % kinds.size()];
    const QString format
        = QString::fromLatin1(output_formats[(data[0] / kinds.size()) % std::size(output_formats)]);
    const QStringList fields = QString::fromUtf8(fuzz::to_bytes(data + 1, size - 1)).split(u'\n');

    SettingsMap settings;
    for (qsizetype i = 0; i < fields.size() && i < qsizetype(std::size(keys)); ++i)
        settings.insert(QString::fromUtf8(keys[i]), fields[i]);
    const auto field = [&fields](qsizetype i) { return i < fields.size() ? fields[i] : QString(); };

    is_volume_number(field(0));
    // The compression page's size fields take only what their integer
    // validators let in; the other kinds don't read the controls.
    const auto typed = [&field](qsizetype i) {
        QString text = field(i);
        text.removeIf([](QChar c) { return !(c >= u'0' && c <= u'9') && c != u'+' && c != u'-'; });
        return text;
    };
    const CompressionControls controls {field(5), field(3), typed(1), typed(2)};
    check_args(build_args_from_settings(kind, format, settings, controls));
    return 0;
}
