/*
 * Finds the external upscaler and lets one thread stop the enhancement another thread is running.
 * A slot's stop requests are sticky: nothing here resets them, so a request also reaches a tool
 * recorded later. Slot state is read and written under the slot's mutex, the program override
 * under a global one.
 */
#include "photo/enhance/upscaler_tool.h"

#include "core/app/app_paths.h"

#include <QDir>

#include <csignal>
#include <sys/types.h>

namespace tessavo {

namespace {

std::mutex g_program_mutex;
QString g_program_override;

} // namespace

QString upscaler_program()
{
    std::lock_guard lock(g_program_mutex);
    if (!g_program_override.isEmpty())
        return g_program_override;
    return QDir(private_program_dir()).filePath(QStringLiteral("realesrgan-ncnn-vulkan"));
}

QString upscaler_models_dir()
{
    return QDir(photo_data_dir()).filePath(QStringLiteral("models"));
}

void UpscalerProcessSlot::started(qint64 pid)
{
    std::lock_guard lock(mutex);
    tool_pid = pid;
    // A cancel that came before the tool started still stops it, with the
    // signal asked for last: a kill() must not be weakened to SIGTERM.
    if (terminate_requested && tool_pid > 0)
        ::kill(pid_t(tool_pid), kill_requested ? SIGKILL : SIGTERM);
}

void UpscalerProcessSlot::ended()
{
    std::lock_guard lock(mutex);
    // Forgetting the id keeps a later terminate() or kill() from signalling an unrelated process
    // that was given the same number.
    tool_pid = 0;
}

void UpscalerProcessSlot::set_run_stop(std::function<void()> stop)
{
    std::lock_guard lock(mutex);
    run_stop = std::move(stop);
}

void UpscalerProcessSlot::terminate()
{
    std::lock_guard lock(mutex);
    terminate_requested = true;
    // Without this check an id of 0 would make ::kill() signal this program's own process group.
    if (tool_pid > 0)
        ::kill(pid_t(tool_pid), SIGTERM);
    // The hook runs with the mutex held, so it must not call back into this slot.
    if (run_stop)
        run_stop();
}

void UpscalerProcessSlot::kill()
{
    std::lock_guard lock(mutex);
    terminate_requested = true;
    kill_requested = true;
    if (tool_pid > 0)
        ::kill(pid_t(tool_pid), SIGKILL);
    if (run_stop)
        run_stop();
}

bool UpscalerProcessSlot::terminated() const
{
    std::lock_guard lock(mutex);
    return terminate_requested;
}

ScopedUpscalerProgram::ScopedUpscalerProgram(const QString &program)
{
    std::lock_guard lock(g_program_mutex);
    previous_program = g_program_override;
    g_program_override = program;
}

ScopedUpscalerProgram::~ScopedUpscalerProgram()
{
    std::lock_guard lock(g_program_mutex);
    g_program_override = previous_program;
}

} // namespace tessavo
