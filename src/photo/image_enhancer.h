#pragma once

#include "photo_error.h"

#include <QImage>
#include <QString>

#include <functional>
#include <mutex>

namespace tessavo {

// Holds a job's running enhancement so that another thread can stop it: the
// process id of the external upscaler (single image or batch step), or the
// stop hook of the in-process engine's current network run. The worker blocks
// in the tool or the run, so it cannot take queued calls. Once terminated, a
// tool started later on the same slot is stopped as soon as it is recorded,
// and the in-process engine stops before its next tile.
class UpscalerProcessSlot
{
public:
    void started(qint64 pid);
    void ended();
    // The in-process engine's current run; an empty function clears it.
    void set_run_stop(std::function<void()> stop);
    // SIGTERM to a running tool and to any started later, and a stop for the
    // in-process engine. Errors are ignored.
    void terminate();
    // SIGKILL to a running tool that did not end on SIGTERM.
    void kill();
    bool terminated() const;

private:
    mutable std::mutex mutex;
    qint64 tool_pid = 0;
    std::function<void()> run_stop;
    bool terminate_requested = false;
    bool kill_requested = false;
};

// The in-process engine was stopped by UpscalerProcessSlot::terminate().
class EnhanceCancelled : public PhotoError
{
public:
    EnhanceCancelled()
        : PhotoError(QStringLiteral("已取消"))
    {
    }
};

// Enlarges and sharpens photos 4x: with the external realesrgan-ncnn-vulkan
// upscaler from the photo data directory when a hardware Vulkan device is
// there, else with the in-process engine (CpuEnhancer); see enhance_engine.h.
// Work files live in a temporary directory that is removed whatever happens.
// Failures throw PhotoError.
class ImageEnhancer
{
public:
    static QString program();

    // The single-image job with realesrgan-x4plus-anime: progress 10, then the
    // engine's own progress mapped into 10..80, then 80 and 100; the result
    // in a new temporary ".png" file owned by the caller.
    static QString enhance(
        const QString &path, UpscalerProcessSlot &slot, const std::function<void(int)> &progress);

    // The batch step: the default model, the result as an RGBA image.
    // The running engine is held in slot so a cancel or quit can stop it;
    // fraction (0..1, rising) follows the engine's own progress on the file.
    static QImage enhance_batch_step(const QString &path, UpscalerProcessSlot &slot,
        const std::function<void(double)> &fraction = {});
};

// Runs another program in place of the upscaler, for tests that force a
// failure; the previous program comes back when the guard goes.
class ScopedUpscalerProgram
{
public:
    explicit ScopedUpscalerProgram(const QString &program);
    ~ScopedUpscalerProgram();
    ScopedUpscalerProgram(const ScopedUpscalerProgram &) = delete;
    ScopedUpscalerProgram &operator=(const ScopedUpscalerProgram &) = delete;

private:
    QString previous_program;
};

} // namespace tessavo
