// The dialog's jobs: generating, re-placing for another size, saving and
// print sheets (batches are in id_photo_dialog_batch.cpp). Work runs through
// start_task; its results come back in shared state read once the thread
// has returned.

#include "gui/idphoto/id_photo_dialog.h"
#include "gui/idphoto/id_photo_prepared.h"
#include "gui/idphoto/id_photo_preview.h"
#include "gui/idphoto/id_photo_task.h"
#include "photo/idphoto/id_photo_layout.h"
#include "photo/idphoto/id_photo_save.h"
#include "photo/idphoto/print_sheet.h"
#include "photo/io/image_files.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QSpinBox>

namespace tessavo {

namespace {

// Appends .jpg unless the name already ends in one of the three suffixes, in either letter case:
// "me.PNG" stays as it is, while "me" becomes "me.jpg" and "me.v2" becomes "me.v2.jpg".
QString with_photo_suffix(QString path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix != QLatin1StringView("jpg") && suffix != QLatin1StringView("jpeg")
        && suffix != QLatin1StringView("png"))
        path += QStringLiteral(".jpg");
    return path;
}

} // namespace

double IdPhotoDialog::enlargement_wanted() const
{
    // placement keeps its last value after size_changed drops the photo, so work_source has to be
    // tested before the scale means anything. A scale exactly at the limit still gives 1.
    if (!work_source || placement.scale <= id_photo::max_enlargement)
        return 1.0;
    return placement.scale;
}

void IdPhotoDialog::choose_photo()
{
    const QString path
        = QFileDialog::getOpenFileName(this, tr("选择照片"), QString(), image_file_filter());
    // Cancelling the file dialog gives an empty path, which leaves the current photo in place.
    if (!path.isEmpty())
        set_photo_path(path);
}

void IdPhotoDialog::generate()
{
    if (busy())
        return;
    // The source may name another photo by now, so it is asked before photo_path is tested.
    follow_source();
    if (photo_path.isEmpty()) {
        QMessageBox::warning(this, tr("警告"), tr("请先选择一张照片!"));
        return;
    }
    const std::optional<IdPhotoSize> chosen = chosen_size_or_warn();
    if (!chosen)
        return;
    const IdPhotoSize &size = *chosen;
    // The worker fills this shared state and the completion callback reads it after the worker has
    // returned, so no lock is needed. The worker's lambda captures copies and never the dialog,
    // which may be closed while the job still runs.
    auto state = std::make_shared<PreparedPhoto>();
    const QString path = photo_path;
    set_busy(true);
    warning_label->setText(tr("正在生成证件照..."));
    start_task([state, path, size](IdPhotoTask &) { *state = prepare_photo_file(path, size); },
        [this, state] {
            set_busy(false);
            // A failure leaves the sources and the result of an earlier photo untouched.
            if (!state->error.isEmpty()) {
                warning_label->clear();
                job_failed(tr("错误"), tr("生成证件照失败:\n") + state->error);
            } else {
                adopt_prepared(*state);
            }
            emit job_ended();
            // size_changed ignores a size picked while a job runs, so the choice is compared again
            // here, once the result has been adopted.
            catch_up_with_size();
        });
}

void IdPhotoDialog::adopt_prepared(const PreparedPhoto &prepared)
{
    full_source = prepared.full;
    full_source_reduced = prepared.reduced;
    work_source = prepared.work;
    // The sources are shared as const, so the dialog keeps its own copy of the placement, set
    // before rerender draws with it.
    placement = work_source->placement;
    rerender();
}

