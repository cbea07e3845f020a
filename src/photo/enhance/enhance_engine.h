#pragma once

#include "core/settings/engine_setting.h"

#include <QString>

#include <optional>

namespace tessavo {

// Which program enlarges a photo: the external realesrgan-ncnn-vulkan tool
// (fast on a real GPU) or the in-process ONNX Runtime engine (CpuEnhancer).
enum class EnhanceEngine { ExternalTool, InProcess };

// The networks: two for photos, and two anime ones (the painter for single
// images, the lighter one for batches).
inline const QString photo_fast_model = QStringLiteral("realesrgan-x4fast");
inline const QString photo_fine_model = QStringLiteral("realesrgan-x4plus");
inline const QString anime_single_image_model = QStringLiteral("realesrgan-x4plus-anime");
inline const QString anime_batch_model = QStringLiteral("realesr-animevideov3-x4");

enum class EnhanceJob { SingleImage, Batch };

// The "增强模型" line of config/image_settings.ini; a value that names no
// model counts as 照片（快速） and is handed back in *unknown (else emptied).
ModelSetting read_model_setting(QString *unknown = nullptr);

// The network a setting gives a job: 动漫 keeps a lighter network for batches.
QString model_for(ModelSetting setting, EnhanceJob job);
// The network the current settings give a job.
QString chosen_model(EnhanceJob job);

// The "放大倍数" line of config/image_settings.ini; a value that names no
// scale counts as 自动 and is handed back in *unknown (else emptied).
ScaleSetting read_scale_setting(QString *unknown = nullptr);

// 自动 picks the largest of 4x, 2x and 1x whose result stays within this.
inline constexpr qint64 auto_scale_max_pixels = 16'000'000;

// How many times larger a width x height photo comes out (1, 2 or 4): the
// setting's scale, or for 自动 the largest whose result fits
// auto_scale_max_pixels (1x when none does).
int output_scale_for(ScaleSetting setting, qint64 width, qint64 height);
// The scale the current settings give a width x height photo.
int chosen_scale(qint64 width, qint64 height);
// The smallest scale at least `enlargement` (4 when none is).
int scale_covering(double enlargement);

// The "增强引擎" line of config/image_settings.ini; a value that names no
// engine counts as 自动 and is handed back in *unknown (else it is emptied).
EngineSetting read_engine_setting(QString *unknown = nullptr);

// "未知的增强引擎设置：…，使用自动" when the settings file names no engine,
// else empty.
QString unknown_engine_setting_notice();

// True when `vulkaninfo --summary` lists a device that is not a CPU one
// (integrated, discrete or virtual GPU). Mesa's llvmpipe is a Vulkan device
// of type CPU and does not count. False when vulkaninfo is missing or fails.
// Asked once per process; forget_vulkan_probe() makes the next call ask again.
bool hardware_vulkan_available();
void forget_vulkan_probe();
bool summary_lists_hardware_device(const QString &summary);

// Auto: the tool when it is installed and a hardware Vulkan device exists,
// else the in-process engine.
EnhanceEngine choose_engine(EngineSetting setting);
// The engine the current settings and machine give.
EnhanceEngine chosen_engine();

QString engine_label(EnhanceEngine engine);

// For the about page: the engine chosen_engine() gives and why, e.g.
// "CPU（内置 ONNX Runtime）：本机没有硬件 Vulkan 设备". May run vulkaninfo.
QString engine_summary();

// The engine that last finished an enhancement in this process, if any.
void note_engine_used(EnhanceEngine engine);
std::optional<EnhanceEngine> last_engine_used();

// Seconds an enhancement of `pixels` input pixels (the network always works
// at 4x, whatever the output scale) with `model` is expected
// to take, from per-pixel costs measured on a 2-core machine (scaled by core
// count).
double estimate_enhance_seconds(EnhanceEngine engine, const QString &model, qint64 pixels);

// Seconds left at the pace so far: progress went from `from` to `value` (of
// `to`) in elapsed_ms. Nothing before the first step past `from`.
std::optional<int> seconds_left(int from, int to, int value, qint64 elapsed_ms);

// "剩余约 1 分 20 秒", "剩余约 45 秒".
QString time_left_text(int seconds);

} // namespace tessavo
