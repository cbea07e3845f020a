#include "conversion/conversion_args.h"

#include "conversion/conversion_pages.h"

#include <QFileInfo>

namespace tessavo {

namespace {

bool is_digit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

// Reads digits with single underscores between them from pos on. Returns
// how many digits were read; an underscore not between two digits makes the
// whole text invalid (ok = false).
int read_digits(QStringView text, qsizetype &pos, bool &ok)
{
    int digits = 0;
    while (pos < text.size()) {
        if (is_digit(text[pos])) {
            ++digits;
            ++pos;
        } else if (text[pos] == u'_') {
            if (digits == 0 || pos + 1 >= text.size() || !is_digit(text[pos + 1])) {
                ok = false;
                return digits;
            }
            ++pos;
        } else {
            break;
        }
    }
    return digits;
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

ConversionArgs video_args(const QString &output_format, const SettingsMap &settings)
{
    ConversionArgs args;
    // No video setting applies to GIF output, not even scale or volume.
    if (output_format.toLower() == u"gif")
        return args;
    add_if_present(args.words, settings, "crf", "-crf");
    add_if_present(args.words, settings, "视频帧数(fps)", "-r");
    add_if_present(args.words, settings, "视频编码", "-c:v");
    const QString volume = setting(settings, "音量");
    if (!volume.isEmpty()) {
        if (!is_volume_number(volume)) {
            args.status = ConversionArgs::Status::InvalidVolume;
            args.words.clear();
            return args;
        }
        args.words << QStringLiteral("-filter:a") << QStringLiteral("volume=") + volume;
    }
    args.words << scale_words(
        setting(settings, "宽度").trimmed(), setting(settings, "高度").trimmed());
    return args;
}

ConversionArgs audio_args(const SettingsMap &settings)
{
    ConversionArgs args;
    add_if_present(args.words, settings, "采样率(Hz)", "-ar");
    QString bitrate = setting(settings, "比特率(kbps)");
    if (!bitrate.isEmpty()) {
        // The dialog offers kilobits per second; ffmpeg reads a bare figure
        // as bits per second.
        bool is_figure = false;
        bitrate.toUInt(&is_figure);
        if (is_figure)
            bitrate += u'k';
        args.words << QStringLiteral("-b:a") << bitrate;
    }
    const QString volume = setting(settings, "音量");
    if (!volume.isEmpty())
        args.words << QStringLiteral("-filter:a") << QStringLiteral("volume=") + volume;
    return args;
}

} // namespace

bool is_volume_number(QStringView text)
{
    qsizetype pos = 0;
    if (pos < text.size() && (text[pos] == u'+' || text[pos] == u'-'))
        ++pos;
    const QStringView rest = text.sliced(pos);
    for (const char *word : {"inf", "infinity", "nan"}) {
        if (rest.compare(QLatin1StringView(word), Qt::CaseInsensitive) == 0)
            return true;
    }
    bool ok = true;
    int mantissa_digits = read_digits(text, pos, ok);
    if (ok && pos < text.size() && text[pos] == u'.') {
        ++pos;
        // An underscore may not touch the point: "1_.5" and "1._5" fail.
        if (pos < text.size() && text[pos] == u'_')
            return false;
        mantissa_digits += read_digits(text, pos, ok);
    }
    if (!ok || mantissa_digits == 0)
        return false;
    if (pos < text.size() && (text[pos] == u'e' || text[pos] == u'E')) {
        ++pos;
        if (pos < text.size() && (text[pos] == u'+' || text[pos] == u'-'))
            ++pos;
        if (read_digits(text, pos, ok) == 0 || !ok)
            return false;
    }
    return pos == text.size();
}

QStringList scale_words(const QString &width, const QString &height)
{
    if (width.isEmpty() && height.isEmpty())
        return {};
    const QString w = width.isEmpty() ? QStringLiteral("-1") : width;
    const QString h = height.isEmpty() ? QStringLiteral("-1") : height;
    return {QStringLiteral("-vf"), QStringLiteral("scale=") + w + u':' + h};
}

QString settings_file_for_page(int page_index)
{
    const ConversionPage *page = conversion_page(page_index);
    return page ? page->settings_file : QString();
}

ConversionArgs build_args_from_settings(
    int page_index, const QString &output_format, const SettingsMap &settings)
{
    switch (page_index) {
    case 1:
        return video_args(output_format, settings);
    case 2:
        return audio_args(settings);
    case 3: {
        ConversionArgs args;
        args.words
            = scale_words(setting(settings, "宽度").trimmed(), setting(settings, "高度").trimmed());
        return args;
    }
    default:
        return {};
    }
}

ConversionArgs build_compression_args(const CompressionControls &controls)
{
    ConversionArgs args;
    args.words << QStringLiteral("-c:v") << controls.encoder;
    const QString crf = controls.crf.trimmed();
    if (!crf.isEmpty())
        args.words << QStringLiteral("-crf") << crf;
    args.words << scale_words(controls.width.trimmed(), controls.height.trimmed());
    return args;
}

ConversionArgs build_conversion_args(
    int page_index, const QString &output_format, const CompressionControls &controls)
{
    if (page_index == 4)
        return build_compression_args(controls);
    // GIF output takes no video setting, so its file need not be readable.
    if (page_index == 1 && output_format.toLower() == u"gif")
        return {};
    QString error;
    const SettingsMap settings = read_config(settings_file_for_page(page_index), &error);
    if (!error.isEmpty()) {
        ConversionArgs args;
        args.status = ConversionArgs::Status::SettingsUnreadable;
        args.error = QFileInfo(settings_file_for_page(page_index)).fileName() + u": " + error;
        return args;
    }
    return build_args_from_settings(page_index, output_format, settings);
}

} // namespace tessavo
