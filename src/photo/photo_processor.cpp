/*
 * Runs one photo operation on a single path or a list of paths and reports the outcome through
 * signals. Construction fetches the segmentation session, and process() refuses to start without
 * it. A single path ends in finished or error, while a list goes through _process_batch(), which
 * carries on past failing files and reports them together at the end. Both routes wrap their steps
 * in run_guarded(), which turns exceptions into text. Enhancement works through _subprocess, the
 * same slot that terminate() acts on from another thread.
 */
#include "photo_processor.h"

#include "cutout.h"
#include "image_enhancer.h"
#include "image_io.h"
#include "photo_error.h"
#include "save_path.h"
#include "segmentation_model.h"

#include <new>

using namespace tessavo;

namespace {

// These are compared exactly, case included, with the constructor's operation string; a different
// spelling counts as unknown.
const QString op_remove_bg = QStringLiteral("remove_bg");
const QString op_change_bg = QStringLiteral("change_bg_color");
const QString op_enhance = QStringLiteral("enhance_image");

Rgb background_of(const PhotoOptions &options)
{
    return options.color.value_or(Rgb {});
}

// Every failure of a step becomes its text; nothing escapes into the event loop.
template<typename Step> bool run_guarded(Step step, QString *failure)
{
    // PhotoError and bad_alloc both derive from std::exception, so their handlers must stay above
    // the general one; otherwise bad_alloc would show the library's what() text. On success
    // *failure is left untouched.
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

// The variant alternative chosen here later decides the route in process(): a string is a single
// job, while a list is a batch even with one entry.
PhotoProcessor::PhotoProcessor(
    const QString &image_path, const QString &operation, PhotoOptions options, QObject *parent)
    : PhotoProcessor(ImagePath(image_path), operation, std::move(options), parent)
{
}

PhotoProcessor::PhotoProcessor(
    const QStringList &image_paths, const QString &operation, PhotoOptions options, QObject *parent)
    : PhotoProcessor(ImagePath(image_paths), operation, std::move(options), parent)
{
}

PhotoProcessor::PhotoProcessor(
    ImagePath image_path, const QString &operation, PhotoOptions options, QObject *parent)
    : QObject(parent)
    , image_path(std::move(image_path))
    , operation(operation)
    , options(std::move(options))
    , _subprocess(std::make_unique<UpscalerProcessSlot>())
{
    // Every job needs the shared session, whatever its operation.
    acquire_session();
}

// Defined here because the header only forward-declares UpscalerProcessSlot, and unique_ptr needs
// the complete type to delete it.
PhotoProcessor::~PhotoProcessor() = default;

void PhotoProcessor::acquire_session()
{
    // Every operation needs it, so a missing model also stops enhancement.
    ort_session = SegmentationModel::shared(&m_session_error);
}

bool PhotoProcessor::has_session() const
{
    return ort_session != nullptr;
}

QString PhotoProcessor::session_error() const
{
    return m_session_error;
}

void PhotoProcessor::terminate()
{
    _subprocess->terminate();
}

void PhotoProcessor::process()
{
    if (!ort_session) {
        emit error(m_session_error);
        return;
    }
    if (std::holds_alternative<QStringList>(image_path)) {
        QString failure;
        // Failures of single files are caught inside _process_batch(); this outer guard covers the
        // work between them, such as running out of memory while collecting the error texts.
        if (!run_guarded([this] { _process_batch(); }, &failure))
            emit error(failure);
        return;
    }
    const QString &path = std::get<QString>(image_path);
    QString result;
    QString failure;
    const bool ok = run_guarded(
        [&] {
            if (operation == op_remove_bg)
                result = _remove_background(path);
            else if (operation == op_change_bg)
                result = _change_background_color(path);
            else if (operation == op_enhance)
                result = _enhance_image(path);
            else
                throw PhotoError(QStringLiteral("Unknown operation"));
        },
        &failure);
    // The signals go out after the guard has returned, so an exception from a directly connected
    // slot is not mistaken for a failed step.
    if (ok)
        emit finished(result);
    else
        emit error(failure);
}

QString PhotoProcessor::_remove_background(const QString &path)
{
    return ImageIO::write_temp_png(remove_bg_onnx(ImageIO::read(path), *ort_session));
}

QString PhotoProcessor::_change_background_color(const QString &path)
{
    return ImageIO::write_temp_png(
        replace_background(ImageIO::read(path), *ort_session, background_of(options)));
}

QString PhotoProcessor::_enhance_image(const QString &path)
{
    // The path is passed on without being read here, and the lambda turns the enhancer's
    // percentages into the progress signal.
    return ImageEnhancer::enhance(
        path, *_subprocess, [this](int percent) { emit progress(percent); });
}

QImage PhotoProcessor::batch_result(const QString &path)
{
    if (operation == op_enhance) {
        // The upscaler reads the file itself; only its format is checked here.
        ImageIO::check_readable(path);
        return ImageEnhancer::enhance_batch_step(path, *_subprocess);
    }
    if (operation == op_change_bg)
        return replace_background(ImageIO::read(path), *ort_session, background_of(options));
    // Reached for background removal alone, since _process_batch() turns unknown operations away
    // before calling this method.
    return remove_bg_onnx(ImageIO::read(path), *ort_session);
}

void PhotoProcessor::_process_batch()
{
    const QStringList &paths = std::get<QStringList>(image_path);
    const bool known
        = operation == op_remove_bg || operation == op_change_bg || operation == op_enhance;
    const qsizetype total = paths.size();
    QStringList errors;
    // Counting from 1 lets i * 100 / total give the share already done: three files report 33, 66
    // and 100. An empty list skips the loop, so total is never a zero divisor, and batch_finished
    // is still emitted.
    for (qsizetype i = 1; i <= total; ++i) {
        const QString &path = paths.at(i - 1);
        QString failure;
        const bool ok = run_guarded(
            [&] {
                if (!known) {
                    // The file is still opened first, as for a known operation.
                    ImageIO::check_readable(path);
                    return;
                }
                const QImage result = batch_result(path);
                if (!options.output_dir.isEmpty())
                    ImageIO::write(
                        result, batch_save_path(options.output_dir, path, operation == op_enhance));
            },
            &failure);
        // A failed file adds a line to the errors but reports no progress: if the second of three
        // fails, the listener sees 33 and then 100.
        if (!ok)
            errors << path + QStringLiteral(": ") + failure;
        else if (known)
            emit progress(int(i * 100 / total));
    }
    // Emitted even when files failed, and before the error signal, which carries one "path:
    // reason" line for each failure.
    emit batch_finished();
    if (!errors.isEmpty())
        emit error(errors.join(QLatin1Char('\n')));
}
