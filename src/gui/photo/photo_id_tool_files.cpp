// PhotoIDTool: opening and saving, decoded and encoded off the GUI thread.
#include "gui/photo/photo_id_tool.h"

#include "gui/common/folder_opener.h"
#include "gui/photo/photo_tasks.h"
#include "photo/imaging/photo_error.h"
#include "photo/io/image_files.h"
#include "photo/io/photo_files.h"
#include "ui_koutu.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QScreen>
#include <QStatusBar>

#include <new>

namespace tessavo {

namespace {

// What an open hands back. A working copy nobody took (the window went away
// first) is deleted with it.
struct OpenOutcome
{
    OpenedPhoto photo;
    QString error;
    OpenOutcome() = default;
    // The source is left with an empty copy_path, so its destructor does not delete the file the
    // new object now owns.
    OpenOutcome(OpenOutcome &&other) noexcept
        : photo(std::exchange(other.photo, {}))
        , error(std::move(other.error))
    {
    }
    // With the move constructor declared there is no implicit copying either, so a working copy
    // has one owner at a time.
    OpenOutcome &operator=(OpenOutcome &&) = delete;
    ~OpenOutcome()
    {
        if (!photo.copy_path.isEmpty())
            QFile::remove(photo.copy_path);
    }
};

// Runs the step and turns a failure into text to show; an empty string means success. Only
// PhotoError and bad_alloc are caught, and other exceptions pass through.
template<typename Step> QString failure_of(Step step)
{
    try {
        step();
    } catch (const PhotoError &e) {
        return e.text();
    } catch (const std::bad_alloc &) {
        return QStringLiteral("内存不足");
    }
    return {};
}

} // namespace

void PhotoIDTool::open_image()
{
    const QString file
        = QFileDialog::getOpenFileName(this, tr("选择图片"), QString(), image_file_filter());
    if (!file.isEmpty())
        open_image_file(file);
}

QSize PhotoIDTool::preview_bound() const
{
    // The preview never needs more pixels than the screen has.
    const QScreen *shown_on = screen();
    // Sizes are in device pixels: a 1920 x 1080 logical screen at ratio 1.5 gives 2880 x 1620. The
    // fixed size serves when the window has no screen.
    const QSize screen_size = shown_on
        ? (QSizeF(shown_on->size()) * shown_on->devicePixelRatio()).toSize()
        : QSize(1920, 1080);
    // expandedTo takes the larger value per dimension, so 600 x 800 becomes 640 x 800.
    return screen_size.expandedTo(QSize(640, 480));
}

bool PhotoIDTool::open_image_file(const QString &file_path)
{
    if (file_task_running || job_running())
        return false;
    begin_file_task(tr("正在打开…"));
    // The bound and the generation are read here on the GUI thread; the decoding function gets
    // copies and does not touch the window.
    const QSize bound = preview_bound();
    const quint64 generation = open_generation;
    tasks->run<OpenOutcome>(
        [file_path, bound] {
            OpenOutcome outcome;
            outcome.error
                = failure_of([&] { outcome.photo = open_working_copy(file_path, bound); });
            return outcome;
        },
        [this, file_path, generation](OpenOutcome &outcome) {
            // A window closed meanwhile wants nothing of it: the copy goes.
            if (generation != open_generation)
                return;
            // Emptying copy_path passes ownership of the file to on_opened; otherwise the
            // outcome's destructor would delete the copy that is about to be used.
            on_opened(file_path, std::exchange(outcome.photo.copy_path, QString()),
                outcome.photo.image, outcome.photo.preview, outcome.error);
        });
    return true;
}

void PhotoIDTool::on_opened(const QString &file_path, const QString &copy, const QImage &image,
    const QImage &preview, const QString &error)
{
    // The recorded button states must come back first, since restoring them later would undo the
    // enabling at the end of this method.
    end_file_task();
    // A failed open returns before any image field changes, so the earlier image stays current.
    if (!error.isEmpty() || copy.isEmpty()) {
        QMessageBox::critical(
            this, tr("错误"), tr("无法打开图片:\n") + file_path + QLatin1Char('\n') + error);
        emit image_opened(false);
        return;
    }
    _temp_files.append(copy);
    // This path and current_image_path are now equal, which is how save_image_to recognises a
    // photo that no job has changed.
    original_image_path = copy;
    original_image = image;
    processed_image_path.clear();
    set_current(copy, image, preview);
    original_pixmap = current_pixmap;
    display_image();
    for (QPushButton *button :
        {ui->save_btn, ui->remove_bg_btn, ui->apply_bg_color_btn, ui->enhance_btn, ui->restore_btn})
        button->setEnabled(true);
    emit image_opened(true);
}

// Replaces the path, full-size pixels and preview together so they describe the same image. It
// does not redraw; the caller follows with display_image().
void PhotoIDTool::set_current(const QString &path, const QImage &image, const QImage &preview)
{
    current_image_path = path;
    current_image = image;
    // Screen-sized at most: the one conversion to a pixmap per image.
    current_pixmap = QPixmap::fromImage(preview);
}

void PhotoIDTool::save_image()
{
    if (current_image_path.isEmpty()) {
        QMessageBox::warning(this, tr("警告"), tr("没有可保存的处理结果!"));
        return;
    }
    // The dialog asks before replacing the file chosen in it.
    const QString chosen
        = QFileDialog::getSaveFileName(this, tr("保存图片"), QString(), save_file_filter());
    if (chosen.isEmpty())
        return;
    const QString path = with_known_image_extension(chosen);
    // A name the dialog did not see, once ".png" is added, is asked about here.
    if (path != chosen && QFileInfo::exists(path)) {
        const auto answer = QMessageBox::question(this, tr("提示"),
            tr("%1 已存在。\n要替换它吗？").arg(QDir::toNativeSeparators(path)),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (answer != QMessageBox::Yes)
            return;
    }
    save_image_to(path);
}

bool PhotoIDTool::save_image_to(const QString &path)
{
    // Returning false means nothing was started and image_saved will not be emitted for this call.
    if (file_task_running || job_running() || current_image.isNull())
        return false;
    begin_file_task(tr("正在保存…"));
    // QImage shares its pixels by reference count, so this costs no full copy and keeps them alive
    // for the encoder even if current_image is replaced.
    const QImage image = current_image;
    // An untouched photo is saved as its own bytes where the format allows.
    const QString same_bytes
        = current_image_path == original_image_path ? original_image_path : QString();
    tasks->run<QString>(
        [image, path, same_bytes] {
            return failure_of([&] { save_photo(image, path, same_bytes); });
        },
        [this, path](QString &error) { on_saved(path, error); });
    return true;
}

void PhotoIDTool::on_saved(const QString &path, const QString &error)
{
    // Controls return and the signal goes out before a message box opens, so listeners do not wait
    // for the user to dismiss it.
    end_file_task();
    emit image_saved(error.isEmpty());
    if (!error.isEmpty()) {
        QMessageBox::critical(
            this, tr("错误"), tr("图片保存失败:\n") + path + QLatin1Char('\n') + error);
        return;
    }
    QMessageBox::information(this, tr("成功"), tr("图片已保存!"));
    open_folder_in_file_manager(this, QFileInfo(path).absolutePath(), tr("无法打开目录: "));
}

// Must not be nested: a second call would record the buttons as already disabled and lose their
// real states. Callers prevent this by testing file_task_running first.
void PhotoIDTool::begin_file_task(const QString &status)
{
    file_task_running = true;
    enabled_before_task.clear();
    // The search covers the whole child tree, and states are recorded one by one because some
    // buttons may be disabled already.
    for (QPushButton *button : findChildren<QPushButton *>()) {
        enabled_before_task.append({button, button->isEnabled()});
        button->setEnabled(false);
    }
    setAcceptDrops(false);
    show_status(status);
}

// Gives back the recorded states rather than enabling everything, so a button that was off before
// the task stays off.
void PhotoIDTool::end_file_task()
{
    file_task_running = false;
    for (const auto &[button, enabled] : std::as_const(enabled_before_task))
        button->setEnabled(enabled);
    enabled_before_task.clear();
    setAcceptDrops(true);
    statusBar()->clearMessage();
}

} // namespace tessavo
