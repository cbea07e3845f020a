#pragma once

#include "conversion/batch_outcome.h"
#include "conversion/log_text.h"

#include <QDateTime>
#include <QObject>
#include <QProcess>
#include <QTimer>

namespace tessavo {

// Runs ffmpeg for one file of a batch, without a shell, and reports its
// output as text and its end. It remembers how the file ended and removes
// an output it wrote when the conversion did not succeed.
class OutputWorker : public QObject
{
    Q_OBJECT

public:
    OutputWorker(const QString &input_file, const QString &output_file, int page_index,
        QObject *parent = nullptr);
    ~OutputWorker() override;

    const QString &input_file() const { return m_input_file; }
    const QString &output_file() const { return m_output_file; }
    int page_index() const { return m_page_index; }

    // The extra words between the input and the output path, and those
    // that go before "-i" (input options); sets cmd too.
    void set_extra_arguments(const QStringList &extra, const QStringList &input_options = {});
    // The words ffmpeg is given, after the program name.
    const QStringList &arguments() const { return m_arguments; }
    // The whole command quoted for the shell, for the user to read or copy.
    const QString &cmd() const { return m_cmd; }
    QProcess *process() const { return m_process; }

    // How long ffmpeg has after SIGTERM before it is killed.
    static constexpr int kill_delay_ms = 3000;

    void start();
    // SIGTERM now, SIGKILL kill_delay_ms later if ffmpeg has not ended by
    // then. Returns at once; finished_signal follows the end.
    void stop();

    // Starting or running, and its end not yet reported.
    bool is_running() const { return !m_ended; }
    bool failed_to_start() const { return m_failed_to_start; }
    bool stop_requested() const { return m_stop_requested; }
    const FileOutcome &outcome() const { return m_outcome; }

signals:
    void log_signal(const QString &text);
    void finished_signal();

private:
    void handle_stdout();
    void handle_stderr();
    void handle_finished(int exit_code, QProcess::ExitStatus status);
    void handle_error(QProcess::ProcessError error);
    void emit_text(const QString &text);
    void end(FileOutcome::Result result, const QString &reason);
    void remove_own_output();

    QString m_input_file;
    QString m_output_file;
    int m_page_index;
    QStringList m_arguments;
    QString m_cmd;
    QProcess *m_process;
    LogDecoder m_stdout_decoder;
    LogDecoder m_stderr_decoder;
    LogTail m_tail;
    QTimer m_kill_timer;
    FileOutcome m_outcome;
    bool m_ended = false;
    bool m_failed_to_start = false;
    bool m_stop_requested = false;
    // What lay at the output path before ffmpeg started, so only a file this
    // run wrote is ever removed.
    bool m_output_existed = false;
    QDateTime m_output_modified;
};

} // namespace tessavo
