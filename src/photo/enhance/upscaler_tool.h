#pragma once

#include "photo/imaging/photo_error.h"

#include <QString>

#include <functional>
#include <mutex>

namespace tessavo {

// The external realesrgan-ncnn-vulkan upscaler from the private program
// directory, or the stand-in a test put in its place.
QString upscaler_program();
// Its ncnn models, in the photo data directory. The tool would look beside
// itself, or in a "models" folder of the working directory first.
QString upscaler_models_dir();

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
