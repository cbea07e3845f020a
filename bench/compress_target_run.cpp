// One file compressed to a size exactly as the compression page's batch
// does it (ffprobe, two passes, a retry if over), for bench/sections/
// compress_target.sh. Prints one JSON line: how it ended, the size, and
// every ffmpeg run's words and working folder, so the bare side can run the
// very same commands.
//
// compress_target_run INPUT OUTPUT CODEC FORMAT TARGET_BYTES

#include "gui/conversion/output_worker.h"
#include "gui/conversion/target_size_job.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 6) {
        std::fputs("usage: compress_target_run INPUT OUTPUT CODEC FORMAT TARGET_BYTES\n", stderr);
        return 2;
    }
    const tessavo::TargetSizeJob::Request request {
        args[3], args[4], args[5].toLongLong(), QString(), QString()};
    tessavo::TargetSizeJob job(args[1], args[2], request);
    QJsonArray runs;
    QObject::connect(&job, &tessavo::TargetSizeJob::pass_started, &app, [&] {
        QJsonArray words;
        for (const QString &word : job.current_worker()->arguments())
            words.append(word);
        runs.append(words);
    });
    QObject::connect(&job, &tessavo::TargetSizeJob::finished_signal, &app, &QCoreApplication::quit,
        Qt::QueuedConnection);
    job.start();
    app.exec();
    const tessavo::FileOutcome &outcome = job.outcome();
    const QJsonObject result {
        {QStringLiteral("ok"), outcome.result == tessavo::FileOutcome::Result::Succeeded},
        {QStringLiteral("reason"), outcome.reason},
        {QStringLiteral("size"), QFileInfo(args[2]).size()},
        {QStringLiteral("runs"), runs},
    };
    std::fputs(QJsonDocument(result).toJson(QJsonDocument::Compact).constData(), stdout);
    std::fputc('\n', stdout);
    return 0;
}
