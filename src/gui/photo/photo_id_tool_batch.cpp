// PhotoIDTool: batch jobs, their progress, cancel and summary.
#include "gui/photo/photo_id_tool.h"

#include "gui/common/folder_opener.h"
#include "gui/photo/enhance_feedback.h"
#include "gui/photo/photo_job_controller.h"
#include "photo/enhance/enhance_engine.h"
#include "photo/io/image_files.h"
#include "photo/io/save_path.h"
#include "photo/jobs/batch_summary.h"
#include "ui_koutu.h"

#include <QColorDialog>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QProgressDialog>
#include <QStatusBar>

#include <algorithm>

namespace tessavo {

// Runs one operation over many files. The menu-level methods gather inputs and an output folder
// through dialogs, then start_batch_process hands them to the job controller and resets the shared
// counters and lists. While the job runs, the per-file handlers move the progress dialog and
// record written, renamed and failed files, and on_batch_finished turns those records into one
// summary. Cancelling only asks the job to stop: batch_running stays true until on_batch_finished
// or on_batch_error clears it.
QStringList PhotoIDTool::ask_batch_inputs(QString *output_dir)
{
    QStringList files
        = QFileDialog::getOpenFileNames(this, tr("选择多张图片"), QString(), image_file_filter());
    if (files.isEmpty())
        return {};
    *output_dir = QFileDialog::getExistingDirectory(this, tr("选择输出目录"));
    // Files already picked are dropped when no folder is chosen, so callers need to test only for
    // an empty list.
    if (output_dir->isEmpty())
        return {};
    return files;
}

void PhotoIDTool::batch_open_images()
{
    QString output_dir;
    const QStringList files = ask_batch_inputs(&output_dir);
    if (!files.isEmpty())
        start_batch_process(PhotoOperation::RemoveBackground, files, output_dir);
}

void PhotoIDTool::batch_change_background()
{
    const QColor current(bg_color.red, bg_color.green, bg_color.blue);
    // A dismissed colour dialog returns an invalid QColor; when the choice is not accepted, the
    // files are never asked for.
    if (!store_color_choice(QColorDialog::getColor(current, nullptr)))
        return;
    QString output_dir;
    const QStringList files = ask_batch_inputs(&output_dir);
    if (files.isEmpty())
        return;
    PhotoOptions options;
    options.color = bg_color;
    start_batch_process(PhotoOperation::ChangeBackgroundColor, files, output_dir, options);
}

void PhotoIDTool::batch_enhance_images()
{
    QString output_dir;
    const QStringList files = ask_batch_inputs(&output_dir);
    // The emptiness test comes first, so a cancelled selection does not lead to a question about
    // processing time.
    if (!files.isEmpty()
        && gui::confirm_long_enhancement(this, files, chosen_model(EnhanceJob::Batch)))
        start_batch_process(PhotoOperation::EnhanceImage, files, output_dir);
}

void PhotoIDTool::start_batch_process(PhotoOperation operation, const QStringList &paths,
    const QString &output_dir, const PhotoOptions &options)
{
    // The callers' dialogs run their own event loops, so the state is checked here, at the moment
    // of starting, and a refused request ends silently.
    if (file_task_running || job_running())
        return;
    const PhotoOperationRow &row = photo_operation_row(operation);
    const QString dialog_text = row.batch_text.toString();
    // Its "取消" stops the batch after the current file.
    progress_dialog = make_progress_dialog(row.batch_title.toString(), dialog_text);
    connect(progress_dialog, &QProgressDialog::canceled, this, &PhotoIDTool::cancel_batch);
    progress_dialog->show();

    PhotoOptions batch_options = options;
    batch_options.batch_mode = true;
    batch_options.output_dir = output_dir;
    const PhotoJobController::Started started = jobs->start_batch(paths, operation, batch_options);
    // On failure the controls were never disabled and the previous batch's records are untouched;
    // only the dialog has to go.
    if (!started) {
        close_progress_dialog();
        report_session_failure(started.error);
        return;
    }
    // The worker's signals reach this thread through its event loop, so these fields must be set
    // before control returns there; the handlers below read them.
    batch_output_dir = output_dir;
    batch_operation = operation;
    batch_dialog_text = dialog_text;
    batch_running = true;
    batch_cancelled = false;
    batch_total = int(paths.size());
    batch_written = 0;
    batch_renamed.clear();
    batch_failures.clear();
    set_buttons_enabled(false);
    // The time left is paced from here, so it shows during the first file.
    update_progress(0);
}

void PhotoIDTool::cancel_batch()
{
    if (!batch_running)
        return;
    batch_cancelled = true;
    // Unlike cancel_current(), this keeps the job current, so files it still reports are counted
    // and its end still brings the summary.
    jobs->terminate_current();
    // Closed for good: a later progress value must not bring it back.
    close_progress_dialog();
    show_status(tr("正在取消…"));
}

void PhotoIDTool::on_batch_file_started(int index, int total, const QString &path)
{
    if (progress_dialog) {
        // The file name is inserted last, so a % sequence inside it cannot be taken for a
        // placeholder by a later arg().
        progress_dialog->setLabelText(batch_dialog_text + QLatin1Char('\n')
            + tr("第 %1 / %2 个：%3").arg(index).arg(total).arg(QFileInfo(path).fileName()));
    }
}

// Within a file (enhancement, tile by tile): between the values of the files
// before it and of it done.
void PhotoIDTool::on_batch_file_progress(int index, int total, double fraction)
{
    // File 3 of 4, half done, gives (3 - 1 + 0.5) * 100 / 4 = 62 after truncation. Taking the
    // maximum keeps the bar from moving back if it already shows more.
    if (progress_dialog && total > 0)
        update_progress(std::max(progress_dialog->value(),
            int((index - 1 + std::clamp(fraction, 0.0, 1.0)) * 100 / total)));
}

void PhotoIDTool::on_batch_file_written(const QString &input, const QString &output)
{
    ++batch_written;
    // The name the input would normally get is worked out again from the folder and operation kept
    // at the start; a different actual file name means the result was saved under another one.
    // Only names are compared, not folders.
    const QString wanted
        = batch_save_path(batch_output_dir, input, batch_result_is_png(batch_operation));
    if (!output.isEmpty() && QFileInfo(output).fileName() != QFileInfo(wanted).fileName()) {
        batch_renamed << tr("%1 → %2").arg(
            QFileInfo(input).fileName(), QDir::toNativeSeparators(output));
    }
}

void PhotoIDTool::on_batch_file_failed(const QString &input, const QString &reason)
{
    batch_failures << input + QStringLiteral(": ") + reason;
}

void PhotoIDTool::update_progress(int value)
{
    gui::show_progress_with_time_left(progress_dialog, value, 0, 100);
}

void PhotoIDTool::on_batch_finished()
{
    batch_running = false;
    set_buttons_enabled(true);
    // The summary comes after the progress dialog has gone, in one box.
    close_progress_dialog();
    statusBar()->clearMessage();
    if (photo_operation_row(batch_operation).enlarges)
        gui::show_engine_used(this);
    const BatchSummary summary = summarize_batch(
        batch_cancelled, batch_total, batch_written, batch_renamed, batch_failures);
    QMessageBox box(batch_failures.isEmpty() ? QMessageBox::Information : QMessageBox::Warning,
        summary.title, summary.text, QMessageBox::Ok, this);
    box.setDetailedText(summary.details);
    box.exec();
    // Reached once the summary box is dismissed. A cancelled batch also opens the folder if at
    // least one file was written.
    if (batch_written > 0)
        open_folder_in_file_manager(this, batch_output_dir, tr("无法打开输出目录: "));
}

// Ends the batch without a summary; the counts and lists stay as they are until the next
// successful start clears them.
void PhotoIDTool::on_batch_error(const QString &text)
{
    batch_running = false;
    set_buttons_enabled(true);
    close_progress_dialog();
    QMessageBox::critical(this, tr("错误"), tr("批量处理出错:\n") + text);
}

} // namespace tessavo
