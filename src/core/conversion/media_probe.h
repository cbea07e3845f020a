#pragma once

#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <optional>

namespace tessavo {

// What a file holds, as ffprobe reads it: what a size budget is worked out from.
struct MediaInfo
{
    // Seconds; nothing when neither the container nor a stream says.
    std::optional<double> duration;
    // ffprobe's index of the first video stream that is not a cover picture;
    // -1 when there is none (an audio file).
    int video_stream = -1;
    // As shown: a quarter turn in the stream's display matrix is applied.
    int width = 0;
    int height = 0;
    double frame_rate = 0;
    int audio_stream = -1;
    int audio_sample_rate = 0;

    bool has_video() const { return video_stream >= 0; }
    bool has_audio() const { return audio_stream >= 0; }
};

// ffprobe's words for one file (no shell): the container's duration and
// every stream's type, size, rates, rotation and cover-picture flag, as JSON.
QStringList probe_arguments(const QString &input_file);

// Reads ffprobe's JSON answer. Nothing, with a reason, when it is not one.
std::optional<MediaInfo> parse_probe_output(const QByteArray &json, QString *error = nullptr);

// Runs ffprobe on one file through the event loop and reports what it read.
// Deleting it, or stop(), ends a running ffprobe.
class MediaProbe : public QObject
{
    Q_OBJECT

public:
    explicit MediaProbe(QObject *parent = nullptr);
    ~MediaProbe() override;

    // How long a probe may take before it counts as failed: a file on a
    // stalled network share must not hold up a batch for ever.
    static constexpr int timeout_ms = 60000;

    void start(const QString &input_file);
    void stop();
    bool is_running() const { return process.state() != QProcess::NotRunning; }
    // The program could not be started at all (not installed).
    bool failed_to_start() const { return start_failed; }

signals:
    // Exactly once per start(): the information, or nothing and why.
    void finished(const std::optional<MediaInfo> &info, const QString &error);

private:
    void end(const std::optional<MediaInfo> &info, const QString &error);

    QProcess process;
    QTimer deadline;
    QByteArray answer;
    bool running = false;
    bool start_failed = false;
};

} // namespace tessavo
