// The dialog's jobs: generating, re-placing for another size, saving, print
// sheets and batches. Work runs through start_task; its results come
// back in shared state read once the thread has returned.

#include "common/folder_opener.h"
#include "id_photo_save.h"
#include "idphoto/id_photo_dialog.h"
#include "idphoto/id_photo_task.h"
#include "photo/image_files.h"
#include "photo_error.h"
#include "print_sheet.h"
#include "save_path.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QProgressDialog>
#include <QSpinBox>

namespace tessavo {

namespace {

struct Prepared
{
    std::shared_ptr<const IdPhotoSource> full, work;
    QString error;
};

// Reads the photo upright and prepares it; the error text on failure.
Prepared prepare_file(const QString &path, const IdPhotoSize &size)
{
    Prepared result;
    try {
        QString error;
        const QImage photo = read_image_upright(path, &error);
        if (photo.isNull()) {
            result.error = error;
            return result;
        }
        auto full = std::make_shared<IdPhotoSource>(id_photo::prepare(photo, size));
        result.work = std::make_shared<IdPhotoSource>(id_photo::working_copy(*full, size));
        result.full = std::move(full);
    } catch (const PhotoError &e) {
        result.error = e.text();
    } catch (const std::exception &e) {
        result.error = QString::fromUtf8(e.what());
    }
    return result;
}

QString with_photo_suffix(QString path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix != QLatin1StringView("jpg") && suffix != QLatin1StringView("jpeg")
        && suffix != QLatin1StringView("png"))
        path += QStringLiteral(".jpg");
    return path;
}

// Writes one batch result as "<name>.jpg" in the output folder under the
// first free name, so neither an input nor an earlier result is replaced;
// the error text on failure, with nothing left behind.
QString save_batch_photo(const QImage &photo, const QString &output_dir, const QString &input,
    const id_photo_save::KbRange &range)
{
    QString target;
    try {
        target = claim_free_path(
            QDir(output_dir)
                .filePath(QFileInfo(input).completeBaseName() + QStringLiteral(".jpg")));
    } catch (const PhotoError &e) {
        return e.text();
    }
    QString error = id_photo_save::save(photo, target, range).error;
    if (!error.isEmpty())
        QFile::remove(target); // the empty file that held the name
    return error;
}

} // namespace

void IdPhotoDialog::choose_photo()
{
    const QString path
        = QFileDialog::getOpenFileName(this, tr("选择照片"), QString(), image_file_filter());
    if (!path.isEmpty())
        set_photo_path(path);
}

void IdPhotoDialog::generate()
{
    if (busy())
        return;
    follow_source();
    if (photo_path.isEmpty()) {
        QMessageBox::warning(this, tr("警告"), tr("请先选择一张照片!"));
        return;
    }
    QString error;
    const IdPhotoSize size = chosen_size(&error);
    if (size.name.isEmpty()) {
        QMessageBox::warning(this, tr("警告"), error);
        return;
    }
    auto state = std::make_shared<Prepared>();
    const QString path = photo_path;
    set_busy(true);
    warning_label->setText(tr("正在生成证件照..."));
    start_task([state, path, size](IdPhotoTask &) { *state = prepare_file(path, size); },
        [this, state] {
            set_busy(false);
            if (!state->error.isEmpty()) {
                warning_label->clear();
                job_failed(tr("错误"), tr("生成证件照失败:\n") + state->error);
            } else {
                full_source = state->full;
                work_source = state->work;
                placement = work_source->placement;
                rerender();
            }
            emit job_ended();
            catch_up_with_size();
        });
}

void IdPhotoDialog::size_changed()
{
    custom_box->setVisible(size_combo->currentIndex() >= id_photo_sizes().size());
    if (!full_source || busy())
        return;
    QString error;
    const IdPhotoSize size = chosen_size(&error);
    if (size.name.isEmpty()) {
        warning_label->setText(error);
        return;
    }
    // the networks' results stand; only the placement and the working copy change
    auto state = std::make_shared<Prepared>();
    const auto full = full_source;
    set_busy(true);
    start_task(
        [state, full, size](IdPhotoTask &) {
            state->work = std::make_shared<IdPhotoSource>(id_photo::working_copy(*full, size));
        },
        [this, state] {
            set_busy(false);
            work_source = state->work;
            placement = work_source->placement;
            rerender();
            emit job_ended();
            catch_up_with_size();
        });
}

void IdPhotoDialog::catch_up_with_size()
{
    if (!work_source || busy())
        return;
    // an invalid size is reported again over the placement's warnings
    const IdPhotoSize size = chosen_size(nullptr);
    if (size.name.isEmpty()
        || (size.name != work_source->size.name || size.pixels() != work_source->size.pixels()
            || size.dpi != work_source->size.dpi))
        size_changed();
}

void IdPhotoDialog::save_in_background(const QString &dialog_title, const QImage &image,
    const id_photo_save::KbRange &range, const QString &failure,
    std::function<QString(const QString &path, const id_photo_save::Outcome &)> success)
{
    QString path = QFileDialog::getSaveFileName(
        this, dialog_title, QString(), tr("JPEG 图片 (*.jpg *.jpeg);;PNG 图片 (*.png)"));
    if (path.isEmpty())
        return;
    path = with_photo_suffix(path);
    auto outcome = std::make_shared<id_photo_save::Outcome>();
    set_busy(true);
    start_task([outcome, image, path, range](
                   IdPhotoTask &) { *outcome = id_photo_save::save(image, path, range); },
        [this, outcome, path, failure, success = std::move(success)] {
            set_busy(false);
            if (!outcome->error.isEmpty())
                job_failed(tr("错误"), failure + outcome->error);
            else
                QMessageBox::information(this, tr("成功"), success(path, *outcome));
            emit job_ended();
        });
}

