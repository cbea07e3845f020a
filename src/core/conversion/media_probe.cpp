/*
 * Runs ffprobe as a child process, gathers its standard output and turns the JSON into a MediaInfo
 * once the process ends. A normal exit with code 0 leads to parsing; a bad exit or a failed start
 * leads to an error text. These outcomes meet in end(), which uses the running flag to report a
 * run once. The deadline timer only kills the process, and the resulting exit then takes the
 * ordinary failure path.
 */
#include "core/conversion/media_probe.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <cmath>

namespace tessavo {

namespace {

// "30000/1001" or "25"; 0 for "0/0" and anything unreadable.
double parse_rate(const QString &text)
{
    const qsizetype slash = text.indexOf(u'/');
    bool ok = false;
    if (slash < 0) {
        const double value = text.toDouble(&ok);
        return ok && std::isfinite(value) && value > 0 ? value : 0;
    }
    bool den_ok = false;
    const double num = text.first(slash).toDouble(&ok);
    const double den = text.sliced(slash + 1).toDouble(&den_ok);
    if (!ok || !den_ok || den <= 0 || num <= 0)
        return 0;
    // "30000/1001" gives about 29.97.
    return num / den;
}

// ffprobe gives numbers as text ("10.000000", "N/A").
std::optional<double> parse_seconds(const QJsonValue &value)
{
    bool ok = false;
    const double seconds = value.toString().toDouble(&ok);
    if (!ok || !std::isfinite(seconds) || seconds < 0)
        return std::nullopt;
    return seconds;
}

bool quarter_turned(const QJsonObject &stream)
{
    for (const QJsonValue entry : stream.value(u"side_data_list").toArray()) {
        const QJsonValue rotation = entry.toObject().value(u"rotation");
        if (rotation.isDouble()) {
            // Rounds to whole quarter turns: -90 gives -1 and 270 gives 3, both odd, so the sides
            // swap; 180 gives 2 and they stay. The first entry with a numeric rotation decides.
            const int quarters = int(std::lround(rotation.toDouble() / 90.0));
            return quarters % 2 != 0;
        }
    }
    return false;
}

} // namespace

QStringList probe_arguments(const QString &input_file)
{
    // The "error" level limits what reaches standard error, which is shown as the reason when
    // ffprobe fails.
    return {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-print_format"),
        QStringLiteral("json"), QStringLiteral("-show_entries"),
        QStringLiteral("format=duration:stream=index,codec_type,width,height,avg_frame_rate,"
                       "r_frame_rate,duration,sample_rate:stream_disposition=attached_pic:"
                       "stream_side_data=rotation"),
        // A name starting with "-" must not read as an option.
        QStringLiteral("-i"), input_file};
}

std::optional<MediaInfo> parse_probe_output(const QByteArray &json, QString *error)
{
    QJsonParseError parse_error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parse_error);
    if (!document.isObject()) {
        if (error)
            *error = parse_error.errorString();
        return std::nullopt;
    }
    const QJsonObject root = document.object();
    MediaInfo info;
    std::optional<double> stream_duration;
    for (const QJsonValue value : root.value(u"streams").toArray()) {
        const QJsonObject stream = value.toObject();
        const QString type = stream.value(u"codec_type").toString();
        const int index = stream.value(u"index").toInt(-1);
        // A stream without an index is skipped, since -1 means "no such stream" in MediaInfo.
        if (index < 0)
            continue;
        // The first match of each type wins. A missing disposition reads as 0, so such a stream
        // counts as real video.
        if (type == u"video" && !info.has_video()
            && stream.value(u"disposition").toObject().value(u"attached_pic").toInt() == 0) {
            info.video_stream = index;
            info.width = stream.value(u"width").toInt();
            info.height = stream.value(u"height").toInt();
            if (quarter_turned(stream))
                std::swap(info.width, info.height);
            info.frame_rate = parse_rate(stream.value(u"avg_frame_rate").toString());
            // The average rate is preferred; "0/0" parses to 0 and falls back to r_frame_rate.
            if (info.frame_rate <= 0)
                info.frame_rate = parse_rate(stream.value(u"r_frame_rate").toString());
            stream_duration = parse_seconds(stream.value(u"duration"));
        } else if (type == u"audio" && !info.has_audio()) {
            info.audio_stream = index;
            info.audio_sample_rate = stream.value(u"sample_rate").toString().toInt();
        }
    }
    info.duration = parse_seconds(root.value(u"format").toObject().value(u"duration"));
    // The container's duration comes first, then that of the chosen video stream; an audio
    // stream's own duration is not consulted.
    if (!info.duration)
        info.duration = stream_duration;
    return info;
}

MediaProbe::MediaProbe(QObject *parent)
    : QObject(parent)
{
    // With the null device as input, ffprobe cannot wait for or consume the program's own standard
    // input.
    process.setStandardInputFile(QProcess::nullDevice());
    process.setProcessChannelMode(QProcess::SeparateChannels);
    deadline.setSingleShot(true);
    connect(&deadline, &QTimer::timeout, this, [this] {
        if (process.state() != QProcess::NotRunning)
            process.kill();
    });
    connect(&process, &QProcess::readyReadStandardOutput, this,
        [this] { answer += process.readAllStandardOutput(); });
    connect(
        &process, &QProcess::finished, this, [this](int exit_code, QProcess::ExitStatus status) {
            // Takes whatever is still buffered, so the JSON is whole before it is parsed.
            answer += process.readAllStandardOutput();
            const QString messages = QString::fromUtf8(process.readAllStandardError()).trimmed();
            if (status != QProcess::NormalExit || exit_code != 0) {
                end(std::nullopt,
                    messages.isEmpty() ? tr("ffprobe 退出码 %1").arg(exit_code) : messages);
                return;
            }
            QString error;
            const std::optional<MediaInfo> info = parse_probe_output(answer, &error);
            end(info, info ? QString() : tr("无法读取 ffprobe 的输出: %1").arg(error));
        });
    connect(&process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        // Other errors are followed by finished().
        if (error != QProcess::FailedToStart)
            return;
        // Set before end(), so a slot on finished() can already ask failed_to_start().
        start_failed = true;
        end(std::nullopt, tr("无法启动 ffprobe: %1").arg(process.errorString()));
    });
}

MediaProbe::~MediaProbe()
{
    // Disconnected first, because the wait in stop() can raise the process's finished(), which
    // would make this object emit while it is being destroyed.
    process.disconnect(this);
    stop();
}

void MediaProbe::start(const QString &input_file)
{
    answer.clear();
    start_failed = false;
    // Must precede process.start(): a start failure may be reported from inside that call, and
    // end() would drop it. Start only when no probe is running, as QProcess refuses a second start
    // after the answer was cleared here.
    running = true;
    process.start(QStringLiteral("ffprobe"), probe_arguments(input_file));
    deadline.start(timeout_ms);
}

void MediaProbe::stop()
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.kill();
    // Blocks for at most a second. The process's finished handler can run during this wait, so
    // listeners may receive a failure before stop() returns.
    process.waitForFinished(1000);
}

void MediaProbe::end(const std::optional<MediaInfo> &info, const QString &error)
{
    if (!running)
        return;
    // Cleared before emitting, so a slot that calls start() again does not have its new run marked
    // as over.
    running = false;
    deadline.stop();
    emit finished(info, error);
}

} // namespace tessavo
