#pragma once

#include "settings/settings_file.h"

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
        InvalidVolume, // the video page's volume is not a number: the batch stops
        SettingsUnreadable, // the settings file exists but cannot be read
    };
    Status status = Status::Ok;
    QStringList words;
    QString error;

    bool ok() const { return status == Status::Ok; }
};

// Whether the whole text reads as a floating-point number: optional sign,
// digits with an optional fraction (or a point and digits), optional
// exponent; inf, infinity and nan in any case; single underscores between
// digits. "1,5", "1.5x", "1__0" and "_1" fail.
bool is_volume_number(QStringView text);

// "-vf" and a scale filter from a width and a height text (empty = missing).
QStringList scale_words(const QString &width, const QString &height);

// "config/video_settings.ini", "config/music_settings.ini" or
// "config/image_settings.ini" for pages 1 to 3; empty otherwise.
QString settings_file_for_page(int page_index);

// The words of pages 1 to 3 from an already read settings map.
ConversionArgs build_args_from_settings(
    int page_index, const QString &output_format, const SettingsMap &settings);

// The words of the compression page (page 4) from its controls.
ConversionArgs build_compression_args(const CompressionControls &controls);

// The words for one file of a batch: pages 1 to 3 read their settings file
// now, page 4 uses the controls given.
ConversionArgs build_conversion_args(
    int page_index, const QString &output_format, const CompressionControls &controls);

} // namespace tessavo
