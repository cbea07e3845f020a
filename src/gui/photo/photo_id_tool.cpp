#include "gui/photo/photo_id_tool.h"

#include "gui/common/folder_opener.h"
#include "gui/idphoto/id_photo_dialog.h"
#include "gui/photo/photo_job_controller.h"
#include "gui/photo/photo_preview.h"
#include "gui/photo/photo_tasks.h"
#include "photo/cutout/segmentation_model.h"
#include "photo/io/image_files.h"
#include "ui_koutu.h"

#include <QApplication>
#include <QCloseEvent>
#include <QColorDialog>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressDialog>
#include <QPushButton>
#include <QStatusBar>

namespace tessavo {

namespace {

QString local_file_of(const QMimeData *mime)
{
    if (!mime || !mime->hasUrls())
        return {};
    for (const QUrl &url : mime->urls()) {
        if (url.isLocalFile())
            return url.toLocalFile();
    }
    return {};
}

} // namespace

PhotoIDTool::PhotoIDTool(QWidget *parent)
    : QMainWindow(parent)
    , ui(std::make_unique<Ui_PhotoIDTool>())
    , jobs(new tessavo::PhotoJobController(this))
    , tasks(new tessavo::PhotoTaskRunner(this))
{
    ui->setupUi(this);
    // Photo tool windows are hidden, not destroyed, when closed, and may
    // still exist when the program ends (also on SIGTERM): their jobs are
    // stopped by the controller and their working files go here.
    // The controller, made first, has stopped them by the time this runs.
    connect(qApp, &QCoreApplication::aboutToQuit, this, &PhotoIDTool::remove_temp_files);
    setAcceptDrops(true);

    compare_btn = new QPushButton(tr("按住对比原图"), ui->image_label);
    compare_btn->setObjectName(QStringLiteral("compare_btn"));
    compare_btn->setToolTip(tr("按住时显示打开的原图，松开后回到处理结果"));
    compare_btn->hide();
    ui->image_label->installEventFilter(this);

    auto *idphoto_btn = new QPushButton(tr("证件照"), this);
    idphoto_btn->setObjectName(QStringLiteral("idphoto_btn"));
    ui->control_layout->insertWidget(ui->control_layout->indexOf(ui->save_btn) + 1, idphoto_btn);
    connect(idphoto_btn, &QPushButton::clicked, this, [this] {
        // the ID photo starts from what the window shows: after "一键清晰"
        // or a new background, that result
        tessavo::IdPhotoDialog::open_for(this, [this] { return current_image_path; });
    });

    connect_controls();

    // Loading the cut-out model takes a few hundred milliseconds the first
    // time; done here, off the GUI thread, the first click does not wait for it.
    tasks->run<bool>(
        [] {
            QString ignored;
            return SegmentationModel::shared(&ignored) != nullptr;
        },
        [](bool &) {});
}

PhotoIDTool::~PhotoIDTool()
{
    // Job threads are ended before any widget they report to goes away; a
    // window destroyed without being closed still takes its files along.
    delete jobs;
    remove_temp_files();
}

void PhotoIDTool::connect_controls()
{
    connect(ui->open_btn, &QPushButton::clicked, this, &PhotoIDTool::open_image);
    connect(ui->restore_btn, &QPushButton::clicked, this, &PhotoIDTool::restore_original_image);
    connect(ui->remove_bg_btn, &QPushButton::clicked, this,
        [this] { process_image(PhotoOperation::RemoveBackground); });
    connect(ui->enhance_btn, &QPushButton::clicked, this,
        [this] { process_image(PhotoOperation::EnhanceImage); });
    connect(ui->bg_color_btn, &QPushButton::clicked, this, &PhotoIDTool::choose_bg_color);
    connect(ui->apply_bg_color_btn, &QPushButton::clicked, this, [this] {
        PhotoOptions options;
        options.color = bg_color;
        process_image(PhotoOperation::ChangeBackgroundColor, options);
    });
    connect(ui->save_btn, &QPushButton::clicked, this, &PhotoIDTool::save_image);
    connect(ui->batch_open_btn, &QPushButton::clicked, this, &PhotoIDTool::batch_open_images);
    connect(ui->batch_bg_btn, &QPushButton::clicked, this, &PhotoIDTool::batch_change_background);
    connect(ui->batch_enhance_btn, &QPushButton::clicked, this, &PhotoIDTool::batch_enhance_images);

    connect(compare_btn, &QPushButton::pressed, this, [this] {
        showing_original = true;
        display_image();
    });
    connect(compare_btn, &QPushButton::released, this, [this] {
        showing_original = false;
        display_image();
    });

    connect(
        jobs, &tessavo::PhotoJobController::single_result, this, &PhotoIDTool::on_single_result);
    connect(jobs, &tessavo::PhotoJobController::single_finished, this,
        &PhotoIDTool::on_processing_finished);
    connect(
        jobs, &tessavo::PhotoJobController::single_failed, this, &PhotoIDTool::on_processing_error);
    connect(jobs, &tessavo::PhotoJobController::single_progress, this,
        &PhotoIDTool::update_enhance_progress);
    connect(
        jobs, &tessavo::PhotoJobController::batch_progress, this, &PhotoIDTool::update_progress);
    connect(
        jobs, &tessavo::PhotoJobController::batch_finished, this, &PhotoIDTool::on_batch_finished);
    connect(jobs, &tessavo::PhotoJobController::batch_failed, this, &PhotoIDTool::on_batch_error);
    connect(jobs, &tessavo::PhotoJobController::batch_file_started, this,
        &PhotoIDTool::on_batch_file_started);
    connect(jobs, &tessavo::PhotoJobController::batch_file_written, this,
        &PhotoIDTool::on_batch_file_written);
    connect(jobs, &tessavo::PhotoJobController::batch_file_failed, this,
        &PhotoIDTool::on_batch_file_failed);
    connect(jobs, &tessavo::PhotoJobController::batch_file_progress, this,
        &PhotoIDTool::on_batch_file_progress);
}

void PhotoIDTool::restore_original_image()
{
    if (original_image_path.isEmpty())
        return;
    current_image_path = original_image_path;
    current_image = original_image;
    current_pixmap = original_pixmap;
    processed_image_path.clear();
    display_image();
}

void PhotoIDTool::display_image()
{
    // The compare button only makes sense while a result differs from the original.
    const bool has_result = !processed_image_path.isEmpty() || !pending_pixmap.isNull();
    compare_btn->setVisible(has_result);
    if (!has_result)
        showing_original = false;

    const QPixmap &shown = showing_original ? original_pixmap
        : pending_pixmap.isNull()           ? current_pixmap
                                            : pending_pixmap;
    if (shown.isNull())
        return;
    ui->image_label->setPixmap(render_preview(shown, ui->image_label->size()));
    place_compare_button();
}

void PhotoIDTool::place_compare_button()
{
    compare_btn->adjustSize();
    const int margin = 8;
    compare_btn->move(margin, ui->image_label->height() - compare_btn->height() - margin);
}

void PhotoIDTool::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    if (!current_pixmap.isNull())
        display_image();
}

