/*
 * Takes one file through a chain of asynchronous steps: start() probes it, probed() plans the
 * bitrates, start_pass() runs an OutputWorker, and pass_finished() leads on to pass 2 or to
 * check_size(), which may go back to pass 2 at a lower rate. The probe and the workers report by
 * signal, so no step waits for another. A stop is noted and passed on, and the job ends when the
 * running step reports back. Each outcome is settled in end().
 */
#include "gui/conversion/target_size_job.h"

#include "core/conversion/shell_quote.h"
#include "gui/conversion/output_worker.h"

#include <QDir>
#include <QFileInfo>

namespace tessavo {

TargetSizeJob::TargetSizeJob(
    const QString &input_file, const QString &output_file, const Request &request, QObject *parent)
    : ConversionJob(parent)
    // ffmpeg runs in the pass-log folder, so no path may be relative.
    , input_path(QFileInfo(input_file).absoluteFilePath())
    , output_path(QFileInfo(output_file).absoluteFilePath())
    , request(request)
{
    // The outcome keeps the path as the caller gave it, while ffprobe and ffmpeg get the absolute
    // one.
    file_outcome.input_file = input_file;
    connect(&probe, &MediaProbe::finished, this, &TargetSizeJob::probed);
}

TargetSizeJob::~TargetSizeJob()
{
    // ffmpeg first (its destructor kills it), then the folder it writes in.
    delete worker;
    log_folder.reset();
}

QString TargetSizeJob::pass_log_folder() const
{
    return log_folder ? log_folder->path() : QString();
}

void TargetSizeJob::start()
{
    log_folder = std::make_unique<QTemporaryDir>(QDir::tempPath() + u"/tessavo-pass-XXXXXX");
    if (!log_folder->isValid()) {
        end(FileOutcome::Result::Failed,
            tr("无法创建临时文件夹: %1").arg(log_folder->errorString()));
        return;
    }
    say(tr("读取视频信息: %1")
            .arg(shell_command_line(
                QStringList {QStringLiteral("ffprobe")} + probe_arguments(input_path))));
    probe.start(input_path);
}

void TargetSizeJob::stop()
{
    if (ended || stop_was_requested)
        return;
    stop_was_requested = true;
    if (probe.is_running())
        probe.stop();
    else if (worker && worker->is_running())
        worker->stop();
}

void TargetSizeJob::probed(const std::optional<MediaInfo> &probed_info, const QString &error)
{
    // Looked at before the error: a stopped probe may come back without info too, and that would
    // otherwise count as a failure.
    if (stop_was_requested) {
        end(FileOutcome::Result::Stopped, tr("已被用户终止"));
        return;
    }
    if (!probed_info) {
        if (probe.failed_to_start()) {
            start_failed = true;
            start_message = error;
        }
        end(FileOutcome::Result::Failed, tr("无法读取视频信息: %1").arg(error));
        return;
    }
    info = *probed_info;
    const FrameSize start_size
        = requested_size({info.width, info.height}, request.width, request.height);
    plan = plan_target_size(
        info, start_size, request.target_bytes, request.codec, request.output_format);
    if (!plan.ok()) {
        const QString message = refusal_message(plan);
        say(message);
        end(FileOutcome::Result::Failed, message);
        return;
    }
    // The overhead is shown rounded up to whole KB: 1,500 bytes gives (1500 + 999) / 1000 = 2.
    say(tr("目标 %1（%2）：视频 %3 kb/s，音频 %4 kb/s，预留容器开销 %5 KB")
            .arg(mb_text(request.target_bytes), mib_text(request.target_bytes))
            .arg(plan.video_kbps)
            .arg(plan.audio_kbps)
            .arg((plan.overhead_bytes + 999) / 1000));
    if (plan.lowered) {
        say(tr("此大小下 %1×%2 的画面每像素码率过低，改为 %3×%4 输出")
                .arg(start_size.width)
                .arg(start_size.height)
                .arg(plan.size.width)
                .arg(plan.size.height));
    }
    start_pass(1);
}

void TargetSizeJob::start_pass(int pass)
{
    const QString label = pass == 1 ? tr("第 1/2 遍")
        : retries == 0              ? tr("第 2/2 遍")
                                    : tr("第 2/2 遍（第 %1 次重试）").arg(retries);
    // After a first pass or a retry this runs inside the old worker's finished_signal. Deleting
    // the worker outright would return into a dead object, so it goes with the event loop.
    if (worker)
        worker->deleteLater();
    // Pass 1 writes no file, only its log.
    worker = new OutputWorker(input_path, pass == 1 ? QString() : output_path, this);
    // This also builds cmd(), so it has to come before the command is logged below.
    worker->set_extra_arguments(pass_arguments(info, plan, request.codec, pass));
    worker->process()->setWorkingDirectory(log_folder->path());
    connect(worker, &OutputWorker::log_signal, this, &TargetSizeJob::log_signal);
    connect(worker, &OutputWorker::finished_signal, this, [this, pass] { pass_finished(pass); });
    emit pass_started(pass, 2, label);
    say(label + u": " + worker->cmd());
    worker->start();
}

void TargetSizeJob::pass_finished(int pass)
{
    const FileOutcome &pass_outcome = worker->outcome();
    // Callers ask the job, not the worker, whether a program could be started, so the worker's
    // answer is taken over.
    if (worker->failed_to_start()) {
        start_failed = true;
        start_message = worker->start_error();
    }
    if (pass_outcome.result != FileOutcome::Result::Succeeded) {
        end(pass_outcome.result, pass_outcome.reason);
        return;
    }
    // A worker ignores stop() while its process is not running, and may then still report success.
    // The job's own flag catches such a stop before another pass begins.
    if (stop_was_requested) {
        end(FileOutcome::Result::Stopped, tr("已被用户终止"));
        return;
    }
    if (pass == 1)
        start_pass(2);
    else
        check_size();
}

void TargetSizeJob::check_size()
{
    const qint64 target = request.target_bytes;
    const qint64 actual = QFileInfo(output_path).size();
    // The deviation in percent, negative below the target: 10,500,000 bytes against 10,000,000
    // gives +5.0, and 9,800,000 gives -2.0, which the report shows as 2.0 below.
    const double off = 100.0 * double(actual - target) / double(target);
    if (actual <= target) {
        QString report = tr("%1，目标 %2，低于目标 %3%")
                             .arg(mb_text(actual), mb_text(target))
                             .arg(-off, 0, 'f', 1);
        if (plan.lowered)
            report += tr("；分辨率降为 %1×%2").arg(plan.size.width).arg(plan.size.height);
        say(tr("完成: ") + report);
        end(FileOutcome::Result::Succeeded, {}, report);
        return;
    }
    // plan.video_kbps is the rate of the attempt just measured, so each retry starts from the
    // previous one. No value means that no further attempt is made.
    const std::optional<int> lowered
        = retry_video_kbps(target, actual, plan.video_kbps, *info.duration, retries);
    if (!lowered) {
        end(FileOutcome::Result::Failed,
            tr("编码 %1 次后结果仍超出目标大小（%2，目标 %3），未保存")
                .arg(retries + 1)
                .arg(mb_text(actual), mb_text(target)));
        return;
    }
    say(tr("结果 %1 超出目标 %2（+%3%），视频码率降至 %4 kb/s 重新编码第 2 遍")
            .arg(mb_text(actual), mb_text(target))
            .arg(off, 0, 'f', 1)
            .arg(*lowered));
    // Pass 2 alone is repeated, because the log of pass 1 is still in log_folder. The worker's
    // "-y" lets the new run overwrite the oversized file.
    plan.video_kbps = *lowered;
    ++retries;
    start_pass(2);
}

void TargetSizeJob::say(const QString &line)
{
    emit log_signal(line + u'\n');
}

void TargetSizeJob::end(FileOutcome::Result result, const QString &reason, const QString &report)
{
    // The first call decides the outcome; later ones change nothing and send no second signal.
    if (ended)
        return;
    ended = true;
    file_outcome.result = result;
    file_outcome.reason = reason;
    file_outcome.report = report;
    // No worker exists if the folder or the probe failed, and the last lines then stay empty.
    if (worker)
        file_outcome.last_lines = worker->outcome().last_lines;
    // The pass logs go now, not when the job object is deleted.
    log_folder.reset();
    // Sent last, so that a listener finds the outcome complete and the folder already released.
    emit finished_signal();
}

} // namespace tessavo
