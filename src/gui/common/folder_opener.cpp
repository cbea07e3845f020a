#include "gui/common/folder_opener.h"

#include <QMessageBox>
#include <QProcess>

namespace tessavo {

namespace {

QString opener_program()
{
#ifdef Q_OS_MACOS
    return QStringLiteral("open");
#else
    return QStringLiteral("xdg-open");
#endif
}

// Empty when the opener succeeded, else a description of the failure.
QString run_opener(const QString &directory)
{
    QProcess opener;
    opener.setProcessChannelMode(QProcess::ForwardedChannels);
    opener.setStandardInputFile(QProcess::nullDevice());
    opener.start(opener_program(), {directory});
    if (!opener.waitForStarted())
        return QObject::tr("无法启动 %1: %2").arg(opener_program(), opener.errorString());
    // A desktop opener hands the folder over and returns; a generous bound
    // keeps a hung one from freezing the window for good.
    if (!opener.waitForFinished(30000)) {
        opener.kill();
        opener.waitForFinished(1000);
        return QObject::tr("%1 在 30 秒内没有结束").arg(opener_program());
    }
    if (opener.exitStatus() != QProcess::NormalExit)
        return QObject::tr("%1 异常退出").arg(opener_program());
    if (opener.exitCode() != 0)
        return QObject::tr("%1 退出码 %2").arg(opener_program()).arg(opener.exitCode());
    return {};
}

} // namespace

bool open_folder_in_file_manager(
    QWidget *parent, const QString &directory, const QString &warning_prefix)
{
    const QString failure = run_opener(directory);
    if (failure.isEmpty())
        return true;
    QMessageBox::warning(parent, QObject::tr("警告"), warning_prefix + failure);
    return false;
}

} // namespace tessavo
