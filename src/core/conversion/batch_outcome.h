#pragma once

#include <QList>
#include <QString>
#include <QStringList>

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
};

// The text of the notice at the end of a batch: exactly
// "所有文件执行已完成！" when every file succeeded, else how many succeeded
// and, for each failed or stopped file, its reason and last messages.
QString batch_summary(const QList<FileOutcome> &outcomes);

bool all_succeeded(const QList<FileOutcome> &outcomes);

} // namespace tessavo
