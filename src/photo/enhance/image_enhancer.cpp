#include "photo/enhance/image_enhancer.h"

#include "core/app/app_paths.h"
#include "photo/enhance/cpu_enhancer.h"
#include "photo/enhance/enhance_engine.h"
#include "photo/enhance/tool_progress.h"
#include "photo/io/image_io.h"

#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <sys/prctl.h>
#include <sys/types.h>

namespace tessavo {

namespace {

const QString tool_name = QStringLiteral("realesrgan-ncnn-vulkan");

QTemporaryDir make_work_dir()
{
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/tessavo-enhance-XXXXXX"));
    if (!dir.isValid())
        throw PhotoError(QStringLiteral("无法创建临时目录: ") + dir.errorString());
    return dir;
}

// The upscaler exits 0 even when it could not read its input, so the output
// file itself is checked.
QImage read_output(const QString &output)
{
    const QString prefix
        = QStringLiteral("无法打开 ") + tool_name + QStringLiteral(" 的输出文件 ") + output;
    const QFileInfo info(output);
    if (!info.exists())
        throw PhotoError(prefix + QStringLiteral(": 文件不存在"));
    if (info.size() == 0)
        throw PhotoError(prefix + QStringLiteral(": 文件为空"));
    try {
        return ImageIO::read(output);
    } catch (const PhotoError &e) {
        throw PhotoError(prefix + QStringLiteral(": ") + e.text());
    }
}

// The tool dies with the thread that started it, which waits for it: if the
// program is killed outright, no upscaler is left running without it.
void die_with_parent(QProcess &process)
{
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
}

struct ToolRun
{
    QString start_failure; // set when the tool could not be started
    bool crashed = false;
    int exit_code = 0;
};

// Runs the tool and waits for it, reading its "xx.xx%" lines from standard
// error (which still goes on to ours) for percent().
ToolRun run_tool(const QStringList &arguments, UpscalerProcessSlot &slot,
    const std::function<void(double)> &percent)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    process.setReadChannel(QProcess::StandardError);
    die_with_parent(process);
    process.start(upscaler_program(), arguments);
    if (!process.waitForStarted(-1))
        return {
            QStringLiteral("无法启动 ") + tool_name + QStringLiteral(": ") + process.errorString()};
    slot.started(process.processId());
    ToolProgressParser parser;
    const auto drain = [&] {
        const QByteArray chunk = process.readAllStandardError();
        if (chunk.isEmpty())
            return;
        std::fwrite(chunk.constData(), 1, size_t(chunk.size()), stderr);
        for (double value : parser.feed(chunk))
            percent(value);
    };
    while (process.state() != QProcess::NotRunning) {
        process.waitForReadyRead(250);
        drain();
    }
    drain();
    slot.ended();
    return {{}, process.exitStatus() == QProcess::CrashExit, process.exitCode()};
}

// Maps an engine's own progress (0..1) into 10..80, never going back.
class FrameProgress
{
public:
    explicit FrameProgress(const std::function<void(int)> &sink)
        : report(sink)
    {
    }
    void operator()(double fraction)
    {
        const int value = 10 + int(70 * std::clamp(fraction, 0.0, 1.0));
        if (value > last_value && value < 80) {
            last_value = value;
            report(value);
        }
    }

private:
    const std::function<void(int)> &report;
    int last_value = 10;
};

// Either engine's 4x result must stay within the photo engine's pixel limit.
void check_result_size(const QString &path)
{
    const QSize size = QImageReader(path).size();
    if (size.isValid()) {
        const QString refusal = CpuEnhancer::size_refusal(size.width(), size.height());
        if (!refusal.isEmpty())
            throw PhotoError(refusal);
    }
}

QImage run_in_process(const QString &path, const QString &model, UpscalerProcessSlot &slot,
    const std::function<void(double)> &fraction)
{
    if (slot.terminated())
        throw EnhanceCancelled();
    const QImage image = ImageIO::read(path);
    QImage result = CpuEnhancer::upscale(
        image, model, &slot, [&](int done, int total) { fraction(double(done) / total); });
    note_engine_used(EnhanceEngine::InProcess);
    return result;
}

QString single_step(const QString &path, const QString &output, UpscalerProcessSlot &slot,
    const std::function<void(int)> &progress)
{
    progress(10);
    check_result_size(path);
    FrameProgress frame(progress);
    const QString model = chosen_model(EnhanceJob::SingleImage);
    const EngineSetting setting = read_engine_setting();
    QImage image;
    bool done = false;
    if (choose_engine(setting) == EnhanceEngine::ExternalTool) {
        const ToolRun run = run_tool(
            {QStringLiteral("-i"), path, QStringLiteral("-o"), output, QStringLiteral("-n"), model,
                QStringLiteral("-m"), upscaler_models_dir()},
            slot, [&](double percent) { frame(percent / 100); });
        // A tool that cannot start leaves the work to the in-process engine,
        // unless the settings insist on the tool.
        if (!run.start_failure.isEmpty() && setting == EngineSetting::Gpu)
            throw PhotoError(run.start_failure);
        if (run.start_failure.isEmpty()) {
            const QString failed = tool_name + QStringLiteral(" 运行失败");
            if (run.crashed && !slot.terminated())
                throw PhotoError(failed + QStringLiteral(" (进程异常终止)"));
            if (run.crashed || run.exit_code != 0)
                throw PhotoError(failed);
            progress(80);
            image = read_output(output);
            note_engine_used(EnhanceEngine::ExternalTool);
            done = true;
        }
    }
    if (!done) {
        image = run_in_process(path, model, slot, [&](double f) { frame(f); });
        progress(80);
    }
    QString result = ImageIO::write_temp_png(image);
    progress(100);
    return result;
}

} // namespace

