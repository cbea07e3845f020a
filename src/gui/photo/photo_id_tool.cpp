#include "photo/photo_id_tool.h"

#include "common/folder_opener.h"
#include "idphoto/id_photo_dialog.h"
#include "photo/image_files.h"
#include "photo/photo_job_controller.h"
#include "photo/photo_preview.h"
#include "ui_koutu.h"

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
    , jobs(new PhotoJobController(this))
{
    ui->setupUi(this);
    setAcceptDrops(true);

    compare_btn = new QPushButton(tr("按住对比原图"), ui->image_label);
    compare_btn->setObjectName(QStringLiteral("compare_btn"));
    compare_btn->setToolTip(tr("按住时显示打开的原图，松开后回到处理结果"));
    compare_btn->hide();
    ui->image_label->installEventFilter(this);

    auto *idphoto_btn = new QPushButton(tr("证件照"), this);
    idphoto_btn->setObjectName(QStringLiteral("idphoto_btn"));
    ui->control_layout->insertWidget(ui->control_layout->indexOf(ui->save_btn) + 1, idphoto_btn);
    connect(idphoto_btn, &QPushButton::clicked, this,
        [this] { IdPhotoDialog::open_for(this, original_image_path); });

    connect_controls();
}

PhotoIDTool::~PhotoIDTool()
{
    // Job threads are ended before any widget they report to goes away; a
    // window destroyed without being closed still takes its files along.
    delete jobs;
    for (const QString &file : std::as_const(_temp_files))
        QFile::remove(file);
}

void PhotoIDTool::connect_controls()
{
    connect(ui->open_btn, &QPushButton::clicked, this, &PhotoIDTool::open_image);
    connect(ui->restore_btn, &QPushButton::clicked, this, &PhotoIDTool::restore_original_image);
    connect(ui->remove_bg_btn, &QPushButton::clicked, this,
        [this] { process_image(QStringLiteral("remove_bg")); });
    connect(ui->enhance_btn, &QPushButton::clicked, this,
        [this] { process_image(QStringLiteral("enhance_image")); });
    connect(ui->bg_color_btn, &QPushButton::clicked, this, &PhotoIDTool::choose_bg_color);
    connect(ui->apply_bg_color_btn, &QPushButton::clicked, this, [this] {
        tessavo::PhotoOptions options;
        options.color = bg_color;
        process_image(QStringLiteral("change_bg_color"), options);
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

    connect(jobs, &PhotoJobController::single_finished, this, &PhotoIDTool::on_processing_finished);
    connect(jobs, &PhotoJobController::single_failed, this, &PhotoIDTool::on_processing_error);
    connect(
        jobs, &PhotoJobController::single_progress, this, &PhotoIDTool::update_enhance_progress);
    connect(jobs, &PhotoJobController::batch_progress, this, &PhotoIDTool::update_progress);
    connect(jobs, &PhotoJobController::batch_finished, this, &PhotoIDTool::on_batch_finished);
    connect(jobs, &PhotoJobController::batch_failed, this, &PhotoIDTool::on_batch_error);
}

void PhotoIDTool::open_image()
{
    const QString file = QFileDialog::getOpenFileName(
        this, tr("选择图片"), QString(), tessavo::image_file_filter());
    if (!file.isEmpty())
        open_image_file(file);
}

bool PhotoIDTool::open_image_file(const QString &file_path)
{
    QString error;
    // The chosen file is only read; everything works on a copy of it.
    const QImage image = tessavo::read_image_upright(file_path, &error);
    QString copy;
    if (!image.isNull()) {
        const QString suffix = QFileInfo(file_path).suffix();
        copy = tessavo::make_temporary_file(
            suffix.isEmpty() ? QStringLiteral("png") : suffix, &error);
        if (!copy.isEmpty() && !tessavo::write_image_by_extension(image, copy, &error)) {
            QFile::remove(copy);
            copy.clear();
        }
    }
    if (copy.isEmpty()) {
        QMessageBox::critical(
            this, tr("错误"), tr("无法打开图片:\n") + file_path + QLatin1Char('\n') + error);
        return false;
    }

    _temp_files.append(copy);
    current_image_path = copy;
    original_image_path = copy;
    processed_image_path.clear();
    load_current_pixmap();
    original_pixmap = current_pixmap;
    display_image();
    for (QPushButton *button :
        {ui->save_btn, ui->remove_bg_btn, ui->apply_bg_color_btn, ui->enhance_btn, ui->restore_btn})
        button->setEnabled(true);
    return true;
}

void PhotoIDTool::restore_original_image()
{
    if (original_image_path.isEmpty())
        return;
    current_image_path = original_image_path;
    processed_image_path.clear();
    load_current_pixmap();
    display_image();
}

void PhotoIDTool::load_current_pixmap()
{
    current_pixmap = QPixmap(current_image_path);
}

void PhotoIDTool::display_image()
{
    // The compare button only makes sense while a result differs from the original.
    const bool has_result = !processed_image_path.isEmpty();
    compare_btn->setVisible(has_result);
    if (!has_result)
        showing_original = false;

    const QPixmap &full = showing_original ? original_pixmap : current_pixmap;
    if (full.isNull())
        return;
    ui->image_label->setPixmap(tessavo::render_preview(full, ui->image_label->size()));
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
    store_color_choice(QColorDialog::getColor(Qt::white, nullptr));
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

void PhotoIDTool::save_image()
{
    if (current_image_path.isEmpty()) {
        QMessageBox::warning(this, tr("警告"), tr("没有可保存的处理结果!"));
        return;
    }
    QString path = QFileDialog::getSaveFileName(
        this, tr("保存图片"), QString(), tessavo::save_file_filter());
    if (path.isEmpty())
        return;
    path = tessavo::with_known_image_extension(path);

    QString error;
    const QImage image = tessavo::read_image_upright(current_image_path, &error);
    if (image.isNull() || !tessavo::write_image_by_extension(image, path, &error)) {
        QMessageBox::critical(
            this, tr("错误"), tr("图片保存失败:\n") + path + QLatin1Char('\n') + error);
        return;
    }
    QMessageBox::information(this, tr("成功"), tr("图片已保存!"));
    tessavo::open_folder_in_file_manager(
        this, QFileInfo(path).absolutePath(), tr("无法打开目录: "));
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

void PhotoIDTool::closeEvent(QCloseEvent *event)
{
    // A single job's result would arrive after the working files are gone and
    // nobody could see it: it is dropped and deleted on arrival instead. The
    // working files go now, or once a job still reading one has ended.
    jobs->abandon_single_jobs(_temp_files);
    _temp_files.clear();
    if (single_job_running) {
        single_job_running = false;
        thread = nullptr;
        processor = nullptr;
        close_progress_dialog();
        set_buttons_enabled(true);
    }
    QMainWindow::closeEvent(event);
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
