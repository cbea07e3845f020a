// Worker for bench/sections/log_window.sh, speaking interleave.py's protocol:
// each request line "SIDE LOG_FILE WANT_HASH" runs the stand-in ffmpeg found
// on PATH (which prints LOG_FILE, its input, to standard error) and answers
// one JSON line. Both sides are timed from the first byte read to the end,
// so the stand-in's own start-up counts on neither.
//
//   bare    a QProcess whose output is read and counted, nothing more
//   window  the conversion's own path: OutputWorker's output read for the
//           failure notice (FfmpegMessages) and appended to a shown
//           OutputWindow, as the runner does; timed until the window shows
//           the last text
//
// Both sides run a 10 ms heartbeat timer on the GUI thread: the gaps between
// its ticks give the GUI latency, and each tick samples the resident memory.
// The hash covers what both sides must agree on: the number of bytes read
// and the last lines of the output.

#include "core/conversion/batch_outcome.h"
#include "gui/conversion/output_window.h"
#include "gui/conversion/output_worker.h"

#include "log_bench_heartbeat.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTimer>

#include <algorithm>
#include <iostream>
#include <string>

namespace tessavo {
namespace {

using bench::Usage;
using bench::usage_now;
using log_bench::Heartbeat;

// The last five non-empty lines, trimmed, each cut to 400 characters: what
// the failure notice must show of the output, in a form both sides can give.
QString tail_signature(const QStringList &lines)
{
    QStringList kept;
    for (const QString &line : lines.mid(std::max<qsizetype>(0, lines.size() - 5)))
        kept << line.left(400);
    return kept.join(u'\n');
}

QString last_lines_of(const QByteArray &bytes)
{
    QStringList lines;
    for (const QByteArray &line : bytes.split('\n')) {
        for (const QByteArray &piece : line.split('\r')) {
            const QString text = QString::fromUtf8(piece).trimmed();
            if (!text.isEmpty())
                lines << text;
        }
    }
    return tail_signature(lines);
}

// Bytes the text takes in UTF-8, so the window's count compares with the
// bare reader's byte count (counted in the hashed round only: it adds to the
// window's time).
qint64 utf8_length(QStringView text)
{
    qint64 bytes = 0;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        bytes += u < 0x80 ? 1 : u < 0x800 ? 2 : c.isSurrogate() ? 2 : 3;
    }
    return bytes;
}

QStringList ffmpeg_arguments(const QString &log_file, const QString &output)
{
    return {QStringLiteral("-y"), QStringLiteral("-i"), log_file, output};
}

// wall_ns: the time measured; ended_ns_ago: how long before now it ended.
QJsonObject answer(qint64 wall_ns, qint64 ended_ns_ago, const Usage &before,
    const Heartbeat &heartbeat, qint64 characters, const QString &tail, bool want_hash)
{
    const qint64 until = heartbeat.now() - ended_ns_ago;
    const Usage after = usage_now();
    QJsonObject result {{QStringLiteral("wall_ms"), double(wall_ns) / 1e6},
        {QStringLiteral("cpu_ms"), after.cpu_ms - before.cpu_ms},
        {QStringLiteral("faults"), double(after.faults - before.faults)},
        {QStringLiteral("latency_p95_ms"), heartbeat.latency_percentile(0.95, until)},
        {QStringLiteral("latency_max_ms"), heartbeat.latency_percentile(1.0, until)},
        {QStringLiteral("rss_growth_mb"), heartbeat.rss_growth_mb()}};
    if (want_hash) {
        const QByteArray signature = QByteArray::number(characters) + '\n' + tail.toUtf8();
        result.insert(QStringLiteral("hash"),
            QString::fromLatin1(
                QCryptographicHash::hash(signature, QCryptographicHash::Sha256).toHex()));
    }
    return result;
}

QJsonObject run_bare(const QString &log_file, const QString &output, bool want_hash)
{
    QProcess process;
    process.setStandardInputFile(QProcess::nullDevice());
    qint64 bytes = 0;
    qint64 first_byte = -1;
    QElapsedTimer clock;
    QByteArray tail; // the last 64 KiB, for the last lines
    const auto read = [&](const QByteArray &data) {
        if (first_byte < 0 && !data.isEmpty())
            first_byte = clock.nsecsElapsed();
        bytes += data.size();
        tail += data;
        if (tail.size() > 131072)
            tail = tail.right(65536);
    };
    QObject::connect(&process, &QProcess::readyReadStandardOutput,
        [&] { read(process.readAllStandardOutput()); });
    QObject::connect(
        &process, &QProcess::readyReadStandardError, [&] { read(process.readAllStandardError()); });
    QEventLoop loop;
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);

