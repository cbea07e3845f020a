#pragma once

#include "photo/jobs/photo_processor.h"

#include <QImage>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class QThread;

namespace tessavo {

// Runs the photo jobs of one window, each on its own worker thread, and owns
// those threads until they have ended. Results of the current job are passed
// on; results of a job that is no longer current (replaced by a newer job or
// abandoned when its window closed) are dropped, and a dropped result file is
// deleted. When the application quits, running upscalers are terminated and
// the job threads waited for, bounded, so no running thread is destroyed; an
// upscaler that ignores SIGTERM is killed.
class PhotoJobController : public QObject
{
    Q_OBJECT

public:
    // What start() hands back: whether the job started, or why it did not.
    struct Started
    {
        bool ok = false;
        QString error; // set when the model could not be loaded
        explicit operator bool() const { return ok; }
    };

    explicit PhotoJobController(QObject *parent = nullptr);
    ~PhotoJobController() override;

    // Creates a worker for one image (single job) or a list (batch) and starts
    // it. A job started while an earlier one still winds down makes that one stale.
    Started start_single(
        const QString &image_path, PhotoOperation operation, const PhotoOptions &options);
    Started start_batch(
        const QStringList &image_paths, PhotoOperation operation, const PhotoOptions &options);

    // Cancels the current job: its upscaler is ended and a batch stops
    // before its next file; what it reports still arrives.
    void terminate_current();
    // Cancels the current job and drops whatever it still reports (a result
    // file is deleted on arrival).
    void cancel_current();
    // Cancels every job, batches too, and drops what they still report; the
    // given files go once no single job that may read them runs.
    void abandon_all(const QStringList &files);
    // Single jobs still running report nothing more and their result files are
    // deleted. The given files go too: at once, or once no single job that may
    // still read them is running.
    void abandon_single_jobs(const QStringList &files);
    // Terminates upscalers, ends every job thread and waits for them, at most
    // timeout_ms in all. Threads that outlive the wait are left to end on their own.
    void shutdown(int timeout_ms);

    // Jobs whose threads have not ended yet, current or stale.
    int running_jobs() const { return static_cast<int>(jobs.size()); }

signals:
    void single_finished(const QString &path);
    void single_result(const QImage &image, const QImage &preview);
    void single_failed(const QString &text);
    void batch_finished();
    void batch_failed(const QString &text);
    void single_progress(int percent);
    void batch_progress(int percent);
    void batch_file_started(int index, int total, const QString &path);
    void batch_file_progress(int index, int total, double fraction);
    void batch_file_written(const QString &input, const QString &output);
    void batch_file_failed(const QString &input, const QString &reason);

private:
    struct Job;

    Started start(std::unique_ptr<PhotoProcessor> processor, bool batch);
    void connect_job(Job *job);
    Job *find(quint64 id) const;
    void acknowledge(Job *job);
    void dispose(quint64 id);
    void detach(Job *job);
    void remove_files_if_idle();
    bool is_current(const Job *job) const;
    Job *current_batch(quint64 id) const;

    std::vector<std::unique_ptr<Job>> jobs;
    QStringList files_after_jobs;
    Job *current = nullptr;
    quint64 next_id = 1;
};

} // namespace tessavo
