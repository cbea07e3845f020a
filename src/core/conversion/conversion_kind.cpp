/*
 * Holds the four kinds of conversion as static tables and turns a kind and an output format into
 * extra ffmpeg words. build_conversion_args reads the kind's settings file where one applies and
 * hands the values to build_args_from_settings, which calls the builder the kind points to. Rows
 * and builders share the setting_keys constants, so a value stored under a row's caption is found
 * by the builder that looks it up. Each kind is one object built on first use and can be held by
 * address.
 */
#include "core/conversion/conversion_kind.h"

#include "core/settings/engine_setting.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <array>
#include <initializer_list>

namespace tessavo {

namespace {

// Adjacent literals join without a separator, so each piece of a long list but the last must end
// in a space, or two extensions would merge into one. Latin-1 is enough for the extensions listed
// here.
QStringList split_words(const char *words)
{
    return QString::fromLatin1(words).split(u' ', Qt::SkipEmptyParts);
}

// Decoded as UTF-8 because some choices are Chinese. A leading "" becomes the empty "not set"
// choice.
QStringList choices(std::initializer_list<const char *> texts)
{
    QStringList list;
    for (const char *text : texts)
        list.append(QString::fromUtf8(text));
    return list;
}

SettingsRow drop_down(const char *key, const QStringList &choices)
{
    return {QString::fromUtf8(key), RowEditor::DropDown, choices, {}};
}

SettingsRow field(const char *key, RowEditor editor)
{
    return {QString::fromUtf8(key), editor, {}, {}};
}

// Read as the photo tool reads it: "gpu" is GPU.
SettingsRow engine_drop_down()
{
    SettingsRow row = drop_down(setting_keys::enhance_engine, choices({"", "自动", "GPU", "CPU"}));
    row.choice_for = engine_setting_choice;
    return row;
}

// Which network enhances; not set means 照片（快速）.
SettingsRow model_drop_down()
{
    // Created without choices because the model texts arrive as a ready list; the empty entry is
    // put in front of them here.
    SettingsRow row = drop_down(setting_keys::enhance_model, {});
    row.choices = QStringList {QString()} + model_setting_texts();
    row.choice_for = model_setting_choice;
    return row;
}

// How much larger the enhanced photo is; not set means 自动.
SettingsRow scale_drop_down()
{
    SettingsRow row = drop_down(setting_keys::enhance_scale, {});
    row.choices = QStringList {QString()} + scale_setting_texts();
    row.choice_for = scale_setting_choice;
    return row;
}

// Shared by video and audio. The texts are gain factors that go into the filter as they stand:
// "1.25" gives "-filter:a volume=1.25", "0" silences the sound, and the empty choice adds no
// filter. A new entry must pass is_volume_number, or choosing it would have the builder refuse the
// file.
QStringList volume_choices()
{
    return choices({"", "0", "1.25", "1.5", "1.75", "2.0", "2.5", "3.0", "4.0"});
}

// Used by both the video and the compression kind, so an extension added here is accepted by both.
QStringList video_extensions()
{
    return split_words("3g2 3gp amv asf avi divx dv f4v flv gif m2ts m4v mkv mov mp4 mpeg mpg "
                       "mts mxf nut ogv rm roq swf ts vob webm wmv yuv avs ivf mj2 nsv r3d thp "
                       "vmd xmv");
}

} // namespace

// With crf 30, width 1280 and the rest not set, video_args gives "-crf 30 -vf scale=1280:-1"; the
// -1 lets ffmpeg keep the aspect ratio.
const ConversionKind &video_kind()
{
    static const ConversionKind kind {
        .sub_folder = QStringLiteral("video"),
        .settings_file = QStringLiteral("video_settings.ini"),
        .settings_rows = {
            drop_down(setting_keys::crf, choices({"", "23.5", "30", "40", "50"})),
            drop_down(setting_keys::frame_rate, choices({"", "30", "60", "90", "120"})),
            drop_down(setting_keys::video_codec, choices({"", "libx264", "libx265"})),
            drop_down(setting_keys::volume, volume_choices()),
            field(setting_keys::width, RowEditor::NumberField),
            field(setting_keys::height, RowEditor::NumberField),
        },
        .settings_title = QT_TRANSLATE_NOOP("Form", "视频高级配置"),
        .saved_message = QT_TRANSLATE_NOOP("Form", "视频设置已保存!"),
        // No video setting applies to GIF output, not even scale or volume.
        .formats_without_settings = {QStringLiteral("gif")},
        .extensions = video_extensions(),
        .file_label = QStringLiteral("视频"),
        .build_args = video_args,
    };
    return kind;
}

// Bit rates are listed without a unit and audio_args adds it: 44100 and 192 give "-ar 44100 -b:a
// 192k".
const ConversionKind &audio_kind()
{
    static const ConversionKind kind {
        .sub_folder = QStringLiteral("music"),
        .settings_file = QStringLiteral("music_settings.ini"),
        .settings_rows = {
            drop_down(setting_keys::sample_rate,
                choices({"", "48000", "44100", "32000", "24000", "16000", "12000", "8000"})),
            drop_down(setting_keys::bitrate, choices({"", "320", "256", "192", "128", "96"})),
            drop_down(setting_keys::volume, volume_choices()),
        },
        .settings_title = QT_TRANSLATE_NOOP("Form", "音频高级配置"),
        .saved_message = QT_TRANSLATE_NOOP("Form", "音频设置已保存!"),
        .formats_without_settings = {},
        .extensions = split_words(
            "aac ac3 aiff alac amr ape au dts eac3 flac m4a m4b mka mlp mp2 mp3 mpc oga ogg opus "
            "ra tak tta voc wav wma wv spx aif caf snd m3u pls midi mid rmi aacp"),
        .file_label = QStringLiteral("音频"),
        .build_args = audio_args,
    };
    return kind;
}

// Only width and height reach image_args; the other three rows are for the photo tool. The size
// fields save whatever was typed, so a value like "50%" is caught only by the builder, which
// answers InvalidSize.
const ConversionKind &image_kind()
{
    static const ConversionKind kind {
        .sub_folder = QStringLiteral("image"),
        .settings_file = QStringLiteral("image_settings.ini"),
        .settings_rows = {
            field(setting_keys::width, RowEditor::TextField),
            field(setting_keys::height, RowEditor::TextField),
            // How the photo tool enhances: 自动, GPU or CPU; not set means 自动.
            engine_drop_down(),
            model_drop_down(),
            scale_drop_down(),
        },
        .settings_title = QT_TRANSLATE_NOOP("Form", "图片高级配置"),
        .saved_message = QT_TRANSLATE_NOOP("Form", "图片设置已保存!"),
        .formats_without_settings = {},
        .extensions = split_words("jpg jpeg png bmp tiff tif webp gif ico jp2 j2k pbm pgm ppm pam "
                                  "pcx tga sgi sun ras xbm xpm dds exr fits jpe svg heic heif avif"),
        .file_label = QStringLiteral("图片"),
        .build_args = image_args,
    };
    return kind;
}

// The empty settings_file makes build_conversion_args skip reading and pass an empty map. The
// words come from the controls alone: encoder libx264 with crf 28 and no sizes gives "-c:v libx264
// -crf 28".
const ConversionKind &compression_kind()
{
    static const ConversionKind kind {
        .sub_folder = QStringLiteral("Video_compression"),
        // Its settings are the page's own controls.
        .settings_file = {},
        .settings_rows = {},
        .settings_title = nullptr,
        .saved_message = nullptr,
        .formats_without_settings = {},
        .extensions = video_extensions(),
        .file_label = QStringLiteral("视频"),
        .build_args = compression_args,
    };
    return kind;
}

std::span<const ConversionKind *const> conversion_kinds()
{
    // Static because the returned span does not own its elements; a local array would leave it
    // dangling.
    static const std::array<const ConversionKind *, 4> kinds {
        &video_kind(), &audio_kind(), &image_kind(), &compression_kind()};
    return kinds;
}

QString ConversionKind::settings_path() const
{
    return settings_file.isEmpty() ? QString() : QStringLiteral("config/") + settings_file;
}

QStringList ConversionKind::name_filters() const
{
    QStringList patterns;
    for (const QString &extension : extensions)
        patterns.append(QStringLiteral("*.") + extension);
    // For images the first filter reads "支持的图片文件 (*.jpg *.jpeg ...)".
    return {QStringLiteral("支持的") + file_label + QStringLiteral("文件 (") + patterns.join(u' ')
            + u')',
        QStringLiteral("所有文件 (*)")};
}

bool ConversionKind::accepts(const QString &path) const
{
    // Judged by name alone, after the last dot: "a.b.MP4" counts as mp4. A name without a dot has
    // an empty suffix, which no list contains, so it is refused.
    return extensions.contains(QFileInfo(path).suffix().toLower());
}

ConversionArgs build_args_from_settings(const ConversionKind &kind, const QString &output_format,
    const SettingsMap &settings, const CompressionControls &controls)
{
    // The result is Ok with no words, not a refusal: video to "GIF" runs without extra options,
    // whatever the settings hold.
    if (kind.formats_without_settings.contains(output_format.toLower()))
        return {};
    return kind.build_args(output_format, settings, controls);
}

ConversionArgs build_conversion_args(
    const ConversionKind &kind, const QString &output_format, const CompressionControls &controls)
{
    // The format is tested here as well as in the function called, so that an unreadable settings
    // file cannot fail a file whose format ignores it.
    if (kind.settings_file.isEmpty()
        || kind.formats_without_settings.contains(output_format.toLower()))
        return build_args_from_settings(kind, output_format, {}, controls);
    QString error;
    const SettingsMap settings = read_config(kind.settings_path(), &error);
    // Reported instead of going on with an empty map, which would convert the file as if nothing
    // had been set.
    if (!error.isEmpty()) {
        ConversionArgs args;
        args.status = ConversionArgs::Status::SettingsUnreadable;
        args.error = kind.settings_file + u": " + error;
        return args;
    }
    return build_args_from_settings(kind, output_format, settings, controls);
}

} // namespace tessavo
