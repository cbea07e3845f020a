// The dialog's jobs: generating, re-placing for another size, saving, print
// sheets and batches. Work runs through start_task; its results come
// back in shared state read once the thread has returned.

#include "common/folder_opener.h"
#include "id_photo_save.h"
#include "idphoto/id_photo_dialog.h"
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

namespace {

struct Prepared
{
    std::shared_ptr<const tessavo::IdPhotoSource> full, work;
    QString error;
};

// Reads the photo upright and prepares it; the error text on failure.
Prepared prepare_file(const QString &path, const tessavo::IdPhotoSize &size)
{
    Prepared result;
    try {
        QString error;
        const QImage photo = tessavo::read_image_upright(path, &error);
        if (photo.isNull()) {
            result.error = error;
            return result;
        }
        auto full
            = std::make_shared<tessavo::IdPhotoSource>(tessavo::id_photo::prepare(photo, size));
        result.work = std::make_shared<tessavo::IdPhotoSource>(
            tessavo::id_photo::working_copy(*full, size));
        result.full = std::move(full);
    } catch (const tessavo::PhotoError &e) {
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
    const tessavo::id_photo_save::KbRange &range)
{
    QString target;
    try {
        target = tessavo::claim_free_path(
            QDir(output_dir)
                .filePath(QFileInfo(input).completeBaseName() + QStringLiteral(".jpg")));
    } catch (const tessavo::PhotoError &e) {
        return e.text();
    }
    const QString error = tessavo::id_photo_save::save(photo, target, range).error;
    if (!error.isEmpty())
        QFile::remove(target); // the empty file that held the name
    return error;
}

} // namespace

void IdPhotoDialog::choose_photo()
{
    const QString path = QFileDialog::getOpenFileName(
        this, tr("选择照片"), QString(), tessavo::image_file_filter());
    if (!path.isEmpty())
        set_photo_path(path);
}

void IdPhotoDialog::generate()
{
    if (busy())
        return;
    if (m_photo_path.isEmpty()) {
        QMessageBox::warning(this, tr("警告"), tr("请先选择一张照片!"));
        return;
    }
    QString error;
    const tessavo::IdPhotoSize size = chosen_size(&error);
    if (size.name.isEmpty()) {
        QMessageBox::warning(this, tr("警告"), error);
        return;
    }
    auto state = std::make_shared<Prepared>();
    const QString path = m_photo_path;
    set_busy(true);
    m_warning_label->setText(tr("正在生成证件照..."));
    start_task([state, path, size](const auto &) { *state = prepare_file(path, size); },
        [this, state] {
            set_busy(false);
            if (!state->error.isEmpty()) {
                m_warning_label->clear();
                job_failed(tr("错误"), tr("生成证件照失败:\n") + state->error);
            } else {
                m_full = state->full;
                m_work = state->work;
                m_placement = m_work->placement;
                rerender();
            }
            emit job_ended();
        });
}

void IdPhotoDialog::size_changed()
{
    m_custom_box->setVisible(m_size_combo->currentIndex() >= tessavo::id_photo_sizes().size());
    if (!m_full || busy())
        return;
    QString error;
    const tessavo::IdPhotoSize size = chosen_size(&error);
    if (size.name.isEmpty()) {
        m_warning_label->setText(error);
        return;
    }
    // the networks' results stand; only the placement and the working copy change
    auto state = std::make_shared<Prepared>();
    const auto full = m_full;
    set_busy(true);
    start_task(
        [state, full, size](const auto &) {
            state->work = std::make_shared<tessavo::IdPhotoSource>(
                tessavo::id_photo::working_copy(*full, size));
        },
        [this, state] {
            set_busy(false);
            m_work = state->work;
            m_placement = m_work->placement;
            rerender();
            emit job_ended();
        });
}

void IdPhotoDialog::save()
{
    if (m_result.isNull()) {
        QMessageBox::warning(this, tr("警告"), tr("请先生成证件照!"));
        return;
    }
    QString path = QFileDialog::getSaveFileName(
        this, tr("保存证件照"), QString(), tr("JPEG 图片 (*.jpg *.jpeg);;PNG 图片 (*.png)"));
    if (path.isEmpty())
        return;
    path = with_photo_suffix(path);
    tessavo::id_photo_save::KbRange range;
    if (m_kb_check->isChecked())
        range = {m_kb_min->value(), m_kb_max->value()};
    if (range.active() && range.min_kb > range.max_kb) {
        QMessageBox::warning(this, tr("警告"), tr("文件大小范围的下限大于上限"));
        return;
    }
    auto outcome = std::make_shared<tessavo::id_photo_save::Outcome>();
    const QImage image = m_result;
    set_busy(true);
    start_task([outcome, image, path, range](
                   const auto &) { *outcome = tessavo::id_photo_save::save(image, path, range); },
        [this, outcome, path] {
            set_busy(false);
            if (!outcome->error.isEmpty()) {
                job_failed(tr("错误"), tr("证件照没有保存:\n") + outcome->error);
            } else {
                QString text = tr("证件照已保存: %1 (%2 KB)")
                                   .arg(path)
                                   .arg(outcome->bytes / 1024.0, 0, 'f', 1);
                if (outcome->quality > 0)
                    text += tr("，JPEG 质量 %1").arg(outcome->quality);
                QMessageBox::information(this, tr("成功"), text);
            }
            emit job_ended();
        });
}

void IdPhotoDialog::make_sheet()
{
    if (m_result.isNull()) {
        QMessageBox::warning(this, tr("警告"), tr("请先生成证件照!"));
        return;
    }
    const auto &paper = tessavo::print_sheet::papers().at(m_paper_combo->currentIndex());
    const auto layout = tessavo::print_sheet::layout(m_result.size(), paper.pixels);
    m_sheet_label->setText(tr("%1相纸可排 %2 张").arg(paper.name).arg(layout.copies.size()));
    if (layout.copies.isEmpty()) {
        QMessageBox::warning(this, tr("警告"), tr("证件照太大，这种相纸放不下"));
        return;
    }
    QString path = QFileDialog::getSaveFileName(
        this, tr("保存排版"), QString(), tr("JPEG 图片 (*.jpg *.jpeg);;PNG 图片 (*.png)"));
    if (path.isEmpty())
        return;
    path = with_photo_suffix(path);
    auto outcome = std::make_shared<tessavo::id_photo_save::Outcome>();
    const QImage photo = m_result;
    set_busy(true);
    start_task(
        [outcome, photo, layout, path](const auto &) {
            *outcome = tessavo::id_photo_save::save(
                tessavo::print_sheet::render(photo, layout), path, {});
        },
        [this, outcome, path, count = layout.copies.size()] {
            set_busy(false);
            if (!outcome->error.isEmpty())
                job_failed(tr("错误"), tr("排版没有保存:\n") + outcome->error);
            else
                QMessageBox::information(
                    this, tr("成功"), tr("已保存 %1 张的排版: %2").arg(count).arg(path));
            emit job_ended();
        });
}

void IdPhotoDialog::run_batch()
{
    if (busy())
        return;
    QString error;
    const tessavo::IdPhotoSize size = chosen_size(&error);
    if (size.name.isEmpty()) {
        QMessageBox::warning(this, tr("警告"), error);
        return;
    }
    const QStringList paths = QFileDialog::getOpenFileNames(
        this, tr("选择多张图片"), QString(), tessavo::image_file_filter());
    if (paths.isEmpty())
        return;
    const QString output_dir = QFileDialog::getExistingDirectory(this, tr("选择输出目录"));
    if (output_dir.isEmpty())
        return;
    tessavo::id_photo_save::KbRange range;
    if (m_kb_check->isChecked())
        range = {m_kb_min->value(), m_kb_max->value()};

    auto errors = std::make_shared<QStringList>();
    const QColor color = m_color;
    const auto cancel = m_cancel;
    *cancel = false;
    m_progress = new QProgressDialog(tr("批量生成证件照中..."), tr("取消"), 0, 100, this);
    m_progress->setWindowTitle(tr("批量处理"));
    m_progress->setWindowModality(Qt::WindowModal);
    m_progress->setMinimumDuration(0);
    m_progress->setAutoClose(false);
    m_progress->setAutoReset(false);
    connect(m_progress, &QProgressDialog::canceled, this, [cancel] { *cancel = true; });
    m_progress->show();
    set_busy(true);
    start_task(
        [=](const auto &report) {
            for (qsizetype i = 0; i < paths.size() && !*cancel; ++i) {
                const QString &path = paths[i];
                const Prepared prepared = prepare_file(path, size);
                QString failure = prepared.error;
                if (failure.isEmpty()) {
                    const QImage photo = tessavo::id_photo::render(
                        prepared.work->cutout, prepared.work->placement, size, color);
                    failure = save_batch_photo(photo, output_dir, path, range);
                }
                if (!failure.isEmpty())
                    *errors << path + QStringLiteral(": ") + failure;
                report(int((i + 1) * 100 / paths.size()));
            }
        },
        [this, errors, output_dir, cancel] {
            set_busy(false);
            if (m_progress) {
                disconnect(m_progress, nullptr, this, nullptr);
                m_progress->close();
                m_progress->deleteLater();
            }
            QMessageBox::information(this, tr("完成"),
                *cancel ? tr("批量处理已取消，已完成的照片已保存。") : tr("批量处理完成!"));
            if (!errors->isEmpty())
                QMessageBox::critical(
                    this, tr("错误"), tr("批量处理出错:\n") + errors->join(QLatin1Char('\n')));
            tessavo::open_folder_in_file_manager(this, output_dir, tr("无法打开输出目录: "));
            emit job_ended();
        },
        [this](int value) {
            if (m_progress)
                m_progress->setValue(value);
        });
}
