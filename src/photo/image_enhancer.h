#pragma once

#include <QImage>
#include <QString>

#include <functional>
#include <mutex>

namespace tessavo {

// Holds the process id of a running single-image upscaler so that another
// thread can stop it. The worker blocks in QProcess::waitForFinished, so it
// cannot take queued calls; a signal to the process id is what reaches it.
class UpscalerProcessSlot
{
public:
    void started(qint64 pid);
    void ended();
    // SIGTERM to a running tool; nothing when none runs. Errors are ignored.
    void terminate();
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
    static QImage enhance_batch_step(const QString &path);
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
