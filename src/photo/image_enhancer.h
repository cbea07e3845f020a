#pragma once

#include <QImage>
#include <QString>

#include <functional>
#include <mutex>

namespace tessavo {

// Holds the process id of a job's running upscaler (single image or batch
// step) so that another thread can stop it. The worker blocks in
// QProcess::waitForFinished, so it cannot take queued calls; a signal to the
// process id is what reaches it. Once terminated, a tool started later on the
// same slot is stopped as soon as it is recorded.
class UpscalerProcessSlot
{
public:
    void started(qint64 pid);
    void ended();
    // SIGTERM to a running tool and to any started later. Errors are ignored.
    void terminate();
    // SIGKILL to a running tool that did not end on SIGTERM.
    void kill();
    bool terminated() const;

private:
    mutable std::mutex m_mutex;
    qint64 m_pid = 0;
    bool m_terminated = false;
};

// Enlarges and sharpens photos with the external realesrgan-ncnn-vulkan
// upscaler from the photo data directory, in a temporary directory that is
// removed whatever happens. Failures throw PhotoError.
class ImageEnhancer
{
public:
    static QString program();

    // The single-image job: progress 10, 80 and 100, the result in a new
    // temporary ".png" file owned by the caller.
    static QString enhance(
        const QString &path, UpscalerProcessSlot &slot, const std::function<void(int)> &progress);

    // The batch step: the tool's default model, the result as an RGBA image.
    // The running tool is held in slot so a cancel or quit can stop it.
    static QImage enhance_batch_step(const QString &path, UpscalerProcessSlot &slot);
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
    QString m_previous;
};

} // namespace tessavo
