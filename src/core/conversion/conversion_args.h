#pragma once

#include "core/settings/settings_file.h"

#include <QString>
#include <QStringList>

namespace tessavo {

// The compression page's controls as they read when a file starts.
struct CompressionControls
{
    QString encoder;
    QString crf;
    QString width;
    QString height;
};

// The extra ffmpeg words for one file, standing between the input and the
// output path, or why there are none to give.
struct ConversionArgs
{
    enum class Status {
        Ok,
        InvalidVolume, // a volume ffmpeg's filter would not take: the batch stops
        InvalidSize, // a width or height that is no size: the batch stops
        SettingsUnreadable, // the settings file exists but cannot be read
    };
    Status status = Status::Ok;
    QStringList words;
    QString error;

    bool ok() const { return status == Status::Ok; }
};

// Whether ffmpeg's volume filter takes the text as a gain, so it can be
// refused before ffmpeg starts: a plain decimal number (optional sign, digits
// with an optional point and fraction, optional exponent) of at most 100 in
// size. "1_000", "nan", "inf", "1e1000", "1,5" and anything else fail; so do
// gains past 100 (+40 dB), on which ffmpeg's encoders fail or hang.
bool is_volume_number(QStringView text);

// Whether the text is a width or height the dialogs allow: ASCII digits
// only, 0 to 9999. Nothing else may reach the scale filter's text.
bool is_size_number(QStringView text);

// Words before "-i" that keep ffmpeg's image demuxer from reading a "%" in
// the input path as a sequence pattern (which would read a neighbouring
// file instead); empty where that demuxer does not apply.
QStringList image_input_options(const QString &input_file);

// Words before the output path that make ffmpeg write exactly the named
// file, "%" and all: its image muxer would read a "%d" anywhere in the path
// as a sequence pattern, and takes over WEBP output for such a path.
// Single-image formats get one frame written under the literal name; WEBP
// keeps its own muxer (and its animation); other formats need nothing.
QStringList image_output_options(const QString &output_format, const QString &output_path);

// "-vf" and a scale filter from a width and a height text (empty = missing);
// the caller checks both with is_size_number first.
QStringList scale_words(const QString &width, const QString &height);

// The builders of the four kinds of conversion (their rows in
// conversion_kind.cpp): video and audio words from their settings, image
// words from its sizes, compression words from the page's controls.
ConversionArgs video_args(
    const QString &output_format, const SettingsMap &settings, const CompressionControls &controls);
ConversionArgs audio_args(
    const QString &output_format, const SettingsMap &settings, const CompressionControls &controls);
ConversionArgs image_args(
    const QString &output_format, const SettingsMap &settings, const CompressionControls &controls);
ConversionArgs compression_args(
    const QString &output_format, const SettingsMap &settings, const CompressionControls &controls);

} // namespace tessavo
