#pragma once

#include "photo/enhance/upscaler_tool.h"

#include <QImage>
#include <QString>

#include <functional>

namespace tessavo {

// Enlarges and sharpens photos (the network works at 4x, the result comes
// out at the 放大倍数 setting's scale): with the external realesrgan-ncnn-vulkan
// upscaler from the photo data directory when a hardware Vulkan device is
// there, else with the in-process engine (CpuEnhancer); see enhance_engine.h.
// Work files live in a temporary directory that is removed whatever happens.
// Failures throw PhotoError.
class ImageEnhancer
{
public:
    // The single-image job with the chosen model and scale (at least
    // min_scale): progress 10, then the engine's own progress mapped into
    // 10..80, then 80 and 100; the result in a new temporary ".png" file
    // owned by the caller.
    static QString enhance(const QString &path, UpscalerProcessSlot &slot,
        const std::function<void(int)> &progress, int min_scale = 1);

    // The batch step with the chosen model, the result as an RGBA image.
    // The running engine is held in slot so a cancel or quit can stop it;
    // fraction (0..1, rising) follows the engine's own progress on the file.
    static QImage enhance_batch_step(const QString &path, UpscalerProcessSlot &slot,
        const std::function<void(double)> &fraction = {});
};

} // namespace tessavo
