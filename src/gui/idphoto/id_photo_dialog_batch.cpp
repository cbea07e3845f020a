// "批量处理": every chosen photo placed, rendered and written in the output
// folder on the job's thread; what failed and what needs a look is told at
// the end.

#include "core/app/folder_temporary.h"
#include "gui/common/folder_opener.h"
#include "gui/idphoto/id_photo_dialog.h"
#include "gui/idphoto/id_photo_prepared.h"
#include "gui/idphoto/id_photo_task.h"
#include "photo/idphoto/id_photo_layout.h"
#include "photo/idphoto/id_photo_save.h"
#include "photo/io/image_files.h"

#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QProgressDialog>
#include <QSpinBox>

namespace tessavo {

namespace {

// Writes one batch result as "<name>.jpg" in the output folder under the
// first free name, so neither an input nor an earlier result is replaced;
// the error text on failure, with nothing left behind.
QString save_batch_photo(const QImage &photo, const QString &output_dir, const QString &input,
    const id_photo_save::KbRange &range)
{
    return id_photo_save::save_new(photo,
        QDir(output_dir).filePath(QFileInfo(input).completeBaseName() + QStringLiteral(".jpg")),
        range)
        .error;
}

} // namespace

void IdPhotoDialog::run_batch()
{
    if (busy())
        return;
    const std::optional<IdPhotoSize> chosen = chosen_size_or_warn();
    if (!chosen)
        return;
    const IdPhotoSize &size = *chosen;
    const std::optional<id_photo_save::KbRange> kb_range = kb_range_or_warn();
    if (!kb_range)
        return;
    const QStringList paths
        = QFileDialog::getOpenFileNames(this, tr("选择多张图片"), QString(), image_file_filter());
    if (paths.isEmpty())
        return;
    const QString output_dir = QFileDialog::getExistingDirectory(this, tr("选择输出目录"));
    if (output_dir.isEmpty())
        return;
    const id_photo_save::KbRange range = *kb_range;

    struct BatchState
    {
        QStringList errors;
        QStringList warnings; // of the photos written, as a single photo shows them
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
            // What a killed batch left in the folder goes first.
            remove_stale_temporaries(output_dir);
            for (qsizetype i = 0; i < paths.size() && !task.is_cancelled(); ++i) {
                const QString &path = paths[i];
                const PreparedPhoto prepared = prepare_photo_file(path, size);
                QString failure = prepared.error;
                if (failure.isEmpty()) {
                    const QImage photo = id_photo::render(
                        prepared.work->cutout, prepared.work->placement, size, color);
                    failure = save_batch_photo(photo, output_dir, path, range);
                }
                if (!failure.isEmpty()) {
                    state->errors << path + QStringLiteral(": ") + failure;
                } else {
                    const IdPhotoSource &work = *prepared.work;
                    for (const QString &warning :
                        id_photo::warnings(work.placement, work.cutout.size(), work.size.pixels()))
                        state->warnings << path + QStringLiteral(": ") + warning;
                }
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
            // e.g. a small photo enlarged: written, but likely soft
            if (!state->warnings.isEmpty())
                QMessageBox::warning(this, tr("提示"),
                    tr("以下照片已保存，但请检查:\n") + state->warnings.join(QLatin1Char('\n')));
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
