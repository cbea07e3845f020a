#include "gui/conversion/output_worker.h"

#include "core/conversion/output_paths.h"
#include "core/conversion/shell_quote.h"

#include <QFile>
#include <QFileInfo>

#include <csignal>

#include <sys/prctl.h>
#include <unistd.h>

namespace tessavo {

namespace {

QString ffmpeg_program()
{
    return QStringLiteral("ffmpeg");
}

} // namespace

OutputWorker::OutputWorker(const QString &input_file, const QString &output_file, QObject *parent)
    : ConversionJob(parent)
    , input_path(input_file)
    , output_path(output_file)
    , ffmpeg_process(new QProcess(this))
{
    file_outcome.input_file = input_file;
    set_extra_arguments({});
    ffmpeg_process->setProcessChannelMode(QProcess::SeparateChannels);
    // ffmpeg reads commands from standard input; it must never wait there.
    ffmpeg_process->setStandardInputFile(QProcess::nullDevice());
    // ffmpeg dies with the program: killed outright, it would otherwise run
    // on, writing a file nobody will ever publish or remove.
    ffmpeg_process->setChildProcessModifier([parent = ::getpid()] {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) // the program went before the line above
            ::raise(SIGKILL);
    });
    connect(ffmpeg_process, &QProcess::readyReadStandardOutput, this, &OutputWorker::handle_stdout);
    connect(ffmpeg_process, &QProcess::readyReadStandardError, this, &OutputWorker::handle_stderr);
    connect(ffmpeg_process, &QProcess::finished, this, &OutputWorker::handle_finished);
    connect(ffmpeg_process, &QProcess::errorOccurred, this, &OutputWorker::handle_error);
    // A stop asked for while ffmpeg was still starting reaches it once it runs.
    connect(ffmpeg_process, &QProcess::started, this, [this] {
        if (stop_was_requested)
            ffmpeg_process->terminate();
    });
    kill_timer.setSingleShot(true);
    kill_timer.setTimerType(Qt::PreciseTimer); // a coarse one may fire 5 % early
    kill_timer.setInterval(kill_delay_ms);
    connect(&kill_timer, &QTimer::timeout, this, [this] {
        if (ffmpeg_process->state() != QProcess::NotRunning)
            ffmpeg_process->kill();
    });
}

OutputWorker::~OutputWorker()
{
    // Never leave an ffmpeg behind, nor let QProcess block in its destructor.
    if (ffmpeg_process->state() != QProcess::NotRunning) {
        ffmpeg_process->disconnect(this);
        ffmpeg_process->kill();
        ffmpeg_process->waitForFinished(1000);
    }
}

void OutputWorker::set_extra_arguments(const QStringList &extra, const QStringList &input_options)
{
    ffmpeg_arguments = QStringList {QStringLiteral("-y")} + input_options
        + QStringList {QStringLiteral("-i"), input_path} + extra
        + (output_path.isEmpty()
                ? QStringList {QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")}
                : QStringList {output_path});
    command_line = shell_command_line(QStringList {ffmpeg_program()} + ffmpeg_arguments);
}

void OutputWorker::start()
{
    const QFileInfo output(output_path);
    output_existed = output.exists();
    output_modified = output.lastModified();
    ffmpeg_process->start(ffmpeg_program(), ffmpeg_arguments);
}

void OutputWorker::stop()
{
    if (ffmpeg_process->state() == QProcess::NotRunning || stop_was_requested)
        return;
    stop_was_requested = true;
    // The end arrives through the event loop like any other; the GUI never
    // waits for it.
    if (ffmpeg_process->state() == QProcess::Running)
        ffmpeg_process->terminate();
    kill_timer.start();
}

void OutputWorker::handle_stdout()
{
    emit_text(stdout_decoder.decode(ffmpeg_process->readAllStandardOutput()));
}

void OutputWorker::handle_stderr()
{
    emit_text(stderr_decoder.decode(ffmpeg_process->readAllStandardError()));
}

void OutputWorker::emit_text(const QString &text)
{
    if (text.isEmpty())
        return;
    tail.feed(text);
    emit log_signal(text);
}

void OutputWorker::handle_finished(int exit_code, QProcess::ExitStatus status)
{
    kill_timer.stop();
    // Output may still be buffered when the end is reported.
    handle_stdout();
    handle_stderr();
    emit_text(stdout_decoder.finish());
    emit_text(stderr_decoder.finish());
    if (stop_was_requested)
        end(FileOutcome::Result::Stopped, tr("已被用户终止"));
    else if (status == QProcess::CrashExit)
        end(FileOutcome::Result::Failed, tr("ffmpeg 异常退出"));
    else if (exit_code != 0)
        end(FileOutcome::Result::Failed, tr("ffmpeg 退出码 %1").arg(exit_code));
    else if (!output_path.isEmpty() && QFileInfo(output_path).size() <= 0)
        end(FileOutcome::Result::Failed, tr("ffmpeg 没有写出输出文件"));
    else
        end(FileOutcome::Result::Succeeded, {});
}

void OutputWorker::handle_error(QProcess::ProcessError error)
{
    // Other errors (a crash, a failed read) are followed by finished().
    if (error != QProcess::FailedToStart || ended)
        return;
    start_failed = true;
    end(FileOutcome::Result::Failed, tr("无法启动 ffmpeg: %1").arg(ffmpeg_process->errorString()));
}

void OutputWorker::end(FileOutcome::Result result, const QString &reason)
{
    if (ended)
        return;
    ended = true;
    file_outcome.result = result;
    file_outcome.reason = reason;
    file_outcome.last_lines = tail.lines();
    if (result != FileOutcome::Result::Succeeded)
        remove_own_output();
    emit finished_signal();
}

void OutputWorker::remove_own_output()
{
    if (output_path.isEmpty())
        return;
    const QFileInfo output(output_path);
    if (!output.exists() || is_same_existing_file(output_path, input_path))
        return;
    const bool written_now = !output_existed || output.lastModified() != output_modified;
    if (written_now)
        QFile::remove(output_path);
}

} // namespace tessavo
