// PhotoIDTool: starting jobs and showing their progress and results.
#include "photo/photo_id_tool.h"

#include "common/folder_opener.h"
#include "photo/image_files.h"
#include "photo/photo_job_controller.h"
#include "segmentation_model.h"
#include "ui_koutu.h"

#include <QColorDialog>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QProgressDialog>

void PhotoIDTool::process_image(const QString &operation, const tessavo::PhotoOptions &options)
{
    if (current_image_path.isEmpty()) {
        QMessageBox::warning(this, tr("警告"), tr("请先打开一张图片!"));
        return;
    }
    const PhotoJobController::Started started
        = jobs->start_single(current_image_path, operation, options);
    if (!started) {
        report_session_failure(started.error);
        return;
    }
    thread = started.thread;
    processor = started.processor;
    single_job_running = true;

    set_buttons_enabled(false);
    show_status(tr("正在处理图片..."));
    if (operation == QLatin1String("enhance_image")) {
        progress_dialog = make_progress_dialog(tr("图片修复"), tr("图片处理中..."));
        connect(progress_dialog, &QProgressDialog::canceled, this,
            &PhotoIDTool::cancel_enhance_process);
        progress_dialog->show();
    }
}

void PhotoIDTool::update_enhance_progress(int value)
{
    if (progress_dialog)
        progress_dialog->setValue(value);
}

void PhotoIDTool::cancel_enhance_process()
{
    jobs->terminate_current();
    end_job_with_status(tr("已取消处理"));
}

void PhotoIDTool::on_processing_finished(const QString &path)
{
    forget_single_job();
    processed_image_path = path;
    current_image_path = path;
    _temp_files.append(path);
    load_current_pixmap();
    display_image();
    end_job_with_status(tr("处理完成!"));
}

void PhotoIDTool::on_processing_error(const QString &text)
{
    forget_single_job();
    QMessageBox::critical(this, tr("错误"), tr("图片处理失败:\n") + text);
    end_job_with_status(tr("处理失败!"));
}

void PhotoIDTool::forget_single_job()
{
    single_job_running = false;
    thread = nullptr;
    processor = nullptr;
}

void PhotoIDTool::end_job_with_status(const QString &status)
{
    set_buttons_enabled(true);
    show_status(status, 3000);
    close_progress_dialog();
}

QStringList PhotoIDTool::ask_batch_inputs(QString *output_dir)
{
    const QStringList files = QFileDialog::getOpenFileNames(
        this, tr("选择多张图片"), QString(), tessavo::image_file_filter());
    if (files.isEmpty())
        return {};
    *output_dir = QFileDialog::getExistingDirectory(this, tr("选择输出目录"));
    if (output_dir->isEmpty())
        return {};
    return files;
}

void PhotoIDTool::batch_open_images()
{
    QString output_dir;
    const QStringList files = ask_batch_inputs(&output_dir);
    if (!files.isEmpty())
        start_batch_process(QStringLiteral("remove_bg"), files, output_dir, tr("批量处理"),
            tr("批量处理图片中..."));
}

void PhotoIDTool::batch_change_background()
{
    if (!store_color_choice(QColorDialog::getColor(Qt::white, nullptr)))
        return;
    QString output_dir;
    const QStringList files = ask_batch_inputs(&output_dir);
    if (files.isEmpty())
        return;
    tessavo::PhotoOptions options;
    options.color = bg_color;
    start_batch_process(QStringLiteral("change_bg_color"), files, output_dir, tr("批量处理"),
        tr("批量更换背景中..."), options);
}

void PhotoIDTool::batch_enhance_images()
{
    QString output_dir;
    const QStringList files = ask_batch_inputs(&output_dir);
    if (!files.isEmpty())
        start_batch_process(QStringLiteral("enhance_image"), files, output_dir, tr("批量修复"),
            tr("批量修复高清图片中..."));
}

void PhotoIDTool::start_batch_process(const QString &operation, const QStringList &paths,
    const QString &output_dir, const QString &dialog_title, const QString &dialog_text,
    const tessavo::PhotoOptions &options)
{
    // Its "取消" only hides it: a batch always runs to its end.
    progress_dialog = make_progress_dialog(dialog_title, dialog_text);
    progress_dialog->show();

    tessavo::PhotoOptions batch_options = options;
    batch_options.batch_mode = true;
    batch_options.output_dir = output_dir;
    const PhotoJobController::Started started = jobs->start_batch(paths, operation, batch_options);
    if (!started) {
        close_progress_dialog();
        report_session_failure(started.error);
        return;
    }
    thread = started.thread;
    processor = started.processor;
    batch_output_dir = output_dir;
    set_buttons_enabled(false);
}

void PhotoIDTool::update_progress(int value)
{
    if (progress_dialog)
        progress_dialog->setValue(value);
}

void PhotoIDTool::on_batch_finished()
{
    thread = nullptr;
    processor = nullptr;
    set_buttons_enabled(true);
    close_progress_dialog();
    // The batch's error list, if any, arrives while this box waits and opens over it.
    QMessageBox::information(this, tr("完成"), tr("批量处理完成!"));
    tessavo::open_folder_in_file_manager(this, batch_output_dir, tr("无法打开输出目录: "));
}

void PhotoIDTool::on_batch_error(const QString &text)
{
    thread = nullptr;
    processor = nullptr;
    set_buttons_enabled(true);
    close_progress_dialog();
    QMessageBox::critical(this, tr("错误"), tr("批量处理出错:\n") + text);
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
            .arg(
                QDir::toNativeSeparators(tessavo::SegmentationModel::model_path()), session_error));
}
