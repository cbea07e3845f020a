#pragma once

#include "photo/cutout/segmentation_model.h"
#include "photo/imaging/photo_error.h"
#include "photo/jobs/photo_processor.h"
#include "test_files.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <functional>
#include <memory>

// Helpers shared by the photo engine tests.
namespace tessavo::photo_test {

inline QString model(const char *file)
{
    return QStringLiteral(TESSAVO_PHOTO_TEST_MODELS "/") + QLatin1String(file);
}

// Runs the Pillow/numpy reference script; returns why it failed, or nothing.
inline QString run_reference(const QStringList &arguments)
{
    QProcess python;
    python.setProcessChannelMode(QProcess::MergedChannels);
    python.start(QStringLiteral("/usr/bin/python3"),
        QStringList {QStringLiteral(TESSAVO_PILLOW_REFERENCE)} + arguments);
    if (!python.waitForStarted())
        return QStringLiteral("python3 did not start: ") + python.errorString();
    if (!python.waitForFinished(120000))
        return QStringLiteral("python3 timed out");
    if (python.exitStatus() != QProcess::NormalExit || python.exitCode() != 0)
        return QStringLiteral("python3 failed: ") + QString::fromUtf8(python.readAll());
    return {};
}

// The text a photo step was refused with, or nothing when it went through.
inline QString failure_of(const std::function<void()> &step)
{
    try {
        step();
    } catch (const PhotoError &e) {
        return e.text();
    }
    return {};
}

// Deterministic noise in the given format, so both sides see the same pixels.
inline QImage noise(QSize size, QImage::Format format, quint32 seed)
{
    QImage image(size, QImage::Format_ARGB32);
    QRandomGenerator random(seed);
    for (int y = 0; y < image.height(); ++y) {
        QRgb *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            line[x] = random.generate();
    }
    return image.convertToFormat(format);
}

// The largest difference in any of R, G, B and A; -1 when the sizes differ.
// Premultiplied images are compared as stored.
inline int max_difference(const QImage &a, const QImage &b)
{
    if (a.size() != b.size())
        return -1;
    const QImage::Format format = a.format() == QImage::Format_ARGB32_Premultiplied
        ? QImage::Format_ARGB32_Premultiplied
        : QImage::Format_ARGB32;
    const QImage x = a.convertToFormat(format);
    const QImage y = b.convertToFormat(format);
    int worst = 0;
    for (int row = 0; row < x.height(); ++row) {
        const QRgb *p = reinterpret_cast<const QRgb *>(x.constScanLine(row));
        const QRgb *q = reinterpret_cast<const QRgb *>(y.constScanLine(row));
        for (int col = 0; col < x.width(); ++col) {
            worst = std::max({worst, std::abs(qRed(p[col]) - qRed(q[col])),
                std::abs(qGreen(p[col]) - qGreen(q[col])), std::abs(qBlue(p[col]) - qBlue(q[col])),
                std::abs(qAlpha(p[col]) - qAlpha(q[col]))});
        }
    }
    return worst;
}

// Every signal of a job, in the order it came.
inline QStringList run_job(PhotoProcessor &processor)
{
    QStringList events;
    QObject::connect(&processor, &PhotoProcessor::progress,
        [&](int p) { events << QStringLiteral("progress %1").arg(p); });
    QObject::connect(&processor, &PhotoProcessor::finished,
        [&](const QString &path) { events << QStringLiteral("finished ") + path; });
    QObject::connect(&processor, &PhotoProcessor::batch_finished,
        [&] { events << QStringLiteral("batch_finished"); });
    QObject::connect(&processor, &PhotoProcessor::error,
        [&](const QString &text) { events << QStringLiteral("error ") + text; });
    QObject::connect(&processor, &PhotoProcessor::file_written,
        [&](const QString &input, const QString &output) {
            events << QStringLiteral("written %1 -> %2")
                          .arg(QFileInfo(input).fileName(), QFileInfo(output).fileName());
        });
    QObject::connect(
        &processor, &PhotoProcessor::file_failed, [&](const QString &input, const QString &reason) {
            events << QStringLiteral("failed ") + input + QStringLiteral(": ") + reason;
        });
    processor.process();
    return events;
}

// What a job test stands in: the red-copying model, a work folder and a
// private TMPDIR. The members are made in this order and go in reverse, so
// the work folder lies outside the private temporary directory.
struct JobFixture
{
    // A pointer, so that a test can point the session at another model.
    std::unique_ptr<tessavo::ScopedModelPath> model
        = std::make_unique<tessavo::ScopedModelPath>(photo_test::model("copy_red.onnx"));
    QTemporaryDir work;
    PrivateTempDir temp;
};

} // namespace tessavo::photo_test
