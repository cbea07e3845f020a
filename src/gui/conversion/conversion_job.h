#pragma once

#include "core/conversion/batch_outcome.h"

#include <QObject>

namespace tessavo {

// One file's conversion as the batch runner drives it: started once,
// stoppable, reporting its output as text and its end once. OutputWorker
// runs one ffmpeg; TargetSizeJob runs ffprobe and two passes.
class ConversionJob : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    virtual void start() = 0;
    // Returns at once; finished_signal follows the end.
    virtual void stop() = 0;

    // Starting or running, and its end not yet reported.
    virtual bool is_running() const = 0;
    virtual bool stop_requested() const = 0;
    // A program it needs could not be started at all; why, in start_error.
    virtual bool failed_to_start() const = 0;
    virtual QString start_error() const = 0;
    virtual const FileOutcome &outcome() const = 0;

signals:
    void log_signal(const QString &text);
    void finished_signal();
    // A job of several ffmpeg runs says which one starts ("第 1/2 遍"), so the
    // log window can show one progress bar over all of them.
    void pass_started(int pass, int count, const QString &label);
};

} // namespace tessavo
