#pragma once

// Real media for the batch tests: made by ffmpeg, checked by ffprobe.

#include <QProcess>
#include <QTest>

// Runs ffmpeg to make a test input; a failure here is a broken fixture.
inline void make_media(const QStringList &arguments)
{
    QProcess ffmpeg;
    ffmpeg.setStandardInputFile(QProcess::nullDevice());
    ffmpeg.start(QStringLiteral("ffmpeg"),
        QStringList {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y")}
            + arguments);
    QVERIFY(ffmpeg.waitForFinished(30000));
    QVERIFY2(ffmpeg.exitCode() == 0, ffmpeg.readAllStandardError().constData());
}

// Whether this ffmpeg lists OPTION (e.g. "-display_rotation") in its full help.
inline bool ffmpeg_knows_option(const QString &option)
{
    QProcess ffmpeg;
    ffmpeg.setStandardInputFile(QProcess::nullDevice());
    ffmpeg.start(QStringLiteral("ffmpeg"),
        {QStringLiteral("-hide_banner"), QStringLiteral("-h"), QStringLiteral("full")});
    if (!ffmpeg.waitForFinished(30000))
        return false;
    return ffmpeg.readAllStandardOutput().contains(option.toUtf8());
}

// ffprobe's values of one stream, comma-separated, e.g. "h264,32,24".
inline QString probe(const QString &file, const QString &stream, const QString &entries)
{
    QProcess ffprobe;
    ffprobe.start(QStringLiteral("ffprobe"),
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"), stream,
            QStringLiteral("-show_entries"), QStringLiteral("stream=") + entries,
            QStringLiteral("-of"), QStringLiteral("csv=p=0"), file});
    if (!ffprobe.waitForFinished(30000) || ffprobe.exitCode() != 0)
        return QStringLiteral("<ffprobe failed>");
    return QString::fromUtf8(ffprobe.readAllStandardOutput()).trimmed();
}
