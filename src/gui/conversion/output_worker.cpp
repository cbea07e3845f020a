#include "conversion/output_worker.h"

#include "conversion/output_paths.h"
#include "conversion/shell_quote.h"

#include <QFile>
#include <QFileInfo>

namespace tessavo {

namespace {

QString ffmpeg_program()
{
    return QStringLiteral("ffmpeg");
}

} // namespace

OutputWorker::OutputWorker(
    const QString &input_file, const QString &output_file, int page_index, QObject *parent)
    : QObject(parent)
    , m_input_file(input_file)
    , m_output_file(output_file)
    , m_page_index(page_index)
    , m_process(new QProcess(this))
{
    m_outcome.input_file = input_file;
    set_extra_arguments({});
    m_process->setProcessChannelMode(QProcess::SeparateChannels);
    // ffmpeg reads commands from standard input; it must never wait there.
    m_process->setStandardInputFile(QProcess::nullDevice());
    connect(m_process, &QProcess::readyReadStandardOutput, this, &OutputWorker::handle_stdout);
    connect(m_process, &QProcess::readyReadStandardError, this, &OutputWorker::handle_stderr);
    connect(m_process, &QProcess::finished, this, &OutputWorker::handle_finished);
    connect(m_process, &QProcess::errorOccurred, this, &OutputWorker::handle_error);
    // A stop asked for while ffmpeg was still starting reaches it once it runs.
    connect(m_process, &QProcess::started, this, [this] {
        if (m_stop_requested)
            m_process->terminate();
    });
    m_kill_timer.setSingleShot(true);
    m_kill_timer.setTimerType(Qt::PreciseTimer); // a coarse one may fire 5 % early
    m_kill_timer.setInterval(kill_delay_ms);
    connect(&m_kill_timer, &QTimer::timeout, this, [this] {
        if (m_process->state() != QProcess::NotRunning)
            m_process->kill();
    });
}

OutputWorker::~OutputWorker()
{
    // Never leave an ffmpeg behind, nor let QProcess block in its destructor.
    if (m_process->state() != QProcess::NotRunning) {
        m_process->disconnect(this);
        m_process->kill();
        m_process->waitForFinished(1000);
    }
}

void OutputWorker::set_extra_arguments(const QStringList &extra, const QStringList &input_options)
{
    m_arguments = QStringList {QStringLiteral("-y")} + input_options
        + QStringList {QStringLiteral("-i"), m_input_file} + extra + QStringList {m_output_file};
    m_cmd = shell_command_line(QStringList {ffmpeg_program()} + m_arguments);
}

void OutputWorker::start()
{
    const QFileInfo output(m_output_file);
    m_output_existed = output.exists();
    m_output_modified = output.lastModified();
    m_process->start(ffmpeg_program(), m_arguments);
}

void OutputWorker::stop()
{
    if (m_process->state() == QProcess::NotRunning || m_stop_requested)
        return;
    m_stop_requested = true;
    // The end arrives through the event loop like any other; the GUI never
    // waits for it.
    if (m_process->state() == QProcess::Running)
        m_process->terminate();
    m_kill_timer.start();
}

void OutputWorker::handle_stdout()
{
    emit_text(m_stdout_decoder.decode(m_process->readAllStandardOutput()));
}

void OutputWorker::handle_stderr()
{
    emit_text(m_stderr_decoder.decode(m_process->readAllStandardError()));
}

void OutputWorker::emit_text(const QString &text)
{
    if (text.isEmpty())
        return;
    m_tail.feed(text);
    emit log_signal(text);
}

void OutputWorker::handle_finished(int exit_code, QProcess::ExitStatus status)
{
    m_kill_timer.stop();
    // Output may still be buffered when the end is reported.
    handle_stdout();
    handle_stderr();
    emit_text(m_stdout_decoder.finish());
    emit_text(m_stderr_decoder.finish());
    if (m_stop_requested)
        end(FileOutcome::Result::Stopped, tr("已被用户终止"));
    else if (status == QProcess::CrashExit)
        end(FileOutcome::Result::Failed, tr("ffmpeg 异常退出"));
    else if (exit_code != 0)
        end(FileOutcome::Result::Failed, tr("ffmpeg 退出码 %1").arg(exit_code));
    else if (QFileInfo(m_output_file).size() <= 0)
        end(FileOutcome::Result::Failed, tr("ffmpeg 没有写出输出文件"));
    else
        end(FileOutcome::Result::Succeeded, {});
}

void OutputWorker::handle_error(QProcess::ProcessError error)
{
    // Other errors (a crash, a failed read) are followed by finished().
    if (error != QProcess::FailedToStart || m_ended)
        return;
    m_failed_to_start = true;
    end(FileOutcome::Result::Failed, tr("无法启动 ffmpeg: %1").arg(m_process->errorString()));
}

void OutputWorker::end(FileOutcome::Result result, const QString &reason)
{
    if (m_ended)
        return;
    m_ended = true;
    m_outcome.result = result;
    m_outcome.reason = reason;
    m_outcome.last_lines = m_tail.lines();
    if (result != FileOutcome::Result::Succeeded)
        remove_own_output();
    emit finished_signal();
}

void OutputWorker::remove_own_output()
{
    const QFileInfo output(m_output_file);
    if (!output.exists() || is_same_existing_file(m_output_file, m_input_file))
        return;
    const bool written_now = !m_output_existed || output.lastModified() != m_output_modified;
    if (written_now)
        QFile::remove(m_output_file);
}

} // namespace tessavo
