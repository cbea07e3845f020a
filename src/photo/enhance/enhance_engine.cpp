/*
 * Turns the saved image settings and the abilities of the machine into the choices an enhancement
 * needs: engine, network, output scale and expected time. Each setting goes through a read
 * function that maps its text to an enum with a fallback, then through a function that turns the
 * enum into a result; the chosen_ functions join the two steps. The answer about Vulkan is costly,
 * so it is kept for the whole process behind a mutex and shared by the engine choice, its
 * explanation and the time estimate. The last engine used is separate state, written by whoever
 * finishes a job.
 */
#include "photo/enhance/enhance_engine.h"

#include "core/conversion/conversion_kind.h"
#include "core/settings/settings_file.h"
#include "photo/enhance/upscaler_tool.h"

#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>

namespace tessavo {

namespace {

// Guards g_probe and stays locked while vulkaninfo runs.
std::mutex g_probe_mutex;
// Empty means not asked yet. A false answer is kept too, so a machine without a GPU is not probed
// on each call.
std::optional<bool> g_probe;
// An EnhanceEngine as int, or -1 before the first finished job.
std::atomic<int> g_last_used {-1};

// Blocks the calling thread, in the worst case for about 21 s: 5 to start, 15 to run and 1 after
// the kill. A failure at any step counts as no hardware device.
bool probe_vulkan()
{
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(QStringLiteral("vulkaninfo"), {QStringLiteral("--summary")});
    if (!process.waitForStarted(5000))
        return false;
    if (!process.waitForFinished(15000)) {
        // The short wait lets the killed child be collected before the QProcess is destroyed,
        // which complains about a process still running.
        process.kill();
        process.waitForFinished(1000);
        return false;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return false;
    return summary_lists_hardware_device(QString::fromUtf8(process.readAllStandardOutput()));
}

// One key of the image settings, as the settings dialog saved it.
QString image_setting_value(const char *key)
{
    return read_config(QStringLiteral("config/image_settings.ini")).value(QString::fromUtf8(key));
}

} // namespace

EngineSetting read_engine_setting(QString *unknown)
{
    const QString value = image_setting_value(setting_keys::enhance_engine);
    const std::optional<EngineSetting> setting = engine_setting_of(value);
    // An empty value leaves *unknown empty whether it is recognised or not, so it raises no
    // notice.
    if (unknown)
        *unknown = setting ? QString() : value;
    return setting.value_or(EngineSetting::Auto);
}

ModelSetting read_model_setting(QString *unknown)
{
    const QString value = image_setting_value(setting_keys::enhance_model);
    const std::optional<ModelSetting> setting = model_setting_of(value);
    if (unknown)
        *unknown = setting ? QString() : value;
    return setting.value_or(ModelSetting::PhotoFast);
}

QString model_for(ModelSetting setting, EnhanceJob job)
{
    switch (setting) {
    case ModelSetting::PhotoFine:
        return photo_fine_model;
    case ModelSetting::Anime:
        return job == EnhanceJob::SingleImage ? anime_single_image_model : anime_batch_model;
    case ModelSetting::PhotoFast:
        break;
    }
    return photo_fast_model;
}

QString chosen_model(EnhanceJob job)
{
    return model_for(read_model_setting(), job);
}

ScaleSetting read_scale_setting(QString *unknown)
{
    const QString value = image_setting_value(setting_keys::enhance_scale);
    const std::optional<ScaleSetting> setting = scale_setting_of(value);
    if (unknown)
        *unknown = setting ? QString() : value;
    return setting.value_or(ScaleSetting::Auto);
}

int output_scale_for(ScaleSetting setting, qint64 width, qint64 height)
{
    switch (setting) {
    case ScaleSetting::X1:
        return 1;
    case ScaleSetting::X2:
        return 2;
    case ScaleSetting::X4:
        return 4;
    case ScaleSetting::Auto:
        break;
    }
    // Tries the larger scale first, and the limit itself still fits: 1000 x 1000 gives exactly
    // 16,000,000 pixels at 4x and gets 4. 2000 x 1000 would give 32 million at 4x but 8 million at
    // 2x, so it gets 2. A size of 0 x 0 gets 4.
    for (const int scale : {4, 2})
        if (width * scale * height * scale <= auto_scale_max_pixels)
            return scale;
    return 1;
}

int chosen_scale(qint64 width, qint64 height)
{
    return output_scale_for(read_scale_setting(), width, height);
}

// 1.5 gives 2 and 2.5 gives 4. Anything above 4 also gives 4, so the caller cannot take the result
// as covering the enlargement.
int scale_covering(double enlargement)
{
    for (const int scale : {1, 2})
        if (enlargement <= scale)
            return scale;
    return 4;
}

namespace {

QString notice_for(const QString &unknown)
{
    return unknown.isEmpty() ? QString()
                             : QStringLiteral("未知的增强引擎设置：%1，使用自动").arg(unknown);
}

} // namespace

QString unknown_engine_setting_notice()
{
    QString unknown;
    read_engine_setting(&unknown);
    return notice_for(unknown);
}

bool summary_lists_hardware_device(const QString &summary)
{
    static const QRegularExpression type(
        QStringLiteral("deviceType\\s*=\\s*PHYSICAL_DEVICE_TYPE_(\\w+)"));
    // A CPU device does not end the search: with llvmpipe listed first and a discrete GPU second,
    // the second match still returns true.
    for (auto it = type.globalMatch(summary); it.hasNext();) {
        const QString kind = it.next().captured(1);
        if (kind == QLatin1String("INTEGRATED_GPU") || kind == QLatin1String("DISCRETE_GPU")
            || kind == QLatin1String("VIRTUAL_GPU"))
            return true;
    }
    return false;
}

bool hardware_vulkan_available()
{
    // Callers that arrive during the first probe wait here and then share its answer instead of
    // starting vulkaninfo again.
    std::lock_guard lock(g_probe_mutex);
    if (!g_probe)
        g_probe = probe_vulkan();
    return *g_probe;
}

void forget_vulkan_probe()
{
    // Waits for a probe in progress, then drops its answer.
    std::lock_guard lock(g_probe_mutex);
    g_probe.reset();
}

EnhanceEngine choose_engine(EngineSetting setting)
{
    // A forced engine is returned unchecked. With Gpu, a missing tool shows only when a job tries
    // to start it.
    switch (setting) {
    case EngineSetting::Gpu:
        return EnhanceEngine::ExternalTool;
    case EngineSetting::Cpu:
        return EnhanceEngine::InProcess;
    case EngineSetting::Auto:
        break;
    }
    const QFileInfo tool(upscaler_program());
    // The file checks come first because they are cheap; without a runnable tool, vulkaninfo is
    // not started.
    if (tool.isFile() && tool.isExecutable() && hardware_vulkan_available())
        return EnhanceEngine::ExternalTool;
    return EnhanceEngine::InProcess;
}

EnhanceEngine chosen_engine()
{
    return choose_engine(read_engine_setting());
}

QString engine_label(EnhanceEngine engine)
{
    return engine == EnhanceEngine::ExternalTool ? QStringLiteral("GPU（realesrgan-ncnn-vulkan）")
                                                 : QStringLiteral("CPU（内置 ONNX Runtime）");
}

QString engine_summary()
{
    QString unknown;
    const EngineSetting setting = read_engine_setting(&unknown);
    const EnhanceEngine engine = choose_engine(setting);
    QString reason;
    // Retraces choose_engine() to find which condition decided. When both the tool and the device
    // are missing, the device is the reason given, and this may be the first call that probes.
    if (setting != EngineSetting::Auto)
        reason = QStringLiteral("由 config/image_settings.ini 的“增强引擎=%1”指定")
                     .arg(setting == EngineSetting::Gpu ? QStringLiteral("GPU")
                                                        : QStringLiteral("CPU"));
    else if (engine == EnhanceEngine::ExternalTool)
        reason = QStringLiteral("本机有硬件 Vulkan 设备");
    else if (!hardware_vulkan_available())
        reason = QStringLiteral("本机没有硬件 Vulkan 设备");
    else
        reason = QStringLiteral("找不到可运行的 realesrgan-ncnn-vulkan");
    // An unknown value was read as Auto, so the notice precedes one of the automatic reasons, not
    // a forced one.
    if (!unknown.isEmpty())
        reason = notice_for(unknown) + QStringLiteral("；") + reason;
    return engine_label(engine) + QStringLiteral("：") + reason;
}

void note_engine_used(EnhanceEngine engine)
{
    g_last_used = int(engine);
}

std::optional<EnhanceEngine> last_engine_used()
{
    // Read once, so the test and the cast see the same value even if another thread stores a new
    // one between them.
    const int used = g_last_used;
    if (used < 0)
        return std::nullopt;
    return EnhanceEngine(used);
}

namespace {

// Seconds per input pixel of each network: with the in-process engine on 2
// cores, on a modest GPU, and with the tool on Mesa's llvmpipe (91 s for
// 100 x 100 with the anime painter). In process the photo networks took 1.5
// (fast) and 2.1 (fine) times the CPU time of the anime network of their
// weight class on the same crop; the tool's figures follow the networks'
// multiply-adds per pixel: 2.0 and 3.1 times.
struct ModelCost
{
    // Points at the shared constant, so the table does not depend on the strings being built
    // before it.
    const QString *model;
    double in_process;
    double gpu;
    double llvmpipe;
};

// The first row also serves model names not listed here, so its place matters.
const ModelCost model_costs[] = {
    {&photo_fast_model, 1.0e-4, 4e-6, 2.2e-3},
    {&photo_fine_model, 1.05e-3, 6.3e-5, 2.9e-2},
    {&anime_single_image_model, 5.0e-4, 2e-5, 9.1e-3},
    {&anime_batch_model, 6.5e-5, 2e-6, 1.1e-3},
};

} // namespace

// For 1,000,000 pixels with the fast photo network: 50 s in process on 4 threads (1.0e-4 x 2 / 4
// per pixel), 4 s on a GPU, 2200 s on llvmpipe. For the external tool this may run vulkaninfo.
double estimate_enhance_seconds(EnhanceEngine engine, const QString &model, qint64 pixels)
{
    const auto *cost = std::find_if(std::begin(model_costs), std::end(model_costs),
        [&](const ModelCost &c) { return *c.model == model; });
    if (cost == std::end(model_costs))
        cost = std::begin(model_costs);
    double per_pixel = 0;
    // The same 1 to 8 clamp sets the session's threads in EnhancementModel::shared(), so beyond 8
    // cores the estimate stays at a quarter of the table's figure.
    if (engine == EnhanceEngine::InProcess)
        // It scales with the cores it gets.
        per_pixel = cost->in_process * 2.0 / std::clamp(QThread::idealThreadCount(), 1, 8);
    else if (hardware_vulkan_available())
        per_pixel = cost->gpu;
    else
        per_pixel = cost->llvmpipe;
    return per_pixel * double(pixels);
}

std::optional<int> seconds_left(int from, int to, int value, qint64 elapsed_ms)
{
    // Also keeps the divisor below positive.
    if (value <= from || to <= from || elapsed_ms < 0)
        return std::nullopt;
    // From 10 to 100, at 40 after 30 s: 30 x 60 / 30 = 60 s left. A value past the end gives 0.
    const double left
        = double(elapsed_ms) / 1000.0 * double(std::max(to - value, 0)) / double(value - from);
    return int(std::ceil(left));
}

QString time_left_text(int seconds)
{
    // Zero or less shows as 1 second; 60 already takes the minutes form, with 0 seconds.
    seconds = std::max(seconds, 1);
    if (seconds < 60)
        return QStringLiteral("剩余约 %1 秒").arg(seconds);
    return QStringLiteral("剩余约 %1 分 %2 秒").arg(seconds / 60).arg(seconds % 60);
}

} // namespace tessavo
