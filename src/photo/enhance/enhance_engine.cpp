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

std::mutex g_probe_mutex;
std::optional<bool> g_probe;
std::atomic<int> g_last_used {-1};

bool probe_vulkan()
{
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(QStringLiteral("vulkaninfo"), {QStringLiteral("--summary")});
    if (!process.waitForStarted(5000))
        return false;
    if (!process.waitForFinished(15000)) {
        process.kill();
        process.waitForFinished(1000);
        return false;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return false;
    return summary_lists_hardware_device(QString::fromUtf8(process.readAllStandardOutput()));
}

} // namespace

EngineSetting read_engine_setting(QString *unknown)
{
    const SettingsMap map = read_config(QStringLiteral("config/image_settings.ini"));
    const QString value = map.value(QString::fromUtf8(setting_keys::enhance_engine));
    const std::optional<EngineSetting> setting = engine_setting_of(value);
    if (unknown)
        *unknown = setting ? QString() : value;
    return setting.value_or(EngineSetting::Auto);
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
    std::lock_guard lock(g_probe_mutex);
    if (!g_probe)
        g_probe = probe_vulkan();
    return *g_probe;
}

void forget_vulkan_probe()
{
    std::lock_guard lock(g_probe_mutex);
    g_probe.reset();
}

EnhanceEngine choose_engine(EngineSetting setting)
{
    switch (setting) {
    case EngineSetting::Gpu:
        return EnhanceEngine::ExternalTool;
    case EngineSetting::Cpu:
        return EnhanceEngine::InProcess;
    case EngineSetting::Auto:
        break;
    }
    const QFileInfo tool(upscaler_program());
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
    const int used = g_last_used;
    if (used < 0)
        return std::nullopt;
    return EnhanceEngine(used);
}

double estimate_enhance_seconds(EnhanceEngine engine, const QString &model, qint64 pixels)
{
    const bool anime = model == single_image_model;
    double per_pixel = 0;
    if (engine == EnhanceEngine::InProcess) {
        // Measured with this engine on 2 cores; it scales with the cores it gets.
        per_pixel = (anime ? 5.0e-4 : 6.5e-5) * 2.0 / std::clamp(QThread::idealThreadCount(), 1, 8);
    } else if (hardware_vulkan_available()) {
        per_pixel = anime ? 2e-5 : 2e-6; // a modest GPU
    } else {
        // The tool on Mesa's llvmpipe (91 s for 100 x 100 with the anime
        // network, which has about 8 times the default one's work per pixel).
        per_pixel = anime ? 9.1e-3 : 1.1e-3;
    }
    return per_pixel * double(pixels);
}

std::optional<int> seconds_left(int from, int to, int value, qint64 elapsed_ms)
{
    if (value <= from || to <= from || elapsed_ms < 0)
        return std::nullopt;
    const double left
        = double(elapsed_ms) / 1000.0 * double(std::max(to - value, 0)) / double(value - from);
    return int(std::ceil(left));
}

QString time_left_text(int seconds)
{
    seconds = std::max(seconds, 1);
    if (seconds < 60)
        return QStringLiteral("剩余约 %1 秒").arg(seconds);
    return QStringLiteral("剩余约 %1 分 %2 秒").arg(seconds / 60).arg(seconds % 60);
}

} // namespace tessavo
