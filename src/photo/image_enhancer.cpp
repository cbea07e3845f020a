/*
 * Runs an external upscaler as a child process on one photo and hands back the result. Each job
 * makes a temporary directory, starts the tool with its output there, records the process id in a
 * slot, blocks until the tool ends, and reads the output before the directory goes. Another thread
 * can stop the job through the slot, whose mutex guards the process id and the stop flag. The
 * choice of program is process-wide state under a mutex of its own, which a scoped guard can
 * replace.
 */
#include "image_enhancer.h"

#include "app/app_paths.h"
#include "image_io.h"
#include "photo_error.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>
#include <sys/prctl.h>
#include <sys/types.h>

namespace tessavo {

namespace {

const QString tool_name = QStringLiteral("realesrgan-ncnn-vulkan");

std::mutex g_program_mutex;
QString g_program_override;

QTemporaryDir make_work_dir()
{
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/tessavo-enhance-XXXXXX"));
    if (!dir.isValid())
        throw PhotoError(QStringLiteral("无法创建临时目录: ") + dir.errorString());
    return dir;
}

// The tool dies with the thread that started it, which waits for it: if the
// program is killed outright, no upscaler is left running without it.
void die_with_parent(QProcess &process)
{
    // Must be set before start(): the modifier runs in the child between fork and exec, and the
    // death signal survives the exec.
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
}

QString start_failure(const QProcess &process)
{
    return QStringLiteral("无法启动 ") + tool_name + QStringLiteral(": ") + process.errorString();
}

// The upscaler exits 0 even when it could not read its input, so the output
// file itself is checked.
QImage read_output(const QString &output)
{
    const QFileInfo info(output);
    if (!info.exists())
        throw PhotoError(QStringLiteral("无法打开 ") + tool_name + QStringLiteral(" 的输出文件 ")
            + output + QStringLiteral(": 文件不存在"));
    if (info.size() == 0)
        throw PhotoError(QStringLiteral("无法打开 ") + tool_name + QStringLiteral(" 的输出文件 ")
            + output + QStringLiteral(": 文件为空"));
    // Decoding errors get the same prefix, so the message names the tool and its file.
    try {
        return ImageIO::read(output);
    } catch (const PhotoError &e) {
        throw PhotoError(QStringLiteral("无法打开 ") + tool_name + QStringLiteral(" 的输出文件 ")
            + output + QStringLiteral(": ") + e.text());
    }
}

// progress is called without a check, so it must not be empty. The returned file is written
// outside the work directory and so outlives it.
QString single_step(const QString &path, const QString &output, UpscalerProcessSlot &slot,
    const std::function<void(int)> &progress)
{
    progress(10);
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    die_with_parent(process);
    process.start(ImageEnhancer::program(),
        {QStringLiteral("-i"), path, QStringLiteral("-o"), output, QStringLiteral("-n"),
            QStringLiteral("realesrgan-x4plus-anime")});
    if (!process.waitForStarted(-1))
        throw PhotoError(start_failure(process));
    slot.started(process.processId());
    process.waitForFinished(-1);
    // Forget the id as soon as the tool has ended: the system may give it to another process,
    // which a late cancel would then signal.
    slot.ended();
    const QString failed = tool_name + QStringLiteral(" 运行失败");
    // A tool killed by a signal reports CrashExit, so after a cancel the plain failure text is
    // used instead of the crash text.
    if (process.exitStatus() == QProcess::CrashExit && !slot.terminated())
        throw PhotoError(failed + QStringLiteral(" (进程异常终止)"));
    if (process.exitStatus() == QProcess::CrashExit || process.exitCode() != 0)
        throw PhotoError(failed);
    progress(80);
    const QImage image = read_output(output);
    const QString result = ImageIO::write_temp_png(image);
    progress(100);
    return result;
}

} // namespace

void UpscalerProcessSlot::started(qint64 pid)
{
    std::lock_guard lock(m_mutex);
    m_pid = pid;
    // A cancel that came before the tool started still stops it.
    if (m_terminated && m_pid > 0)
        ::kill(pid_t(m_pid), SIGTERM);
}

void UpscalerProcessSlot::ended()
{
    std::lock_guard lock(m_mutex);
    m_pid = 0;
}

void UpscalerProcessSlot::terminate()
{
    std::lock_guard lock(m_mutex);
    m_terminated = true;
    // An id of 0 must not reach the system call, where it means this program's whole process
    // group.
    if (m_pid > 0)
        ::kill(pid_t(m_pid), SIGTERM);
}

void UpscalerProcessSlot::kill()
{
    std::lock_guard lock(m_mutex);
    m_terminated = true;
    // The :: is needed because the member kill() hides the system call.
    if (m_pid > 0)
        ::kill(pid_t(m_pid), SIGKILL);
}

bool UpscalerProcessSlot::terminated() const
{
    std::lock_guard lock(m_mutex);
    return m_terminated;
}

QString ImageEnhancer::program()
{
    std::lock_guard lock(g_program_mutex);
    // An empty override means the tool in the photo data directory.
    if (!g_program_override.isEmpty())
        return g_program_override;
    return QDir(photo_data_dir()).filePath(tool_name);
}

QString ImageEnhancer::enhance(
    const QString &path, UpscalerProcessSlot &slot, const std::function<void(int)> &progress)
{
    // A failure to make the directory reaches the caller without the prefix.
    const QTemporaryDir dir = make_work_dir();
    try {
        return single_step(path, dir.filePath(QStringLiteral("enhanced.png")), slot, progress);
    } catch (const PhotoError &e) {
        throw PhotoError(QStringLiteral("图片增强失败: ") + e.text());
    }
}

// Passes no -n, so the tool uses its own default model. The output is decoded into memory before
// dir is destroyed on return. A stop through the slot also ends in the CrashExit error, so a
// caller needs slot.terminated() to tell a cancel from a crash.
QImage ImageEnhancer::enhance_batch_step(const QString &path, UpscalerProcessSlot &slot)
{
    const QTemporaryDir dir = make_work_dir();
    const QString output = dir.filePath(QStringLiteral("enhanced.png"));
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    die_with_parent(process);
    const QStringList arguments {QStringLiteral("-i"), path, QStringLiteral("-o"), output};
    process.start(program(), arguments);
    if (!process.waitForStarted(-1))
        throw PhotoError(start_failure(process));
    slot.started(process.processId());
    process.waitForFinished(-1);
    slot.ended();
    const QString command = tool_name + QLatin1Char(' ') + arguments.join(QLatin1Char(' '));
    if (process.exitStatus() == QProcess::CrashExit)
        throw PhotoError(QStringLiteral("命令异常终止: ") + command);
    if (process.exitCode() != 0)
        throw PhotoError(
            QStringLiteral("命令运行失败 (退出码 %1): ").arg(process.exitCode()) + command);
    return read_output(output).convertToFormat(QImage::Format_ARGB32);
}

// The override applies to all threads. Nested guards must end in reverse order of creation, as
// each puts back the value it found.
ScopedUpscalerProgram::ScopedUpscalerProgram(const QString &program)
{
    std::lock_guard lock(g_program_mutex);
    m_previous = g_program_override;
    g_program_override = program;
}

ScopedUpscalerProgram::~ScopedUpscalerProgram()
{
    std::lock_guard lock(g_program_mutex);
    g_program_override = m_previous;
}

} // namespace tessavo
