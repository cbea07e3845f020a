/*
 * Runs a photo job and turns the exceptions of its steps into signals. The public constructors all
 * lead to one private constructor, which fetches the segmentation session if the operation needs
 * it; process() then checks ready() and takes the single or the batch route by what image_path
 * holds. A failing step ends a single job with error, but in a batch it costs only the current
 * file. terminate() and kill() set the atomic cancelled flag, which the batch loop reads, and pass
 * the request on to the upscaler through _subprocess.
 */
#include "photo/jobs/photo_processor.h"

#include "core/app/folder_temporary.h"
#include "photo/cutout/cutout.h"
#include "photo/cutout/segmentation_model.h"
#include "photo/enhance/image_enhancer.h"
#include "photo/imaging/photo_error.h"
#include "photo/io/image_io.h"
#include "photo/io/photo_files.h"
#include "photo/io/save_path.h"

#include <QFile>

#include <new>

namespace tessavo {

namespace {

Rgb background_of(const PhotoOptions &options)
{
    return options.color.value_or(Rgb {});
}

// Every failure of a step becomes its text; nothing escapes into the event loop.
template<typename Step> bool run_guarded(Step step, QString *failure)
{
    // std::bad_alloc is a std::exception too, so its handler must stand before the general one or
    // its own text would never be used. On success *failure is left as it was.
    try {
        step();
        return true;
    } catch (const PhotoError &e) {
        *failure = e.text();
    } catch (const std::bad_alloc &) {
        *failure = QStringLiteral("内存不足");
    } catch (const std::exception &e) {
        *failure = QString::fromUtf8(e.what());
    }
    return false;
}

} // namespace

PhotoProcessor::PhotoProcessor(
    const QString &image_path, PhotoOperation operation, PhotoOptions options, QObject *parent)
    : PhotoProcessor(ImagePath(image_path), operation, std::move(options), parent)
{
}

PhotoProcessor::PhotoProcessor(
    const QStringList &image_paths, PhotoOperation operation, PhotoOptions options, QObject *parent)
    : PhotoProcessor(ImagePath(image_paths), operation, std::move(options), parent)
{
}

PhotoProcessor::PhotoProcessor(
    const QString &image_path, const QString &operation_code, PhotoOptions options, QObject *parent)
    : PhotoProcessor(
        ImagePath(image_path), parse_photo_operation(operation_code), std::move(options), parent)
{
}

PhotoProcessor::PhotoProcessor(const QStringList &image_paths, const QString &operation_code,
    PhotoOptions options, QObject *parent)
    : PhotoProcessor(
        ImagePath(image_paths), parse_photo_operation(operation_code), std::move(options), parent)
{
}

PhotoProcessor::PhotoProcessor(ImagePath image_path, std::optional<PhotoOperation> operation,
    PhotoOptions options, QObject *parent)
    : QObject(parent)
    , image_path(std::move(image_path))
    , operation(operation)
    , options(std::move(options))
    , _subprocess(std::make_unique<UpscalerProcessSlot>())
{
    // Nothing can be connected to the signals during construction, so a failure is only kept in
    // session_failure here and sent by process().
    if (needs_session())
        ort_session = SegmentationModel::shared(&session_failure);
}

PhotoProcessor::~PhotoProcessor() = default;

// Only the cut-outs run the model, so enhancement never loads it. An unknown
// code is not let off: without a model it fails as a cut-out would.
bool PhotoProcessor::needs_session() const
{
    return !operation || needs_segmentation(*operation);
}

// An unknown operation counts as ready once the session exists; process() then reports it, or the
// batch skips its files.
bool PhotoProcessor::ready() const
{
    return ort_session != nullptr || !needs_session();
}

bool PhotoProcessor::has_session() const
{
    return ort_session != nullptr;
}

QString PhotoProcessor::session_error() const
{
    return session_failure;
}

void PhotoProcessor::terminate()
{
    // Set before the upscaler is stopped, so that when the stopped step fails, process_batch_files
    // already sees the cancel and doesn't report that file as failed.
    cancelled = true;
    _subprocess->terminate();
}

void PhotoProcessor::kill()
{
    cancelled = true;
    _subprocess->kill();
}

void PhotoProcessor::process()
{
    run_in_background();
    // The cut-out steps dereference ort_session without a check of their own and rely on this one.
    // A batch stopped here ends with error and sends no batch_finished.
    if (!ready()) {
        emit error(session_failure);
        return;
    }
    if (std::holds_alternative<QStringList>(image_path)) {
        QString failure;
        // Failures of single files are dealt with inside the loop. This guard takes what is thrown
        // outside it, and error then replaces batch_finished.
        if (!run_guarded([this] { _process_batch(); }, &failure))
            emit error(failure);
        return;
    }
    const QString &path = std::get<QString>(image_path);
    QString result;
    QString failure;
    const bool ok = run_guarded(
        [&] {
            if (!operation)
                throw PhotoError(QStringLiteral("Unknown operation"));
            switch (*operation) {
            case PhotoOperation::RemoveBackground:
                result = _remove_background(path);
                break;
            case PhotoOperation::ChangeBackgroundColor:
                result = _change_background_color(path);
                break;
            case PhotoOperation::EnhanceImage:
                result = _enhance_image(path);
                break;
            }
        },
        &failure);
    if (ok)
        emit finished(result);
    else
        emit error(failure);
}

QString PhotoProcessor::_remove_background(const QString &path)
{
    return hand_over(remove_bg_onnx(read_photo(path), *ort_session));
}

QString PhotoProcessor::_change_background_color(const QString &path)
{
    return hand_over(replace_background(read_photo(path), *ort_session, background_of(options)));
}

// The window shows the pixels at once; the hand-off file follows.
QString PhotoProcessor::hand_over(const QImage &image)
{
    // If the write below throws, the listener has already been given the pixels and then receives
    // error instead of finished.
    emit result_ready(image, display_copy(image, options.preview_size));
    return ImageIO::write_temp_png(image);
}

QString PhotoProcessor::_enhance_image(const QString &path)
{
    // The enhancer leaves its result in a file, which also serves as the hand-off file, so the
    // pixels are read back from it for display and not written again.
    QString result = ImageEnhancer::enhance(
        path, *_subprocess, [this](int percent) { emit progress(percent); },
        options.enhance_min_scale);
    try {
        const QImage image = read_photo(result);
        emit result_ready(image, display_copy(image, options.preview_size));
    } catch (...) {
        // The path is passed on only through finished, so after a failure here no one else could
        // remove the file. The rethrow lets run_guarded report the reason.
        QFile::remove(result);
        throw;
    }
    return result;
}

QImage PhotoProcessor::batch_result(
    PhotoOperation operation, const QString &path, const std::function<void(double)> &fraction)
{
    // There is no default case, so the compiler can point out an enumerator that was forgotten.
    // Only the enhancement uses fraction; the cut-outs report no progress within a file.
    switch (operation) {
    case PhotoOperation::RemoveBackground:
        return remove_bg_onnx(read_photo(path), *ort_session);
    case PhotoOperation::ChangeBackgroundColor:
        return replace_background(read_photo(path), *ort_session, background_of(options));
    case PhotoOperation::EnhanceImage:
        // The upscaler reads the file itself; only its format is checked here.
        try {
            ImageIO::check_readable(path);
        } catch (const PhotoError &e) {
            // Only the text of the format check is reworded; failures of the enhancement below
            // keep theirs.
            throw PhotoError(unreadable_reason(e.text()));
        }
        return ImageEnhancer::enhance_batch_step(path, *_subprocess, fraction);
    }
    return {};
}

// A taken name, whether an input, an earlier result or anything else, gets
// the next free one.
QString PhotoProcessor::write_batch_result(
    PhotoOperation operation, const QImage &result, const QString &input)
{
    // For "a.jpg" a colour change aims at "a.jpg" and a cut-out at "a.png". The path returned is
    // the one really used, which file_written passes on.
    return ImageIO::write_new(
        result, batch_save_path(options.output_dir, input, batch_result_is_png(operation)));
}

void PhotoProcessor::_process_batch()
{
    // An unknown code skips every file: no output, no progress.
    if (operation)
        process_batch_files(*operation);
    // Sent after a cancelled run too, so the listener gets the same end signal either way.
    emit batch_finished();
}

void PhotoProcessor::process_batch_files(PhotoOperation operation)
{
    const QStringList &paths = std::get<QStringList>(image_path);
    const int total = int(paths.size());
    // What a killed batch left in the folder goes first.
    if (!options.output_dir.isEmpty())
        remove_stale_temporaries(options.output_dir);
    for (int i = 1; i <= total; ++i) {
        // A cancel lets the current file end and starts no other.
        if (cancelled)
            break;
        const QString &path = paths.at(i - 1);
        emit file_started(i, total, path);
        QString output;
        QString failure;
        const bool ok = run_guarded(
            [&] {
                const QImage result = batch_result(operation, path,
                    [&](double fraction) { emit file_progress(i, total, fraction); });
                // Without an output directory the result is dropped and file_written carries an
                // empty output path.
                if (!options.output_dir.isEmpty())
                    output = write_batch_result(operation, result, path);
            },
            &failure);
        // The file whose upscaler the cancel ended did not fail on its own.
        if (!ok && cancelled)
            break;
        // A file that was completed in spite of a cancel is still reported as written; the loop
        // then stops at its next check.
        if (ok)
            emit file_written(path, output);
        else
            emit file_failed(path, failure);
        // Failed files count as well, so a batch that isn't cancelled ends at 100. File 2 of 3
        // gives 66, rounded down, and the 64-bit product keeps i * 100 from overflowing on very
        // long lists.
        emit progress(int(qint64(i) * 100 / total));
    }
}

} // namespace tessavo