void IdPhotoDialog::size_changed()
{
    // The custom entry follows the listed sizes: with five of them, indexes 0 to 4 hide the box
    // and 5 shows it.
    custom_box->setVisible(size_combo->currentIndex() >= id_photo_sizes().size());
    if (!full_source || busy())
        return;
    QString error;
    const IdPhotoSize size = chosen_size(&error);
    // An empty name marks an invalid size. Only the message changes then; the photo shown remains
    // the one for the last valid size.
    if (size.name.isEmpty()) {
        warning_label->setText(error);
        return;
    }
    // the networks' results stand unless a photo decoded reduced lacks the
    // detail this size needs; the placement and the working copy change
    PreparedPhoto current;
    // These pointers share ownership with the members, so the worker's sources stay alive even if
    // the dialog drops its own meanwhile.
    current.full = full_source;
    current.work = work_source;
    current.reduced = full_source_reduced;
    auto state = std::make_shared<PreparedPhoto>();
    const QString path = photo_path;
    set_busy(true);
    start_task([state, current, path, size](
                   IdPhotoTask &) { *state = prepare_for_size(current, path, size); },
        [this, state] {
            set_busy(false);
            if (!state->error.isEmpty()) {
                // e.g. the photo is gone: nothing stands for the new size
                full_source.reset();
                // With work_source gone, catch_up_with_size below returns at once, so a failing
                // photo isn't tried again and again.
                work_source.reset();
                result_image = QImage();
                preview->clear();
                job_failed(tr("错误"), tr("生成证件照失败:\n") + state->error);
            } else {
                adopt_prepared(*state);
            }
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
    // The name alone can't tell two sizes apart, so pixels and dpi count too: the same pixel size
    // at 300 and at 350 dpi is a change. An invalid size goes to size_changed as well, which
    // reports it without starting a job.
    if (size.name.isEmpty()
        || (size.name != work_source->size.name || size.pixels() != work_source->size.pixels()
            || size.dpi != work_source->size.dpi))
        size_changed();
}

void IdPhotoDialog::save_in_background(const QString &dialog_title, const QImage &image,
    const id_photo_save::KbRange &range, const QString &failure,
    std::function<QString(const QString &path, const id_photo_save::Outcome &)> success)
{
    // The name is asked for before the dialog turns busy; cancelling starts no job and emits no
    // job_ended.
    QString path = QFileDialog::getSaveFileName(
        this, dialog_title, QString(), tr("JPEG 图片 (*.jpg *.jpeg);;PNG 图片 (*.png)"));
    if (path.isEmpty())
        return;
    path = with_photo_suffix(path);
    auto outcome = std::make_shared<id_photo_save::Outcome>();
    set_busy(true);
    // image is captured by value: QImage shares its pixels until one side changes them, so a later
    // re-render can't alter what is being written.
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

// An unchecked box returns the default, inactive range, which is a valid answer; nullopt means the
// user was warned and the caller must stop. Reversed limits are tested first, so 50 to 20 gets its
// own message.
std::optional<id_photo_save::KbRange> IdPhotoDialog::kb_range_or_warn()
{
    id_photo_save::KbRange range;
    if (kb_check->isChecked())
        range = {kb_min->value(), kb_max->value()};
    if (range.active() && range.min_kb > range.max_kb) {
        QMessageBox::warning(this, tr("警告"), tr("文件大小范围的下限大于上限"));
        return std::nullopt;
    }
    if (range.active() && range.empty()) {
        QMessageBox::warning(this, tr("警告"), id_photo_save::empty_range_text(range));
        return std::nullopt;
    }
    return range;
}

void IdPhotoDialog::save()
{
    if (busy())
        return;
    if (result_image.isNull()) {
        QMessageBox::warning(this, tr("警告"), tr("请先生成证件照!"));
        return;
    }
    const auto range = kb_range_or_warn();
    if (!range)
        return;
    save_in_background(tr("保存证件照"), result_image, *range, tr("证件照没有保存:\n"),
        [](const QString &path, const id_photo_save::Outcome &outcome) {
            // The size is shown in units of 1024 bytes with one decimal: 30720 bytes read as 30.0
            // KB. The quality is added only when the outcome carries one above zero.
            QString text
                = tr("证件照已保存: %1 (%2 KB)").arg(path).arg(outcome.bytes / 1024.0, 0, 'f', 1);
            if (outcome.quality > 0)
                text += tr("，JPEG 质量 %1").arg(outcome.quality);
            return text;
        });
}

print_sheet::Layout IdPhotoDialog::sheet_layout()
{
    // Without a photo the layout has no copies, which callers can read as a count of 0.
    if (!work_source) {
        sheet_label->clear();
        return {};
    }
    // The combo index is used directly, so the combo's entries must keep the order of papers().
    const auto &paper = print_sheet::papers().at(paper_combo->currentIndex());
    // Taken from the prepared photo, not from the size combo, which may already show another
    // choice.
    const IdPhotoSize &size = work_source->size;
    // copies print at the size's millimetres, whatever dpi the photo has
    auto layout = print_sheet::layout(
        print_sheet::copy_pixels(QSizeF(size.width_mm, size.height_mm)), paper.pixels);
    sheet_label->setText(tr("%1相纸可排 %2 张").arg(paper.name).arg(layout.copies.size()));
    return layout;
}

void IdPhotoDialog::make_sheet()
{
    if (busy())
        return;
    if (result_image.isNull()) {
        QMessageBox::warning(this, tr("警告"), tr("请先生成证件照!"));
        return;
    }
    // Laid out afresh for the paper chosen now. The default range passed on below leaves the sheet
    // free of the KB limits set for a single photo.
    const auto layout = sheet_layout();
    const qsizetype count = layout.copies.size();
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

} // namespace tessavo
