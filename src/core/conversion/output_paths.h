#pragma once

#include <QString>

namespace tessavo {

struct ConversionKind;

// "Tessavo": the directory under the working directory that receives every
// conversion's output.
QString output_root_name();

// The absolute output directory of a kind under the current working
// directory, e.g. /home/me/Tessavo/video.
QString output_directory(const ConversionKind &kind);

// The input's file name without directories, cut before its last "."; a
// name without "." is used whole.
QString output_base_name(const QString &input_file);

// directory/base.format in lower case.
QString output_file_path(
    const QString &directory, const QString &input_file, const QString &output_format);

// Whether two paths name one existing file (through links or "..").
bool is_same_existing_file(const QString &a, const QString &b);

} // namespace tessavo
