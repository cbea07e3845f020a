#pragma once

#include "core/conversion/log_text.h"
#include "gui/conversion/conversion_job.h"

#include <QDateTime>
#include <QProcess>
#include <QTimer>

namespace tessavo {

// Runs ffmpeg for one file of a batch, without a shell, and reports its
// output as text and its end. It remembers how the file ended and removes
// an output it wrote when the conversion did not succeed. Without an output
// file (a first pass) ffmpeg's output goes to its null muxer.
class OutputWorker : public ConversionJob
{
    Q_OBJECT

public:
    OutputWorker(const QString &input_file, const QString &output_file, QObject *parent = nullptr);
    ~OutputWorker() override;

    const QString &input_file() const { return input_path; }
    const QString &output_file() const { return output_path; }

    // The extra words between the input and the output path, and those
    // that go before "-i" (input options); sets cmd too.
    void set_extra_arguments(const QStringList &extra, const QStringList &input_options = {});
    // The words ffmpeg is given, after the program name.
    const QStringList &arguments() const { return ffmpeg_arguments; }
    // The whole command quoted for the shell, for the user to read or copy.
    const QString &cmd() const { return command_line; }
    QProcess *process() const { return ffmpeg_process; }

    // How long ffmpeg has after SIGTERM before it is killed.
    static constexpr int kill_delay_ms = 3000;

    void start() override;
    // SIGTERM now, SIGKILL kill_delay_ms later if ffmpeg has not ended by
    // then. Returns at once; finished_signal follows the end.
    void stop() override;

    bool is_running() const override { return !ended; }
    bool failed_to_start() const override { return start_failed; }
    QString start_error() const override { return ffmpeg_process->errorString(); }
    bool stop_requested() const override { return stop_was_requested; }
    const FileOutcome &outcome() const override { return file_outcome; }

private:
    void handle_stdout();
    void handle_stderr();
    void handle_finished(int exit_code, QProcess::ExitStatus status);
    void handle_error(QProcess::ProcessError error);
    void emit_text(const QString &text);
    void end(FileOutcome::Result result, const QString &reason);
    void remove_own_output();

    QString input_path;
    QString output_path;
    QStringList ffmpeg_arguments;
    QString command_line;
    QProcess *ffmpeg_process;
    LogDecoder stdout_decoder;
    LogDecoder stderr_decoder;
    LogTail tail;
    QTimer kill_timer;
    FileOutcome file_outcome;
    bool ended = false;
    bool start_failed = false;
    bool stop_was_requested = false;
    // What lay at the output path before ffmpeg started, so only a file this
    // run wrote is ever removed.
    bool output_existed = false;
    QDateTime output_modified;
};

} // namespace tessavo
