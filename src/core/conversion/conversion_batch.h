#pragma once

#include "core/conversion/batch_outcome.h"
#include "core/conversion/staged_output.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <ctime>
#include <memory>

namespace tessavo {

struct ConversionKind;

// A batch of conversions without its windows: the queue of files, the output
// of the file being converted (under a temporary name until it is known to
// be good), what ffmpeg said about it, and what became of every file. The
// runner window starts each file's ffmpeg and tells the batch how it ended.
class ConversionBatch
{
public:
    // The kind and the format are fixed for the whole batch.
    void start(const ConversionKind &kind, const QString &format, const QStringList &files);
    // Forgets the queue and the outcomes (a batch ended by a refusal).
    void clear();

    bool has_current() const { return next < files.size(); }
    const QString &current_input() const { return files.at(next); }
    int current_index() const { return next; }
    int size() const { return int(files.size()); }
    const ConversionKind &kind() const { return *batch_kind; }
    const QString &format() const { return output_format; }

    // Reserves the current file's output beside its final name in the kind's
    // output folder, after clearing what a killed run left there. Returns the
    // temporary path ffmpeg writes, or nothing with the reason the file cannot
    // be converted (the folder cannot be made or written, or the output
    // would overwrite the input).
    QString reserve_output(QString *reason);

    // ffmpeg's messages for the current file, as they arrive.
    void feed_messages(QStringView text) { messages.feed(text); }

    // Records how the current file ended and moves to the next. A success is
    // checked against ffmpeg's messages (it may exit 0 after failing to
    // write) and published under its final name, or beside it when that
    // name was taken during the batch (*note then says so); anything else
    // drops the output and keeps the lines that explain it, named as the
    // user knows the file.
    void finish_current(FileOutcome outcome, QString *note = nullptr);
    // Records the current file as not converted, for this reason.
    void skip_current(const QString &reason);

    const QList<FileOutcome> &outcomes() const { return results; }

private:
    const ConversionKind *batch_kind = nullptr;
    QString output_format;
    QStringList files;
    int next = 0;
    QList<FileOutcome> results;
    // Results that appeared since then are never replaced.
    timespec started = {};
    std::unique_ptr<StagedOutput> staged;
    FfmpegMessages messages;
};

} // namespace tessavo
