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
#include <cstring>
#include <optional>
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

// The result's scale for the photo at path, refused before any work when
// the result would pass the photo engine's pixel limit. A file whose size
// cannot be told is left to the engine to refuse in its own words.
int result_scale(const QString &path, int min_scale = 1)
{
    const QSize size = QImageReader(path).size();
    if (!size.isValid())
        return std::max(output_scale_for(read_scale_setting(), 0, 0), min_scale);
    const int scale = std::max(chosen_scale(size.width(), size.height()), min_scale);
    const QString refusal = CpuEnhancer::size_refusal(size.width(), size.height(), scale);
    if (!refusal.isEmpty())
        throw PhotoError(refusal);
    return scale;
}

QImage run_in_process(const QString &path, const QString &model, int scale,
    UpscalerProcessSlot &slot, const std::function<void(double)> &fraction)
{
    if (slot.terminated())
        throw EnhanceCancelled();
    const QImage image = ImageIO::read(path);
    QImage result = CpuEnhancer::upscale(
        image, model, &slot, [&](int done, int total) { fraction(double(done) / total); },
        CpuEnhancer::default_max_tile, scale);
    note_engine_used(EnhanceEngine::InProcess);
    return result;
}

// The tool's words for enlarging input into output with model.
QStringList tool_arguments(const QString &input, const QString &output, const QString &model)
{
    return {QStringLiteral("-i"), input, QStringLiteral("-o"), output, QStringLiteral("-n"), model,
        QStringLiteral("-m"), upscaler_models_dir()};
}

// One run of the tool from input to output with percent(0..100) as it
// goes; false when it could not be started, a PhotoError when it failed.
using ToolStep = std::function<bool(
    const QString &input, const QString &output, const std::function<void(double)> &percent)>;

// The tool holds its whole 4x result and writes it as one file. A photo
// whose 4x result would pass this goes to it in bands of rows instead, each
// with the tile border's worth of the photo's own rows above and below, so
// that what the tool pads at a band's edge is cut away again.
constexpr qint64 tool_band_pixels = 32'000'000;

// The tool always enlarges 4x (its scale option fits only networks made for
// that scale); its result is reduced as the in-process engine reduces a
// tile. Nothing when the tool could not be started. last_run_done, if set,
// is called once the tool's last run ended well, before its file is read.
std::optional<QImage> tool_result(const QString &path, const QString &dir, int scale,
    UpscalerProcessSlot &slot, const ToolStep &step, const std::function<void(double)> &fraction,
    const std::function<void()> &last_run_done = {})
{
    constexpr int n = CpuEnhancer::network_scale;
    constexpr int border = CpuEnhancer::border;
    const int factor = n / scale;
    const QString output = dir + QStringLiteral("/enhanced.png");
    const QSize size = QImageReader(path).size();
    if (!size.isValid() || qint64(size.width()) * size.height() * n * n <= tool_band_pixels) {
        if (!step(path, output, [&](double percent) { fraction(percent / 100); }))
            return std::nullopt;
        if (last_run_done)
            last_run_done();
        return area_reduce(read_output(output), factor);
    }
    const QImage photo = ImageIO::read(path);
    const int w = photo.width();
    const int h = photo.height();
    const int rows = std::max(int(tool_band_pixels / (qint64(w) * n * n)) - 2 * border, 1);
    const int bands = (h + rows - 1) / rows;
    QImage result(w * scale, h * scale,
        photo.hasAlphaChannel() ? QImage::Format_RGBA8888 : QImage::Format_RGBX8888);
    if (result.isNull())
        throw PhotoError(QStringLiteral("内存不足，无法创建放大后的图片"));
    const QString input = dir + QStringLiteral("/band.png");
    for (int band = 0; band < bands; ++band) {
        if (slot.terminated())
            throw EnhanceCancelled();
        const int y0 = band * rows;
        const int y1 = std::min(y0 + rows, h);
        const int top = std::max(y0 - border, 0);
        const int bottom = std::min(y1 + border, h);
        ImageIO::write(photo.copy(0, top, w, bottom - top), input);
        if (!step(input, output, [&](double percent) { fraction((band + percent / 100) / bands); }))
            return std::nullopt;
        if (band == bands - 1 && last_run_done)
            last_run_done();
        const QImage made = read_output(output);
        if (made.size() != QSize(w * n, (bottom - top) * n))
            throw PhotoError(tool_name + QStringLiteral(" 的输出尺寸不对"));
        const QImage part = area_reduce(made.copy(0, (y0 - top) * n, w * n, (y1 - y0) * n), factor)
                                .convertToFormat(result.format());
        for (int y = 0; y < part.height(); ++y)
            std::memcpy(
                result.scanLine(y0 * scale + y), part.constScanLine(y), size_t(part.width()) * 4);
    }
    return result;
}

