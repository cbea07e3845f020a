#include "gui/photo/photo_job_controller.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

#include <algorithm>

namespace tessavo {

namespace {
// How long quitting the application waits for job threads, and how much of
// that an upscaler gets to end on SIGTERM before it is killed.
constexpr int quit_wait_ms = 5000;
constexpr int terminate_grace_ms = 2000;
} // namespace

struct PhotoJobController::Job
{
    quint64 id = 0;
    QThread *thread = nullptr;
    // Deleted once its thread has ended, so the GUI thread may call into it
    // (terminate, kill) for as long as the job is known here.
    PhotoProcessor *processor = nullptr;
    bool batch = false;
    bool acknowledged = false;
    bool abandoned = false;
};

PhotoJobController::PhotoJobController(QObject *parent)
    : QObject(parent)
{
    if (auto *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, [this] { shutdown(quit_wait_ms); });
}

PhotoJobController::~PhotoJobController()
{
    // Nothing may reach the window that is being torn down with us.
    blockSignals(true);
    shutdown(quit_wait_ms);
}

PhotoJobController::Started PhotoJobController::start_single(
    const QString &image_path, PhotoOperation operation, const PhotoOptions &options)
{
    return start(std::make_unique<PhotoProcessor>(image_path, operation, options), false);
}

PhotoJobController::Started PhotoJobController::start_batch(
    const QStringList &image_paths, PhotoOperation operation, const PhotoOptions &options)
{
    return start(std::make_unique<PhotoProcessor>(image_paths, operation, options), true);
}

PhotoJobController::Started PhotoJobController::start(
    std::unique_ptr<PhotoProcessor> processor, bool batch)
{
    if (!processor->ready())
        return {false, processor->session_error()};

    auto job = std::make_unique<Job>();
    job->id = next_id++;
    job->thread = new QThread;
    job->processor = processor.release();
    job->batch = batch;
    job->processor->moveToThread(job->thread);
    connect_job(job.get());

    current = job.get();
    jobs.push_back(std::move(job));
    current->thread->start();
    return {true, {}};
}

void PhotoJobController::connect_job(Job *job)
{
    PhotoProcessor *processor = job->processor;
    QThread *thread = job->thread;
    const quint64 id = job->id;
    connect(thread, &QThread::started, processor, &PhotoProcessor::process);
    connect(thread, &QThread::finished, this, [this, id] { dispose(id); });

    // The thread is told to quit from here, on the GUI thread, so the worker
    // stays alive for terminate() until its result has been seen. Jobs are
    // looked up by id: a queued result may outlive its job's record.
    connect(processor, &PhotoProcessor::finished, this, [this, id](const QString &path) {
        Job *j = find(id);
        if (j)
            acknowledge(j);
        if (j && is_current(j) && !j->batch)
            emit single_finished(path);
        else
            QFile::remove(path);
    });
    connect(processor, &PhotoProcessor::result_ready, this,
        [this, id](const QImage &image, const QImage &preview) {
            Job *j = find(id);
            if (j && is_current(j) && !j->batch)
                emit single_result(image, preview);
        });
    connect(processor, &PhotoProcessor::file_started, this,
        [this, id](int index, int total, const QString &path) {
            if (current_batch(id))
                emit batch_file_started(index, total, path);
        });
    connect(processor, &PhotoProcessor::file_progress, this,
        [this, id](int index, int total, double fraction) {
            if (current_batch(id))
                emit batch_file_progress(index, total, fraction);
        });
    connect(processor, &PhotoProcessor::file_written, this,
        [this, id](const QString &input, const QString &output) {
            if (current_batch(id))
                emit batch_file_written(input, output);
        });
    connect(processor, &PhotoProcessor::file_failed, this,
        [this, id](const QString &input, const QString &reason) {
            if (current_batch(id))
                emit batch_file_failed(input, reason);
        });
    connect(processor, &PhotoProcessor::batch_finished, this, [this, id] {
        Job *j = find(id);
        if (j)
            acknowledge(j);
        if (j && is_current(j))
            emit batch_finished();
    });
    connect(processor, &PhotoProcessor::error, this, [this, id](const QString &text) {
        Job *j = find(id);
        if (j)
            acknowledge(j);
        if (!j || !is_current(j))
            return;
        if (j->batch)
            emit batch_failed(text);
        else
            emit single_failed(text);
    });
    connect(processor, &PhotoProcessor::progress, this, [this, id](int percent) {
        Job *j = find(id);
        if (!j || !is_current(j))
            return;
        if (j->batch)
            emit batch_progress(percent);
        else
            emit single_progress(percent);
    });
}

PhotoJobController::Job *PhotoJobController::find(quint64 id) const
{
    const auto it = std::find_if(
        jobs.begin(), jobs.end(), [id](const std::unique_ptr<Job> &j) { return j->id == id; });
    return it == jobs.end() ? nullptr : it->get();
}

bool PhotoJobController::is_current(const Job *job) const
{
    return job == current && !job->abandoned;
}

PhotoJobController::Job *PhotoJobController::current_batch(quint64 id) const
{
    Job *j = find(id);
    return j && is_current(j) && j->batch ? j : nullptr;
}

void PhotoJobController::acknowledge(Job *job)
{
    if (job->acknowledged)
        return;
    job->acknowledged = true;
    job->thread->quit();
}

void PhotoJobController::terminate_current()
{
    if (current && !current->acknowledged)
        current->processor->terminate();
}

void PhotoJobController::cancel_current()
{
    if (!current)
        return;
    terminate_current();
    current->abandoned = true;
}

void PhotoJobController::abandon_all(const QStringList &files)
{
    for (auto &job : jobs) {
        if (!job->acknowledged)
            job->processor->terminate();
        job->abandoned = true;
    }
    abandon_single_jobs(files);
}

void PhotoJobController::abandon_single_jobs(const QStringList &files)
{
    files_after_jobs << files;
    for (auto &job : jobs) {
        if (!job->batch)
            job->abandoned = true;
    }
    remove_files_if_idle();
}

void PhotoJobController::remove_files_if_idle()
{
    const bool single_running = std::any_of(
        jobs.begin(), jobs.end(), [](const std::unique_ptr<Job> &j) { return !j->batch; });
    if (single_running)
        return;
    for (const QString &file : std::as_const(files_after_jobs))
        QFile::remove(file);
    files_after_jobs.clear();
}

void PhotoJobController::dispose(quint64 id)
{
    Job *job = find(id);
    if (!job)
        return;
    job->thread->wait();
    delete job->processor;
    delete job->thread;
    if (current == job)
        current = nullptr;
    std::erase_if(jobs, [job](const std::unique_ptr<Job> &j) { return j.get() == job; });
    remove_files_if_idle();
}

void PhotoJobController::detach(Job *job)
{
    // The thread outlived the wait: it ends and disposes of itself later.
    disconnect(job->thread, nullptr, this, nullptr);
    connect(job->thread, &QThread::finished, job->processor, &QObject::deleteLater);
    connect(job->thread, &QThread::finished, job->thread, &QObject::deleteLater);
}

void PhotoJobController::shutdown(int timeout_ms)
{
    current = nullptr;
    for (auto &job : jobs) {
        job->abandoned = true;
        if (!job->acknowledged) {
            job->processor->terminate();
            // Connected while the worker is surely alive: a result produced
            // from now on belongs to nobody and is deleted where it appears.
            connect(
                job->processor, &PhotoProcessor::finished, job->processor,
                [](const QString &path) { QFile::remove(path); }, Qt::DirectConnection);
        }
        acknowledge(job.get());
    }
    const QDeadlineTimer deadline(timeout_ms);
    // A hung upscaler may ignore SIGTERM: after a grace period it is killed.
    const QDeadlineTimer grace(std::min(timeout_ms, terminate_grace_ms));
    for (auto &job : jobs)
        job->thread->wait(grace);
    for (auto &job : jobs) {
        if (!job->thread->wait(QDeadlineTimer(0)))
            job->processor->kill();
    }
    for (auto &job : jobs)
        job->thread->wait(deadline);

    for (auto &job : jobs) {
        if (job->thread->wait(QDeadlineTimer(0))) {
            delete job->processor;
            delete job->thread;
        } else {
            detach(job.get());
        }
    }
    jobs.clear();
    remove_files_if_idle();
    // Queued results now find no job, so they are dropped and their files deleted.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

} // namespace tessavo
