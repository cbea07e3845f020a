#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace tessavo {

struct ConversionKind;

// Where one file given on the command line goes.
struct RoutedFile
{
    QString path; // absolute
    // The conversion page's kind, or null for the photo tool.
    const ConversionKind *kind = nullptr;
};

struct FileRouting
{
    QList<RoutedFile> files; // in the order given
    // One line per file that goes nowhere: the name as given and why.
    QStringList problems;
};

// Tells whether the photo tool can open a file, by its content.
using PhotoToolReads = std::function<bool(const QString &path)>;

// Sends each file where the program can use it: an image the photo tool can
// read (by its content, whatever its name) to the photo tool; otherwise, by
// its extension as the file lists take them, a video to the video page, an
// audio file to the audio page and another image to the image page. Missing
// files, folders, unreadable files and other types go nowhere and are named
// in problems. Relative names are taken from the current directory.
FileRouting route_files(const QStringList &paths, const PhotoToolReads &photo_tool_reads);

} // namespace tessavo