QString ImageEnhancer::enhance(
    const QString &path, UpscalerProcessSlot &slot, const std::function<void(int)> &progress)
{
    // A failure to make the directory reaches the caller without the prefix.
    const QTemporaryDir dir = make_work_dir();
    try {
        return single_step(path, dir.filePath(QStringLiteral("enhanced.png")), slot, progress);
    } catch (const PhotoError &e) {
        throw PhotoError(QStringLiteral("图片增强失败: ") + e.text());
    }
}

QImage ImageEnhancer::enhance_batch_step(
    const QString &path, UpscalerProcessSlot &slot, const std::function<void(double)> &fraction)
{
    const auto report = [&fraction](double f) {
        if (fraction)
            fraction(std::clamp(f, 0.0, 1.0));
    };
    check_result_size(path);
    const QString model = chosen_model(EnhanceJob::Batch);
    const EngineSetting setting = read_engine_setting();
    if (choose_engine(setting) == EnhanceEngine::ExternalTool) {
        const QTemporaryDir dir = make_work_dir();
        const QString output = dir.filePath(QStringLiteral("enhanced.png"));
        const QStringList arguments {QStringLiteral("-i"), path, QStringLiteral("-o"), output,
            QStringLiteral("-n"), model, QStringLiteral("-m"), upscaler_models_dir()};
        const ToolRun run
            = run_tool(arguments, slot, [&](double percent) { report(percent / 100); });
        if (run.start_failure.isEmpty()) {
            const QString command = tool_name + QLatin1Char(' ') + arguments.join(QLatin1Char(' '));
            if (run.crashed)
                throw PhotoError(QStringLiteral("命令异常终止: ") + command);
            if (run.exit_code != 0)
                throw PhotoError(
                    QStringLiteral("命令运行失败 (退出码 %1): ").arg(run.exit_code) + command);
            note_engine_used(EnhanceEngine::ExternalTool);
            return read_output(output).convertToFormat(QImage::Format_ARGB32);
        }
        if (setting == EngineSetting::Gpu)
            throw PhotoError(run.start_failure);
    }
    return run_in_process(path, model, slot, report).convertToFormat(QImage::Format_ARGB32);
}

} // namespace tessavo
