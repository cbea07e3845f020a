#pragma once

#include "core/conversion/conversion_args.h"
#include "core/settings/settings_file.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <span>

namespace tessavo {

// The settings keys the argument builders read; each is also the caption of
// its row in the settings dialog.
namespace setting_keys {
inline constexpr const char *crf = "crf";
inline constexpr const char *frame_rate = "视频帧数(fps)";
inline constexpr const char *video_codec = "视频编码";
inline constexpr const char *volume = "音量";
inline constexpr const char *width = "宽度";
inline constexpr const char *height = "高度";
inline constexpr const char *sample_rate = "采样率(Hz)";
inline constexpr const char *bitrate = "比特率(kbps)";
// Read by the photo tool's enhancement, never by ffmpeg.
inline constexpr const char *enhance_engine = "增强引擎";
inline constexpr const char *enhance_model = "增强模型";
inline constexpr const char *enhance_scale = "放大倍数";
} // namespace setting_keys

// How a settings row's value is edited and how its text field treats what
// it shows.
enum class RowEditor {
    DropDown, // only the listed choices; the first (empty) one means "not set"
    NumberField, // shows a loaded value only if it is digits within 0 to 9999; saved trimmed
    TextField, // shows a loaded value unchanged; saved as typed
};

// One row of a kind's settings file, as its dialog shows it: the caption is
// also the key.
struct SettingsRow
{
    QString caption;
    RowEditor editor = RowEditor::DropDown;
    QStringList choices; // drop-down only, in order
    QString default_text; // text fields only
    // Drop-down only: the choice a loaded value stands for, or nothing when
    // it stands for none (the dialog then shows it as unknown and keeps it).
    // Without it only a choice of exactly the loaded text is selected.
    std::optional<QString> (*choice_for)(const QString &value) = nullptr;
};

// Everything that sets one kind of conversion apart. Adding a kind means a
// row in conversion_kind.cpp, its page in the main window's form and the
// line that wires that page to the row.
struct ConversionKind
{
    // The folder under the output root that receives this kind's results.
    QString sub_folder;

    // The settings file inside config/ and its rows; no file when empty.
    QString settings_file;
    QList<SettingsRow> settings_rows;
    const char *settings_title = nullptr; // the dialog's title, translated under "Form"
    const char *saved_message = nullptr; // shown after a successful save
    // Output formats (lower case) no setting applies to; the file is not
    // even read for them.
    QStringList formats_without_settings;

    // Input extensions the file list accepts: lower case, without the dot,
    // in the order the file dialog lists them; and the word for them there.
    QStringList extensions;
    QString file_label;

    // The extra ffmpeg words from the settings read for one file (empty
    // without a settings file) and the compression controls.
    ConversionArgs (*build_args)(const QString &output_format, const SettingsMap &settings,
        const CompressionControls &controls)
        = nullptr;

    // "config/" + settings_file, relative to the working directory; empty
    // without a settings file.
    QString settings_path() const;
    // The add dialog's two name filters, this kind's own first.
    QStringList name_filters() const;
    // Whether a file's name ends in one of the extensions, in any letter case.
    bool accepts(const QString &path) const;
};

const ConversionKind &video_kind();
const ConversionKind &audio_kind();
const ConversionKind &image_kind();
const ConversionKind &compression_kind();

// Every kind, in the order of the main window's pages.
std::span<const ConversionKind *const> conversion_kinds();

// The words for one file from settings already read (the fuzzer's and
// tests' way in): none for a format the kind's settings don't apply to.
ConversionArgs build_args_from_settings(const ConversionKind &kind, const QString &output_format,
    const SettingsMap &settings, const CompressionControls &controls = {});

// The words for one file of a batch: the kind's settings file is read now.
ConversionArgs build_conversion_args(
    const ConversionKind &kind, const QString &output_format, const CompressionControls &controls);

} // namespace tessavo
