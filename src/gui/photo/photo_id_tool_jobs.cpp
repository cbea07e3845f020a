// PhotoIDTool: single jobs, their progress and results; the progress dialog.
#include "gui/photo/photo_id_tool.h"

#include "gui/common/folder_opener.h"
#include "gui/idphoto/id_photo_dialog.h"
#include "gui/photo/enhance_feedback.h"
#include "gui/photo/photo_job_controller.h"
#include "photo/cutout/segmentation_model.h"
#include "photo/enhance/enhance_engine.h"
#include "photo/io/image_files.h"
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

void PhotoIDTool::process_image(PhotoOperation operation, const PhotoOptions &options)
{
    if (current_image_path.isEmpty()) {
        QMessageBox::warning(this, tr("警告"), tr("请先打开一张图片!"));
        return;
    }
    if (file_task_running)
        return;
    PhotoOptions job_options = options;
    job_options.preview_size = preview_bound();
    const bool enhance = photo_operation_row(operation).enlarges;
    // An ID photo being made of this photo may want more pixels than the
    // 放大倍数 setting gives ("需要放大 … 倍，…建议先使用“一键清晰”"): it gets them.
    if (enhance)
        for (const IdPhotoDialog *dialog : findChildren<IdPhotoDialog *>())
            if (dialog->isVisible() && dialog->photo() == current_image_path)
                job_options.enhance_min_scale = std::max(
                    job_options.enhance_min_scale, scale_covering(dialog->enlargement_wanted()));
    if (enhance
        && !gui::confirm_long_enhancement(this, {current_image_path},
            chosen_model(EnhanceJob::SingleImage), job_options.enhance_min_scale))
        return;
    const tessavo::PhotoJobController::Started started
        = jobs->start_single(current_image_path, operation, job_options);
    if (!started) {
        report_session_failure(started.error);
        return;
    }
    single_job_running = true;

    set_buttons_enabled(false);
    show_status(tr("正在处理图片..."));
    if (enhance) {
        progress_dialog = make_progress_dialog(tr("图片修复"), tr("图片处理中..."));
        connect(progress_dialog, &QProgressDialog::canceled, this,
            &PhotoIDTool::cancel_enhance_process);
        progress_dialog->show();
    }
}

void PhotoIDTool::update_enhance_progress(int value)
{
    gui::show_progress_with_time_left(progress_dialog, value, 10, 80);
}

void PhotoIDTool::cancel_enhance_process()
{
    // The job is dropped: nothing it still reports reaches the window, and
    // a result file it still writes is deleted.
    jobs->cancel_current();
    forget_single_job();
    end_job_with_status(tr("已取消处理"));
}

// The result is shown from its pixels as soon as the maths is done; the
// hand-off file follows in on_processing_finished.
void PhotoIDTool::on_single_result(const QImage &image, const QImage &preview)
{
    pending_result = image;
    pending_pixmap = QPixmap::fromImage(preview);
    display_image();
    emit result_shown();
}

void PhotoIDTool::on_processing_finished(const QString &path)
{
    forget_single_job();
    processed_image_path = path;
    _temp_files.append(path);
    if (!pending_pixmap.isNull()) {
        current_image_path = path;
        current_image = pending_result;
        current_pixmap = pending_pixmap;
    }
    pending_result = QImage();
    pending_pixmap = QPixmap();
    display_image();
    gui::show_engine_used(this);
    end_job_with_status(tr("处理完成!"));
}

void PhotoIDTool::on_processing_error(const QString &text)
{
    forget_single_job();
    // A result shown before its file could be written is taken back.
    pending_result = QImage();
    pending_pixmap = QPixmap();
    display_image();
    QMessageBox::critical(this, tr("错误"), tr("图片处理失败:\n") + text);
    end_job_with_status(tr("处理失败!"));
}

void PhotoIDTool::forget_single_job()
{
    single_job_running = false;
}

void PhotoIDTool::end_job_with_status(const QString &status)
{
    set_buttons_enabled(true);
    show_status(status, 3000);
    close_progress_dialog();
}

QProgressDialog *PhotoIDTool::make_progress_dialog(const QString &title, const QString &text)
{
    auto *dialog = new QProgressDialog(text, tr("取消"), 0, 100, this);
    dialog->setWindowTitle(title);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAutoClose(true);
    dialog->setMinimumDuration(0);
    return dialog;
}

void PhotoIDTool::close_progress_dialog()
{
    if (!progress_dialog)
        return;
    // Closing emits canceled(); closing it from here is not a cancellation.
    disconnect(progress_dialog, nullptr, this, nullptr);
    progress_dialog->close();
    progress_dialog->deleteLater();
    progress_dialog = nullptr;
}

void PhotoIDTool::report_session_failure(const QString &session_error)
{
    QMessageBox::critical(this, tr("错误"),
        tr("无法加载抠图模型，处理没有开始。\n模型文件应位于:\n%1\n\n%2")
            .arg(QDir::toNativeSeparators(SegmentationModel::model_path()), session_error));
}

} // namespace tessavo
