#pragma once

#include <QString>

namespace tessavo {

// "Tessavo": the directory under the working directory that receives every
// conversion's output.
QString output_root_name();

// "video", "music", "image" or "Video_compression" for pages 1 to 4; empty
// for any other page.
QString output_subfolder(int page_index);

// The absolute output directory of a page under the current working
// directory, e.g. /home/me/Tessavo/video.
QString output_directory(int page_index);

// The input's file name without directories, cut before its last "."; a
// name without "." is used whole.
QString output_base_name(const QString &input_file);

// directory/base.format in lower case.
QString output_file_path(
    const QString &directory, const QString &input_file, const QString &output_format);

// Whether two paths name one existing file (through links or "..").
bool is_same_existing_file(const QString &a, const QString &b);

} // namespace tessavo