    Heartbeat heartbeat;
    const Usage before = usage_now();
    clock.start();
    heartbeat.start();
    process.start(QStringLiteral("ffmpeg"), ffmpeg_arguments(log_file, output));
    loop.exec();
    read(process.readAllStandardOutput());
    read(process.readAllStandardError());
    const qint64 end = clock.nsecsElapsed();
    heartbeat.stop();
    return answer(end - first_byte, clock.nsecsElapsed() - end, before, heartbeat, bytes,
        last_lines_of(tail), want_hash);
}

QJsonObject run_window(const QString &log_file, const QString &output, bool want_hash)
{
    // The window exists and is on screen before the clock starts, as in a
    // batch, where it opens before ffmpeg starts.
    auto window = std::make_unique<tessavo::OutputWindow>();
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get()))
        std::cerr << "log_window_bench_worker: window not exposed\n";
    Heartbeat heartbeat;
    const Usage before = usage_now();
    heartbeat.start();

    tessavo::OutputWorker worker(log_file, output);
    tessavo::FfmpegMessages messages;
    qint64 characters = 0;
    qint64 first_byte = -1;
    QElapsedTimer clock;
    QObject::connect(
        &worker, &tessavo::OutputWorker::log_signal, window.get(), [&](const QString &text) {
            if (first_byte < 0)
                first_byte = clock.nsecsElapsed();
            if (want_hash)
                characters += utf8_length(text);
            // What ConversionRunner::update_log does with each chunk.
            messages.feed(text);
            window->append_log(text);
        });
    qint64 last_change = 0;
    QObject::connect(window->log_view()->document(), &QTextDocument::contentsChanged,
        [&] { last_change = clock.nsecsElapsed(); });
    bool finished = false;
    qint64 finished_at = 0;
    QObject::connect(&worker, &tessavo::OutputWorker::finished_signal, [&] {
        finished = true;
        finished_at = clock.nsecsElapsed();
    });

    clock.start();
    worker.start();
    // Done when ffmpeg has ended and the view has taken the last text: it
    // then stays unchanged. (QTest::qWaitFor would sleep between turns of
    // the event loop and slow the reading down.)
    const qint64 quiet_ns = 4LL * tessavo::OutputWindow::flush_interval_ms * 1000000;
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (finished && clock.nsecsElapsed() - last_change > quiet_ns)
            loop.quit();
    });
    check.start(20);
    QTimer::singleShot(600000, &loop, &QEventLoop::quit);
    loop.exec();
    const bool done = finished && clock.nsecsElapsed() - last_change > quiet_ns;
    const qint64 end = std::max(last_change, finished_at);
    heartbeat.stop();
    QJsonObject result = answer(end - first_byte, clock.nsecsElapsed() - end, before, heartbeat,
        characters, tail_signature(worker.outcome().last_lines), want_hash);
    if (!done)
        result.insert(QStringLiteral("error"), QStringLiteral("the window never took the end"));
    QTextBlock last = window->log_view()->document()->lastBlock();
    while (last.isValid() && last.text().isEmpty())
        last = last.previous();
    result.insert(QStringLiteral("last_line"), last.text());
    result.insert(QStringLiteral("write_failure"), messages.reports_write_failure());
    return result;
}

} // namespace
} // namespace tessavo

using namespace tessavo;

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    QTemporaryDir scratch;
    const QString output = scratch.filePath(QStringLiteral("out.mp4"));
    std::string side;
    std::string log_file;
    int want_hash = 0;
    while (std::cin >> side >> log_file >> want_hash) {
        const QString log = QString::fromStdString(log_file);
        QJsonObject result;
        if (side == "bare")
            result = run_bare(log, output, want_hash != 0);
        else if (side == "window")
            result = run_window(log, output, want_hash != 0);
        else
            result.insert(QStringLiteral("error"), QString::fromStdString("unknown side " + side));
        std::cout << QJsonDocument(result).toJson(QJsonDocument::Compact).toStdString()
                  << std::endl;
    }
    return 0;
}
