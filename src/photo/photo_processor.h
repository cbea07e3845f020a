#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <optional>
#include <variant>

class QImage;

namespace tessavo {

class SegmentationModel;
class UpscalerProcessSlot;

// An (R, G, B) background colour, each 0 to 255.
struct Rgb
{
    int red = 255;
    int green = 255;
    int blue = 255;
    friend bool operator==(const Rgb &, const Rgb &) = default;
};

// Options of one photo job.
struct PhotoOptions
{
    std::optional<Rgb> color; // for "change_bg_color"; white when absent
    bool batch_mode = false; // recorded, not consulted
    QString output_dir; // where a batch writes; empty for single jobs
};

} // namespace tessavo

// Carries out one job of the photo tool off the GUI thread: one operation on
// one image (single job) or on a list of files written into an output
// directory (batch job). Construct it on the GUI thread, move it to a worker
// thread and call process() when the thread starts; results come back only
// through the signals.
class PhotoProcessor : public QObject
{
    Q_OBJECT

public:
    PhotoProcessor(const QString &image_path, const QString &operation,
        tessavo::PhotoOptions options = {}, QObject *parent = nullptr);
    PhotoProcessor(const QStringList &image_paths, const QString &operation,
        tessavo::PhotoOptions options = {}, QObject *parent = nullptr);
    ~PhotoProcessor() override;

    // False when the shared inference session could not be created; the job
    // must not be started then and session_error() says why.
    bool has_session() const;
    QString session_error() const;

    // The job's body; runs on the worker thread.
    void process();
    // Ends a running single-image upscaler; safe to call from the GUI thread.
    void terminate();

signals:
    void finished(const QString &path);
    void batch_finished();
    void error(const QString &text);
    void progress(int percent);

private:
    using ImagePath = std::variant<QString, QStringList>;
    PhotoProcessor(ImagePath image_path, const QString &operation, tessavo::PhotoOptions options,
        QObject *parent);

    void acquire_session();
    void _process_batch();
    QImage batch_result(const QString &path);
    QString _remove_background(const QString &path);
    QString _change_background_color(const QString &path);
    QString _enhance_image(const QString &path);

    ImagePath image_path;
    QString operation;
    tessavo::PhotoOptions options;
    std::unique_ptr<tessavo::UpscalerProcessSlot> _subprocess;
    std::shared_ptr<const tessavo::SegmentationModel> ort_session;
    QString m_session_error;
};
