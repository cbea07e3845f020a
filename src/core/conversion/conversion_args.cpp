#include "core/conversion/conversion_args.h"

#include "core/conversion/conversion_kind.h"
#include "core/text/regex_view.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <cmath>

namespace tessavo {

namespace {

// Extensions ffmpeg's image2 demuxer claims when a name holds a pattern
// (ffmpeg 5.1); the others go to demuxers that take a name literally.
const QStringList &image2_input_extensions()
{
    static const QStringList extensions = QStringLiteral(
        "bmp dds exr j2k jp2 jpeg jpg pam pbm pcx pgm png ppm ras sgi sun svg tga tif tiff webp "
        "xbm xpm")
                                              .split(u' ');
    return extensions;
}

// Output formats written by ffmpeg's image2 muxer; WEBP, ICO and GIF have
// muxers of their own.
const QStringList &image2_output_formats()
{
    static const QStringList formats = QStringLiteral("bmp jpeg jpg png tif tiff").split(u' ');
    return formats;
}

QString setting(const SettingsMap &settings, const char *key)
{
    return settings.value(QString::fromUtf8(key));
}

void add_if_present(
    QStringList &words, const SettingsMap &settings, const char *key, const char *option)
{
    const QString value = setting(settings, key);
    if (!value.isEmpty())
        words << QString::fromLatin1(option) << value;
}

ConversionArgs refusal(ConversionArgs::Status status, const QString &value)
{
    ConversionArgs args;
    args.status = status;
    args.error = value;
    return args;
}

// "-filter:a volume=..." for a volume ffmpeg takes; false (and args turned
// into a refusal) for any other text, which must never reach the filter.
bool add_volume(ConversionArgs &args, const SettingsMap &settings)
{
    const QString volume = setting(settings, setting_keys::volume);
    if (volume.isEmpty())
        return true;
    if (!is_volume_number(volume)) {
        args = refusal(ConversionArgs::Status::InvalidVolume, volume);
        return false;
    }
    args.words << QStringLiteral("-filter:a") << QStringLiteral("volume=") + volume;
    return true;
}

// The scale rule on trimmed width and height texts, refusing any that is not
// a size: a filter-graph text there would make ffmpeg open files.
bool add_scale_words(ConversionArgs &args, const QString &width, const QString &height)
{
    for (const QString &size : {width, height}) {
        if (!size.isEmpty() && !is_size_number(size)) {
            args = refusal(ConversionArgs::Status::InvalidSize, size);
            return false;
        }
    }
    args.words << scale_words(width, height);
    return true;
}

bool add_scale(ConversionArgs &args, const SettingsMap &settings)
{
    return add_scale_words(args, setting(settings, setting_keys::width).trimmed(),
        setting(settings, setting_keys::height).trimmed());
}

} // namespace

bool is_volume_number(QStringView text)
{
    // ASCII digits only, like ffmpeg.
    static const QRegularExpression number(
        QStringLiteral("^[+-]?(?:[0-9]+\\.?[0-9]*|\\.[0-9]+)(?:[eE][+-]?[0-9]+)?\\z"));
    if (!match_view(number, text).hasMatch())
        return false;
    bool ok = false;
    const double value = text.toDouble(&ok);
    // toDouble() refuses what overflows, such as 1e1000.
    return ok && std::isfinite(value) && std::fabs(value) <= 100.0;
}

bool is_size_number(QStringView text)
{
    if (text.isEmpty())
        return false;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return false;
    }
    bool ok = false;
    const qulonglong number = text.toULongLong(&ok);
    return ok && number <= 9999;
}

QStringList image_input_options(const QString &input_file)
{
    const QString suffix = QFileInfo(input_file).suffix().toLower();
    if (!input_file.contains(u'%') || !image2_input_extensions().contains(suffix))
        return {};
    // The demuxer is named too: "-pattern_type" is refused by any other, and
    // a name like "50%.png" would not select image2 on its own.
    return {QStringLiteral("-f"), QStringLiteral("image2"), QStringLiteral("-pattern_type"),
        QStringLiteral("none")};
}

QStringList image_output_options(const QString &output_format, const QString &output_path)
{
    const QString format = output_format.toLower();
    if (image2_output_formats().contains(format)) {
        // One frame under the literal name: an animated input would
        // otherwise need a "%d" in the name for its second frame.
        return {QStringLiteral("-frames:v"), QStringLiteral("1"), QStringLiteral("-update"),
            QStringLiteral("1")};
    }
    if (format == u"webp" && output_path.contains(u'%'))
        return {QStringLiteral("-f"), QStringLiteral("webp")};
    return {};
}

QStringList scale_words(const QString &width, const QString &height)
{
    if (width.isEmpty() && height.isEmpty())
        return {};
    const QString w = width.isEmpty() ? QStringLiteral("-1") : width;
    const QString h = height.isEmpty() ? QStringLiteral("-1") : height;
    return {QStringLiteral("-vf"), QStringLiteral("scale=") + w + u':' + h};
}

ConversionArgs video_args(
    const QString & /*output_format*/, const SettingsMap &settings, const CompressionControls &)
{
    ConversionArgs args;
    add_if_present(args.words, settings, setting_keys::crf, "-crf");
    add_if_present(args.words, settings, setting_keys::frame_rate, "-r");
    add_if_present(args.words, settings, setting_keys::video_codec, "-c:v");
    if (!add_volume(args, settings))
        return args;
    add_scale(args, settings);
    return args;
}

ConversionArgs audio_args(
    const QString & /*output_format*/, const SettingsMap &settings, const CompressionControls &)
{
    ConversionArgs args;
    add_if_present(args.words, settings, setting_keys::sample_rate, "-ar");
    QString bitrate = setting(settings, setting_keys::bitrate);
    if (!bitrate.isEmpty()) {
        // The dialog offers kilobits per second; ffmpeg reads a bare figure
        // as bits per second.
        bool is_figure = false;
        bitrate.toUInt(&is_figure);
        if (is_figure)
            bitrate += u'k';
        args.words << QStringLiteral("-b:a") << bitrate;
    }
    add_volume(args, settings);
    return args;
}

ConversionArgs image_args(
    const QString & /*output_format*/, const SettingsMap &settings, const CompressionControls &)
{
    // Only the sizes: the enhancement engine's row is the photo tool's.
    ConversionArgs args;
    add_scale(args, settings);
    return args;
}

ConversionArgs compression_args(
    const QString & /*output_format*/, const SettingsMap &, const CompressionControls &controls)
{
    ConversionArgs args;
    args.words << QStringLiteral("-c:v") << controls.encoder;
    const QString crf = controls.crf.trimmed();
    if (!crf.isEmpty())
        args.words << QStringLiteral("-crf") << crf;
    add_scale_words(args, controls.width.trimmed(), controls.height.trimmed());
    return args;
}

} // namespace tessavo
