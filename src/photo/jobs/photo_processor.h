#pragma once

#include "photo/jobs/photo_operation.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

class QImage;

namespace tessavo {

class SegmentationModel;
class UpscalerProcessSlot;

// Carries out one job of the photo tool off the GUI thread: one operation on
// one image (single job) or on a list of files written into an output
// directory (batch job). Construct it on the GUI thread, move it to a worker
// thread and call process() when the thread starts; results come back only
// through the signals. A single job hands over its result as pixels first
// (result_ready), then writes the hand-off file (finished). A batch never
// writes over an existing file and reports each file as it goes.
class PhotoProcessor : public QObject
{
    Q_OBJECT

public:
    PhotoProcessor(const QString &image_path, PhotoOperation operation, PhotoOptions options = {},
        QObject *parent = nullptr);
    PhotoProcessor(const QStringList &image_paths, PhotoOperation operation,
        PhotoOptions options = {}, QObject *parent = nullptr);
    // The same, for an operation named by its code ("remove_bg", ...). An
    // unknown code makes a job that fails ("Unknown operation") or, as a
    // batch, skips every file.
    PhotoProcessor(const QString &image_path, const QString &operation_code,
        PhotoOptions options = {}, QObject *parent = nullptr);
    PhotoProcessor(const QStringList &image_paths, const QString &operation_code,
        PhotoOptions options = {}, QObject *parent = nullptr);
    ~PhotoProcessor() override;

    // Whether the shared inference session exists; only the cut-out
    // operations load it. session_error() says why it could not be created.
    bool has_session() const;
    QString session_error() const;
    // False when the job must not be started: it needs the session and has none.
    bool ready() const;

    // The job's body; runs on the worker thread.
    void process();
    // Cancels the job: ends a running upscaler (single or batch step) and
    // stops a batch before its next file. Safe to call from the GUI thread.
    void terminate();
    // SIGKILL for an upscaler that ignored terminate().
    void kill();

signals:
    void finished(const QString &path);
    // A single job's result and its display copy, before the hand-off file is written.
    void result_ready(const QImage &image, const QImage &preview);
    void batch_finished();
    void error(const QString &text);
    void progress(int percent);
    // A batch's files as it goes: index counts from 1.
    void file_started(int index, int total, const QString &path);
    // How far the enhancement of file `index` is (0..1), tile by tile.
    void file_progress(int index, int total, double fraction);
    void file_written(const QString &input, const QString &output);
    void file_failed(const QString &input, const QString &reason);

private:
    using ImagePath = std::variant<QString, QStringList>;
    PhotoProcessor(ImagePath image_path, std::optional<PhotoOperation> operation,
        PhotoOptions options, QObject *parent);

    bool needs_session() const;
    void _process_batch();
    void process_batch_files(PhotoOperation operation);
    QImage batch_result(
        PhotoOperation operation, const QString &path, const std::function<void(double)> &fraction);
    QString write_batch_result(
        PhotoOperation operation, const QImage &result, const QString &input);
    QString _remove_background(const QString &path);
    QString _change_background_color(const QString &path);
    QString _enhance_image(const QString &path);
    QString hand_over(const QImage &image);

    ImagePath image_path;
    std::optional<PhotoOperation> operation; // empty for an unknown code
    PhotoOptions options;
    std::unique_ptr<UpscalerProcessSlot> _subprocess;
    std::shared_ptr<const SegmentationModel> ort_session;
    QString session_failure;
    std::atomic_bool cancelled {false};
};

} // namespace tessavo