bool PhotoIDTool::eventFilter(QObject *watched, QEvent *event)
{
    // The label also changes size without the window doing so, for instance
    // when the status bar first appears.
    if (watched == ui->image_label && event->type() == QEvent::Resize && !current_pixmap.isNull())
        display_image();
    return QMainWindow::eventFilter(watched, event);
}

void PhotoIDTool::choose_bg_color()
{
    store_color_choice(
        QColorDialog::getColor(QColor(bg_color.red, bg_color.green, bg_color.blue), nullptr));
}

bool PhotoIDTool::store_color_choice(const QColor &color)
{
    if (!color.isValid())
        return false;
    bg_color = {color.red(), color.green(), color.blue()};
    ui->bg_color_display->setStyleSheet(
        QStringLiteral("background-color: rgb(%1, %2, %3); border: 1px solid black;")
            .arg(bg_color.red)
            .arg(bg_color.green)
            .arg(bg_color.blue));
    return true;
}

void PhotoIDTool::set_buttons_enabled(bool flag)
{
    for (QPushButton *button :
        {ui->open_btn, ui->remove_bg_btn, ui->enhance_btn, ui->apply_bg_color_btn, ui->save_btn,
            ui->batch_open_btn, ui->batch_bg_btn, ui->batch_enhance_btn})
        button->setEnabled(flag);
}

void PhotoIDTool::show_status(const QString &text, int timeout_ms)
{
    statusBar()->showMessage(text, timeout_ms);
}

bool PhotoIDTool::job_running() const
{
    return single_job_running || batch_running;
}

void PhotoIDTool::closeEvent(QCloseEvent *event)
{
    if (job_running()) {
        const auto answer = QMessageBox::question(this, tr("提示"),
            tr("正在处理图片。关闭窗口将停止当前任务（已写入的文件会保留）。\n要停止并关闭窗口吗"
               "？"),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (answer != QMessageBox::Yes) {
            event->ignore();
            return;
        }
    }
    // Whatever still runs is stopped and reports nothing more; its result
    // files are deleted on arrival. The working files go now, or once a job
    // still reading one has ended. An open still under way is dropped.
    jobs->abandon_all(_temp_files);
    _temp_files.clear();
    ++open_generation;
    single_job_running = false;
    batch_running = false;
    pending_result = QImage();
    pending_pixmap = QPixmap();
    close_progress_dialog();
    set_buttons_enabled(true);
    QMainWindow::closeEvent(event);
}

void PhotoIDTool::remove_temp_files()
{
    for (const QString &file : std::as_const(_temp_files))
        QFile::remove(file);
    _temp_files.clear();
}

void PhotoIDTool::dragEnterEvent(QDragEnterEvent *event)
{
    if (ui->open_btn->isEnabled() && !local_file_of(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void PhotoIDTool::dropEvent(QDropEvent *event)
{
    const QString file = local_file_of(event->mimeData());
    if (!ui->open_btn->isEnabled() || file.isEmpty())
        return;
    event->acceptProposedAction();
    open_image_file(file);
}

} // namespace tessavo
