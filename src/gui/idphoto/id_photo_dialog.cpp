/*
 * Shows a photo as an ID photo whose crop, background and size the user can adjust. Dragging,
 * zooming and colour changes alter placement or bg_color and end in rerender(), which composes the
 * picture anew from work_source and refreshes the preview, the warnings and the sheet label.
 * Longer work runs on an IdPhotoTask thread, tracked by current_task, and comes back through
 * callbacks on the GUI thread; abandon_task() cuts that link. Setting another photo drops
 * everything derived from the old one, so without a work_source there is nothing to render.
 */
#include "gui/idphoto/id_photo_dialog.h"

#include "gui/idphoto/id_photo_preview.h"
#include "gui/idphoto/id_photo_task.h"
#include "photo/idphoto/print_sheet.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace tessavo {

namespace {

QPushButton *button(const QString &text, const char *name, QWidget *parent)
{
    auto *b = new QPushButton(text, parent);
    b->setObjectName(QLatin1StringView(name));
    // Enter in a size or KB field must not press the first button ("选择照片")
    b->setAutoDefault(false);
    return b;
}

} // namespace

// Returns at once with the dialog open. The dialog deletes itself when closed, so the caller must
// not use the pointer after that.
IdPhotoDialog *IdPhotoDialog::open_for(QWidget *parent, PhotoSource source)
{
    auto *dialog = new IdPhotoDialog(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->set_photo_source(std::move(source));
    dialog->show();
    return dialog;
}

IdPhotoDialog::IdPhotoDialog(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("id_photo_dialog"));
    setWindowTitle(tr("证件照"));
    // The widgets have to exist first: set_color() styles the swatch and size_changed() belongs to
    // the size fields. With no photo yet, the rerender() inside set_color() just empties the
    // result.
    build();
    set_color(bg_color);
    size_changed();
}

IdPhotoDialog::~IdPhotoDialog()
{
    // A job still running touches no widget and deletes itself when it ends.
    if (current_task)
        current_task->cancel();
}

// work runs on the task's own thread and must not touch widgets; on_done and on_progress run on
// the dialog's thread, because the dialog is the receiver. QThread::finished carries no result, so
// on_done has to get it from data it shares with work. Call this only when no task is under way:
// the end of an earlier one would clear current_task while it points to the newer.
void IdPhotoDialog::start_task(std::function<void(IdPhotoTask &)> work,
    std::function<void()> on_done, std::function<void(int)> on_progress)
{
    auto *task = IdPhotoTask::create(std::move(work));
    connect(task, &QThread::finished, this, [this, on_done = std::move(on_done)] {
        // Cleared before the callback, so that on_done sees no task under way and may start the
        // next one.
        current_task.clear();
        on_done();
    });
    // Progress is optional; connecting an empty function would throw when the signal came.
    if (on_progress)
        connect(task, &IdPhotoTask::progress, this, std::move(on_progress));
    current_task = task;
    // Started after the connections are made, or a very short job could finish unnoticed.
    task->start();
}

// Lets go of the running task without waiting for it. Since on_done is cut off, the progress
// dialog and the buttons are reset here.
void IdPhotoDialog::abandon_task()
{
    if (!current_task)
        return;
    // Removes only the connections that lead to this dialog; those the task has with other objects
    // stay. It comes before cancel(), so that the end this brings about is no longer connected to
    // on_done.
    disconnect(current_task, nullptr, this, nullptr);
    current_task->cancel();
    current_task.clear();
    close_progress_dialog();
    set_busy(false);
}

