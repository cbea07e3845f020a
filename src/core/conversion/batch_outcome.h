#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include "core/text/lines.h"

namespace tessavo {

// How one file of a batch ended.
struct FileOutcome
{
    enum class Result {
        Succeeded,
        Failed, // ffmpeg ran and failed, or was never started for this file
        Stopped, // the user stopped it
    };
    QString input_file;
    Result result = Result::Succeeded;
    QString reason; // empty on success
    QStringList last_lines; // ffmpeg's last messages, if it ran
    // Set when the output's name was taken by a result that must stay.
    QString saved_as {};
    // What a success wants the user to know ("24.31 MB，目标 …").
    QString report {};
};

// The text of the notice at the end of a batch: "所有文件执行已完成！" when
// every file succeeded, else how many succeeded and, for each failed or
// stopped file, its reason and last messages; then the reports of files that
// have one, each under its file; then the results saved under another name
// than their own.
QString batch_summary(const QList<FileOutcome> &outcomes);

bool all_succeeded(const QList<FileOutcome> &outcomes);

// Reads ffmpeg's messages for one file as they arrive and keeps what its
// failure notice needs: the lines that explain the failure rather than the
// last ones, which are mostly the version banner or encoder statistics. Also
// notices when ffmpeg says it could not write its output, since it may exit
// 0 after that (a disk full while writing the trailer). Memory is bounded
// whatever the output; the log window keeps the whole text.
class FfmpegMessages
{
public:
    void feed(QStringView text);

    // Error lines first, then warnings, then the last other lines, each in
    // the order ffmpeg wrote them; banner, configuration, stream
    // descriptions and statistics dropped. At most max_lines, each cut to
    // max_line_length characters.
    QStringList explaining_lines() const;
    // "No space left on device", "Error writing trailer" and the like.
    bool reports_write_failure() const { return write_failed; }

    static constexpr int max_lines = 6;
    static constexpr int max_line_length = 300;
    // How much of one line is read at all; the rest of it is skipped.
    static constexpr int max_read_length = 4096;

private:
    void read_line(QStringView line);

    // Only the head of an endless line is kept; it still counts as one.
    LineBuffer unfinished {max_read_length};
    // The first errors usually name the cause, the last ones what gave up.
    QStringList first_errors;
    QStringList last_errors;
    QStringList seen_warnings;
    QStringList others;
    bool write_failed = false;
};

} // namespace tessavo