void IdPhotoDialog::save()
{
    if (busy())
        return;
    if (result_image.isNull()) {
        QMessageBox::warning(this, tr("警告"), tr("请先生成证件照!"));
        return;
    }
    id_photo_save::KbRange range;
    if (kb_check->isChecked())
        range = {kb_min->value(), kb_max->value()};
    if (range.active() && range.min_kb > range.max_kb) {
        QMessageBox::warning(this, tr("警告"), tr("文件大小范围的下限大于上限"));
        return;
    }
    save_in_background(tr("保存证件照"), result_image, range, tr("证件照没有保存:\n"),
        [](const QString &path, const id_photo_save::Outcome &outcome) {
            QString text
                = tr("证件照已保存: %1 (%2 KB)").arg(path).arg(outcome.bytes / 1024.0, 0, 'f', 1);
            if (outcome.quality > 0)
                text += tr("，JPEG 质量 %1").arg(outcome.quality);
            return text;
        });
}

void IdPhotoDialog::make_sheet()
{
    if (busy())
        return;
    if (result_image.isNull()) {
        QMessageBox::warning(this, tr("警告"), tr("请先生成证件照!"));
        return;
    }
    const auto &paper = print_sheet::papers().at(paper_combo->currentIndex());
    const auto layout = print_sheet::layout(result_image.size(), paper.pixels);
    const qsizetype count = layout.copies.size();
    sheet_label->setText(tr("%1相纸可排 %2 张").arg(paper.name).arg(count));
    if (count == 0) {
        QMessageBox::warning(this, tr("警告"), tr("证件照太大，这种相纸放不下"));
        return;
    }
    // the sheet is drawn here: a few milliseconds against the encoding
    save_in_background(tr("保存排版"), print_sheet::render(result_image, layout), {},
        tr("排版没有保存:\n"), [count](const QString &path, const id_photo_save::Outcome &) {
            return tr("已保存 %1 张的排版: %2").arg(count).arg(path);
        });
}

void IdPhotoDialog::run_batch()
{
    if (busy())
        return;
    QString error;
    const IdPhotoSize size = chosen_size(&error);
    if (size.name.isEmpty()) {
        QMessageBox::warning(this, tr("警告"), error);
        return;
    }
    const QStringList paths
        = QFileDialog::getOpenFileNames(this, tr("选择多张图片"), QString(), image_file_filter());
    if (paths.isEmpty())
        return;
    const QString output_dir = QFileDialog::getExistingDirectory(this, tr("选择输出目录"));
    if (output_dir.isEmpty())
        return;
    id_photo_save::KbRange range;
    if (kb_check->isChecked())
        range = {kb_min->value(), kb_max->value()};

    struct BatchState
    {
        QStringList errors;
        bool cancelled = false;
    };
    auto state = std::make_shared<BatchState>();
    const QColor color = bg_color;
    progress_dialog = new QProgressDialog(tr("批量生成证件照中..."), tr("取消"), 0, 100, this);
    progress_dialog->setWindowTitle(tr("批量处理"));
    progress_dialog->setWindowModality(Qt::WindowModal);
    progress_dialog->setMinimumDuration(0);
    progress_dialog->setAutoClose(false);
    progress_dialog->setAutoReset(false);
    progress_dialog->show();
    set_busy(true);
    start_task(
        [=](IdPhotoTask &task) {
            for (qsizetype i = 0; i < paths.size() && !task.is_cancelled(); ++i) {
                const QString &path = paths[i];
                const Prepared prepared = prepare_file(path, size);
                QString failure = prepared.error;
                if (failure.isEmpty()) {
                    const QImage photo = id_photo::render(
                        prepared.work->cutout, prepared.work->placement, size, color);
                    failure = save_batch_photo(photo, output_dir, path, range);
                }
                if (!failure.isEmpty())
                    state->errors << path + QStringLiteral(": ") + failure;
                task.report(int((i + 1) * 100 / paths.size()));
            }
            state->cancelled = task.is_cancelled();
        },
        [this, state, output_dir] {
            set_busy(false);
            close_progress_dialog();
            QMessageBox::information(this, tr("完成"),
                state->cancelled ? tr("批量处理已取消，已完成的照片已保存。")
                                 : tr("批量处理完成!"));
            if (!state->errors.isEmpty())
                QMessageBox::critical(this, tr("错误"),
                    tr("批量处理出错:\n") + state->errors.join(QLatin1Char('\n')));
            open_folder_in_file_manager(this, output_dir, tr("无法打开输出目录: "));
            emit job_ended();
        },
        [this](int value) {
            if (progress_dialog)
                progress_dialog->setValue(value);
        });
    // the job's cancel flag, set from here; the batch stops before its next photo
    connect(progress_dialog, &QProgressDialog::canceled, this, [this] {
        if (current_task)
            current_task->cancel();
    });
}

} // namespace tessavo