void IdPhotoDialog::reject()
{
    // The question runs its own event loop, so the batch can end while it is open. abandon_task()
    // then finds no task and returns early.
    if (progress_dialog) {
        const auto answer = QMessageBox::question(this, tr("提示"),
            tr("正在批量生成证件照。关闭窗口将停止当前任务（已写入的文件会保留）。\n"
               "要停止并关闭窗口吗？"),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (answer != QMessageBox::Yes)
            return;
    }
    // Nothing is waited for: a photo under way is finished on its thread
    // and dropped.
    abandon_task();
    QDialog::reject();
}

void IdPhotoDialog::close_progress_dialog()
{
    if (!progress_dialog)
        return;
    // QProgressDialog emits canceled() when it is closed. Disconnected first, it cannot make an
    // ordinary close look like the user's cancel.
    disconnect(progress_dialog, nullptr, this, nullptr);
    progress_dialog->close();
    progress_dialog->deleteLater();
    progress_dialog.clear();
}

void IdPhotoDialog::build()
{
    auto *layout = new QHBoxLayout(this);
    preview = new IdPhotoPreview(this);
    preview->setObjectName(QStringLiteral("preview"));
    // The stretch gives the preview all the extra width when the window grows; the panel keeps its
    // own.
    layout->addWidget(preview, 1);

    auto *panel = new QVBoxLayout;
    layout->addLayout(panel);
    photo_label = new QLabel(tr("未选择照片"), this);
    photo_label->setObjectName(QStringLiteral("photo_label"));
    photo_label->setWordWrap(true);
    // Together with the word wrap this keeps a long file name from widening the panel at the
    // preview's expense.
    photo_label->setMaximumWidth(280);
    panel->addWidget(photo_label);
    auto *open_btn = button(tr("选择照片"), "open_photo_btn", this);
    connect(open_btn, &QPushButton::clicked, this, &IdPhotoDialog::choose_photo);
    panel->addWidget(open_btn);
    panel->addWidget(build_size_box());
    panel->addWidget(build_color_box());

    auto *generate_btn = button(tr("生成证件照"), "generate_btn", this);
    connect(generate_btn, &QPushButton::clicked, this, &IdPhotoDialog::generate);
    panel->addWidget(generate_btn);
    rules_label = new QLabel(this);
    rules_label->setObjectName(QStringLiteral("rules_label"));
    rules_label->setWordWrap(true);
    rules_label->setMaximumWidth(280);
    panel->addWidget(rules_label);
    warning_label = new QLabel(this);
    warning_label->setObjectName(QStringLiteral("warning_label"));
    warning_label->setWordWrap(true);
    warning_label->setMaximumWidth(280);
    warning_label->setStyleSheet(QStringLiteral("color: #c0392b;"));
    panel->addWidget(warning_label);
    panel->addWidget(build_output_box());
    panel->addStretch(1);
    // Gathered last, once every box is built, and through all levels of children, so the colour
    // buttons are included. A button added after this line would stay enabled during a job.
    job_buttons = findChildren<QPushButton *>();
}

QWidget *IdPhotoDialog::build_size_box()
{
    auto *box = new QGroupBox(tr("尺寸"), this);
    auto *v = new QVBoxLayout(box);
    size_combo = new QComboBox(box);
    size_combo->setObjectName(QStringLiteral("size_combo"));
    // The entries follow the order of id_photo_sizes(), with the custom one after them.
    // chosen_size() relies on this: with 5 sizes, indexes 0 to 4 are presets and 5 is custom.
    for (const IdPhotoSize &s : id_photo_sizes())
        size_combo->addItem(tr("%1  %2×%3 mm (%4×%5 px)")
                                .arg(s.name)
                                .arg(s.width_mm)
                                .arg(s.height_mm)
                                .arg(s.width_px)
                                .arg(s.height_px));
    size_combo->addItem(tr("自定义尺寸"));
    v->addWidget(size_combo);

    custom_box = new QWidget(box);
    auto *row = new QHBoxLayout(custom_box);
    row->setContentsMargins(0, 0, 0, 0);
    // Each call also adds its field to the row, so the order of the calls and labels below is the
    // order on screen.
    const auto spin = [&](const char *name, int low, int high, int value) {
        auto *s = new QSpinBox(custom_box);
        s->setObjectName(QLatin1StringView(name));
        s->setRange(low, high);
        s->setValue(value);
        row->addWidget(s);
        return s;
    };
    // The range is wide because the same field holds pixels or millimetres: 25 mm at 300 DPI is
    // about 295 pixels. The limits in pixels are checked in chosen_size().
    custom_width = spin("custom_width_spin", 1, 4000, 295);
    row->addWidget(new QLabel(QStringLiteral("×"), custom_box));
    custom_height = spin("custom_height_spin", 1, 4000, 413);
    custom_unit = new QComboBox(custom_box);
    custom_unit->setObjectName(QStringLiteral("custom_unit_combo"));
    custom_unit->addItems({tr("像素"), tr("毫米")});
    row->addWidget(custom_unit);
    row->addWidget(new QLabel(tr("DPI"), custom_box));
    custom_dpi = spin("custom_dpi_spin", 72, 1200, 300);
    v->addWidget(custom_box);
    // Connected after the entries are added: the first entry put into an empty combo box changes
    // its index, which would call size_changed() in the middle of building.
    connect(size_combo, &QComboBox::currentIndexChanged, this, &IdPhotoDialog::size_changed);
    // editingFinished waits for Enter or the loss of focus, so typing 413 does not apply 4 and 41
    // on the way.
    for (QSpinBox *s : {custom_width, custom_height, custom_dpi})
        connect(s, &QSpinBox::editingFinished, this, &IdPhotoDialog::size_changed);
    connect(custom_unit, &QComboBox::currentIndexChanged, this, &IdPhotoDialog::size_changed);
    return box;
}

QWidget *IdPhotoDialog::build_color_box()
{
    auto *box = new QGroupBox(tr("背景颜色"), this);
    auto *row = new QHBoxLayout(box);
    const struct
    {
        const char *name;
        QString text;
        QColor color;
    } presets[] = {{"white_btn", tr("白"), QColor(255, 255, 255)},
        {"blue_btn", tr("蓝"), QColor(67, 142, 219)}, {"red_btn", tr("红"), QColor(255, 0, 0)}};
    for (const auto &p : presets) {
        auto *b = button(p.text, p.name, box);
        // Copied for the lambda, since presets is a local array that is gone by the time a button
        // is clicked.
        const QColor color = p.color;
        connect(b, &QPushButton::clicked, this, [this, color] { set_color(color); });
        row->addWidget(b);
    }
    auto *other = button(tr("其他颜色"), "color_btn", box);
    connect(other, &QPushButton::clicked, this, &IdPhotoDialog::choose_other_color);
    row->addWidget(other);
    swatch = new QLabel(box);
    swatch->setObjectName(QStringLiteral("color_swatch"));
    swatch->setFixedSize(24, 24);
    row->addWidget(swatch);
    return box;
}

QWidget *IdPhotoDialog::build_output_box()
{
    auto *box = new QGroupBox(tr("保存与排版"), this);
    auto *v = new QVBoxLayout(box);
    auto *kb_row = new QHBoxLayout;
    kb_check = new QCheckBox(tr("文件大小 (KB)"), box);
    kb_check->setObjectName(QStringLiteral("kb_check"));
    kb_min = new QSpinBox(box);
    kb_min->setObjectName(QStringLiteral("kb_min_spin"));
    kb_max = new QSpinBox(box);
    kb_max->setObjectName(QStringLiteral("kb_max_spin"));
    kb_min->setRange(1, 10000);
    kb_max->setRange(1, 10000);
    kb_min->setValue(20);
    kb_max->setValue(50);
    kb_row->addWidget(kb_check);
    kb_row->addWidget(kb_min);
    kb_row->addWidget(new QLabel(QStringLiteral("–"), box));
    kb_row->addWidget(kb_max);
    v->addLayout(kb_row);
    // sites differ on the KB: the file is made to pass with either
    auto *kb_note
        = new QLabel(tr("两种 KB 算法都符合：至少 下限×1024 字节，至多 上限×1000 字节"), box);
    kb_note->setObjectName(QStringLiteral("kb_note"));
    kb_note->setWordWrap(true);
    v->addWidget(kb_note);
    auto *save_btn = button(tr("保存证件照"), "save_btn", box);
    connect(save_btn, &QPushButton::clicked, this, &IdPhotoDialog::save);
    v->addWidget(save_btn);

    auto *sheet_row = new QHBoxLayout;
    paper_combo = new QComboBox(box);
    paper_combo->setObjectName(QStringLiteral("paper_combo"));
    for (const auto &paper : print_sheet::papers())
        paper_combo->addItem(paper.name);
    // Connected after the papers are added, so that filling the list does not call sheet_layout()
    // while sheet_label has yet to be created.
    connect(paper_combo, &QComboBox::currentIndexChanged, this, [this] { sheet_layout(); });
    auto *sheet_btn = button(tr("排版打印"), "sheet_btn", box);
    connect(sheet_btn, &QPushButton::clicked, this, &IdPhotoDialog::make_sheet);
    sheet_row->addWidget(paper_combo);
    sheet_row->addWidget(sheet_btn);
    v->addLayout(sheet_row);
    sheet_label = new QLabel(box);
    sheet_label->setObjectName(QStringLiteral("sheet_label"));
    v->addWidget(sheet_label);
    auto *batch_btn = button(tr("批量生成证件照"), "batch_btn", box);
    connect(batch_btn, &QPushButton::clicked, this, &IdPhotoDialog::run_batch);
    v->addWidget(batch_btn);

    // The preview only reports the gesture. The dialog changes placement and renders again, which
    // sends the new picture back to the preview; without a prepared photo there is no placement to
    // change.
    connect(preview, &IdPhotoPreview::moved, this, [this](QPointF delta) {
        if (!work_source)
            return;
        placement.move_by(delta);
        rerender();
    });
    connect(preview, &IdPhotoPreview::zoomed, this, [this](double factor, QPointF about) {
        if (!work_source)
            return;
        placement.zoom_by(factor, about);
        rerender();
    });
    return box;
}

// Returns the preset or custom size now selected. A size with an empty name means the custom
// values were refused; error is filled in that case alone and may be null.
IdPhotoSize IdPhotoDialog::chosen_size(QString *error) const
{
    const auto &sizes = id_photo_sizes();
    const int index = size_combo->currentIndex();
    if (index >= 0 && index < sizes.size())
        return sizes[index];
    // Unit index 0 is pixels and 1 millimetres, in the order build_size_box() adds them.
    IdPhotoSize size = custom_unit->currentIndex() == 0
        ? custom_size_px(custom_width->value(), custom_height->value(), custom_dpi->value())
        : custom_size_mm(custom_width->value(), custom_height->value(), custom_dpi->value());
    if (size.name.isEmpty() && error)
        *error = tr("自定义尺寸须在 50 到 4000 像素之间");
    return size;
}

// For actions the user starts: a refused size is explained in a message box, and the empty return
// tells the caller to give up.
std::optional<IdPhotoSize> IdPhotoDialog::chosen_size_or_warn()
{
    QString error;
    IdPhotoSize size = chosen_size(&error);
    if (size.name.isEmpty()) {
        QMessageBox::warning(this, tr("警告"), error);
        return std::nullopt;
    }
    return size;
}

void IdPhotoDialog::set_color(const QColor &color)
{
    bg_color = color;
    swatch->setStyleSheet(
        QStringLiteral("background-color: %1; border: 1px solid black;").arg(color.name()));
    // A new background needs no new cutout, as render() puts the existing one on the colour.
    rerender();
}

void IdPhotoDialog::choose_other_color()
{
    const QColor color = QColorDialog::getColor(bg_color, this, tr("选择背景颜色"));
    // A cancelled colour dialog returns an invalid colour, and the old background stays.
    if (color.isValid())
        set_color(color);
}

// Records the path without loading the picture, and clears the sources, the result and the texts
// so that nothing of the previous photo remains. It also drops photo_source, so a path set
// directly is no longer followed.
void IdPhotoDialog::set_photo_path(const QString &path)
{
    photo_source = nullptr;
    photo_path = path;
    full_source.reset();
    full_source_reduced = false;
    work_source.reset();
    result_image = QImage();
    preview->clear();
    warning_label->clear();
    rules_label->clear();
    sheet_label->clear();
    photo_label->setText(
        path.isEmpty() ? tr("未选择照片") : tr("照片: %1").arg(QFileInfo(path).fileName()));
    photo_label->setToolTip(path);
}

void IdPhotoDialog::set_photo_source(PhotoSource source)
{
    // set_photo_path() clears photo_source, so the new source is stored after this call; the other
    // way round it would be lost at once. An empty source or path leaves the dialog without a
    // photo.
    set_photo_path(source ? source() : QString());
    photo_source = std::move(source);
    if (photo_source && !photo_path.isEmpty())
        photo_label->setText(tr("照片: 图片处理窗口中的当前图片"));
}

// Asks the source for its present path and starts over only if that differs, so an unchanged photo
// keeps its cutout and placement.
void IdPhotoDialog::follow_source()
{
    // The window's result may have changed since (a "一键清晰" the dialog
    // suggested, a new background); a photo chosen here stays.
    if (photo_source && photo_source() != photo_path)
        set_photo_source(std::move(photo_source));
}

void IdPhotoDialog::rerender()
{
    if (!work_source) {
        result_image = QImage();
        return;
    }
    // The size is the one work_source was prepared for, not what the size fields show at the
    // moment.
    result_image = id_photo::render(work_source->cutout, placement, work_source->size, bg_color);
    preview->set_photo(result_image, placement.crown_y(), placement.eye_y(), placement.chin_y());
    show_warnings();
    sheet_layout();
}

// Needs a work_source, which rerender() has checked before it calls this. No warnings give an
// empty text, which also removes those of the previous rendering.
void IdPhotoDialog::show_warnings()
{
    const QStringList texts
        = id_photo::warnings(placement, work_source->cutout.size(), work_source->size.pixels());
    warning_label->setText(texts.join(QLatin1Char('\n')));
    rules_label->setText(
        id_photo::rule_report(placement, work_source->size).join(QLatin1Char('\n')));
}

// The state is set, not counted: one call with false enables everything again, however many calls
// with true came before.
void IdPhotoDialog::set_busy(bool busy)
{
    for (QPushButton *b : std::as_const(job_buttons))
        b->setEnabled(!busy);
    size_combo->setEnabled(!busy);
}

void IdPhotoDialog::job_failed(const QString &title, const QString &text)
{
    // Blocks the caller until the user closes the box, while other events of the program are still
    // handled.
    QMessageBox::warning(this, title, text);
}

} // namespace tessavo