QString single_step(const QString &path, const QString &dir, int min_scale,
    UpscalerProcessSlot &slot, const std::function<void(int)> &progress)
{
    progress(10);
    const int scale = result_scale(path, min_scale);
    FrameProgress frame(progress);
    const QString model = chosen_model(EnhanceJob::SingleImage);
    const EngineSetting setting = read_engine_setting();
    QImage image;
    bool done = false;
    if (choose_engine(setting) == EnhanceEngine::ExternalTool) {
        QString start_failure;
        const ToolStep step = [&](const QString &input, const QString &output,
                                  const std::function<void(double)> &percent) {
            const ToolRun run = run_tool(tool_arguments(input, output, model), slot, percent);
            start_failure = run.start_failure;
            if (!start_failure.isEmpty())
                return false;
            const QString failed = tool_name + QStringLiteral(" 运行失败");
            if (run.crashed && !slot.terminated())
                throw PhotoError(failed + QStringLiteral(" (进程异常终止)"));
            if (run.crashed || run.exit_code != 0)
                throw PhotoError(failed);
            return true;
        };
        std::optional<QImage> made = tool_result(
            path, dir, scale, slot, step, [&](double f) { frame(f); }, [&] { progress(80); });
        // A tool that cannot start leaves the work to the in-process engine,
        // unless the settings insist on the tool.
        if (!made && setting == EngineSetting::Gpu)
            throw PhotoError(start_failure);
        if (made) {
            image = std::move(*made);
            note_engine_used(EnhanceEngine::ExternalTool);
            done = true;
        }
    }
    if (!done) {
        image = run_in_process(path, model, scale, slot, [&](double f) { frame(f); });
        progress(80);
    }
    QString result = ImageIO::write_temp_png(image);
    progress(100);
    return result;
}

} // namespace

QString ImageEnhancer::enhance(const QString &path, UpscalerProcessSlot &slot,
    const std::function<void(int)> &progress, int min_scale)
{
    // A failure to make the directory reaches the caller without the prefix.
    const QTemporaryDir dir = make_work_dir();
    try {
        return single_step(path, dir.path(), min_scale, slot, progress);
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
    const int scale = result_scale(path);
    const QString model = chosen_model(EnhanceJob::Batch);
    const EngineSetting setting = read_engine_setting();
    if (choose_engine(setting) == EnhanceEngine::ExternalTool) {
        const QTemporaryDir dir = make_work_dir();
        QString start_failure;
        const ToolStep step = [&](const QString &input, const QString &output,
                                  const std::function<void(double)> &percent) {
            const QStringList arguments = tool_arguments(input, output, model);
            const ToolRun run = run_tool(arguments, slot, percent);
            start_failure = run.start_failure;
            if (!start_failure.isEmpty())
                return false;
            const QString command = tool_name + QLatin1Char(' ') + arguments.join(QLatin1Char(' '));
            if (run.crashed)
                throw PhotoError(QStringLiteral("命令异常终止: ") + command);
            if (run.exit_code != 0)
                throw PhotoError(
                    QStringLiteral("命令运行失败 (退出码 %1): ").arg(run.exit_code) + command);
            return true;
        };
        if (std::optional<QImage> made = tool_result(path, dir.path(), scale, slot, step, report)) {
            note_engine_used(EnhanceEngine::ExternalTool);
            return made->convertToFormat(QImage::Format_ARGB32);
        }
        if (setting == EngineSetting::Gpu)
            throw PhotoError(start_failure);
    }
    return run_in_process(path, model, scale, slot, report).convertToFormat(QImage::Format_ARGB32);
}

} // namespace tessavo
