#pragma once

#include "core/conversion/media_probe.h"
#include "core/conversion/target_size.h"
#include "gui/conversion/conversion_job.h"

#include <QPointer>
#include <QTemporaryDir>

#include <memory>

namespace tessavo {

class OutputWorker;

// Compresses one file to a size: reads its duration and streams with
// ffprobe, works out the bitrates and frame size, encodes in two passes and,
// should the result come out over the target, encodes the second pass again
// with a lower bitrate (at most max_retries times). Succeeds only with a
// result at or under the target; the runner publishes it.
//
// The pass logs live in a private temporary folder that ffmpeg runs in; it
// is removed as soon as the file ends, stopped or not.
class TargetSizeJob : public ConversionJob
{
    Q_OBJECT

public:
    struct Request
    {
        QString codec; // "libx264" or "libx265"
        QString output_format; // "MP4", "MKV", ...
        qint64 target_bytes = 0;
        QString width; // the page's size fields, empty = keep
        QString height;
    };

    TargetSizeJob(const QString &input_file, const QString &output_file, const Request &request,
        QObject *parent = nullptr);
    ~TargetSizeJob() override;

    void start() override;
    void stop() override;
    bool is_running() const override { return !ended; }
    bool stop_requested() const override { return stop_was_requested; }
    bool failed_to_start() const override { return start_failed; }
    QString start_error() const override { return start_message; }
    const FileOutcome &outcome() const override { return file_outcome; }

    // The pass-log folder while the job runs; empty before and after.
    QString pass_log_folder() const;
    // The ffmpeg of the pass running now (null while probing or after).
    OutputWorker *current_worker() const { return worker; }

private:
    void probed(const std::optional<MediaInfo> &probed_info, const QString &error);
    void start_pass(int pass);
    void pass_finished(int pass);
    void check_size();
    void say(const QString &line);
    void end(FileOutcome::Result result, const QString &reason, const QString &report = {});

    QString input_path;
    QString output_path;
    Request request;
    MediaProbe probe;
    QPointer<OutputWorker> worker;
    std::unique_ptr<QTemporaryDir> log_folder;
    MediaInfo info;
    TargetPlan plan;
    int retries = 0;
    FileOutcome file_outcome;
    QString start_message;
    bool ended = false;
    bool start_failed = false;
    bool stop_was_requested = false;
};

} // namespace tessavo
