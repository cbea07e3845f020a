#include "idphoto/id_photo_dialog.h"

#include "idphoto/id_photo_preview.h"
#include "idphoto/id_photo_task.h"
#include "print_sheet.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QColorDialog>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QThread>
#include <QVBoxLayout>

namespace {

QPushButton *button(const QString &text, const char *name, QWidget *parent)
{
    auto *b = new QPushButton(text, parent);
    b->setObjectName(QLatin1StringView(name));
    return b;
}

} // namespace

IdPhotoDialog *IdPhotoDialog::open_for(QWidget *parent, const QString &photo_path)
{
    auto *dialog = new IdPhotoDialog(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->set_photo_path(photo_path);
    dialog->show();
    return dialog;
}

IdPhotoDialog::IdPhotoDialog(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("id_photo_dialog"));
    setWindowTitle(tr("证件照"));
    build();
    set_color(m_color);
    size_changed();
}

IdPhotoDialog::~IdPhotoDialog()
{
    // A worker still running finishes its photo first; it touches no widget.
    // Its end handler then never runs, so the thread is deleted here.
    *m_cancel = true;
    if (m_thread) {
        m_thread->wait();
        delete m_thread.data();
    }
}

void IdPhotoDialog::start_task(std::function<void(const std::function<void(int)> &)> work,
    std::function<void()> on_done, std::function<void(int)> on_progress)
{
    m_thread = start_id_photo_task(
        this, std::move(work),
        [this, on_done = std::move(on_done)] {
            m_thread.clear();
            on_done();
        },
        std::move(on_progress));
}

void IdPhotoDialog::closeEvent(QCloseEvent *event)
{
    *m_cancel = true;
    if (m_thread)
        m_thread->wait();
    QDialog::closeEvent(event);
}

void IdPhotoDialog::build()
{
    auto *layout = new QHBoxLayout(this);
    m_preview = new IdPhotoPreview(this);
    m_preview->setObjectName(QStringLiteral("preview"));
    layout->addWidget(m_preview, 1);

    auto *panel = new QVBoxLayout;
    layout->addLayout(panel);
    m_photo_label = new QLabel(tr("未选择照片"), this);
    m_photo_label->setObjectName(QStringLiteral("photo_label"));
    m_photo_label->setWordWrap(true);
    m_photo_label->setMaximumWidth(280);
    panel->addWidget(m_photo_label);
    auto *open_btn = button(tr("选择照片"), "open_photo_btn", this);
    connect(open_btn, &QPushButton::clicked, this, &IdPhotoDialog::choose_photo);
    panel->addWidget(open_btn);
    panel->addWidget(build_size_box());
    panel->addWidget(build_color_box());

    auto *generate_btn = button(tr("生成证件照"), "generate_btn", this);
    connect(generate_btn, &QPushButton::clicked, this, &IdPhotoDialog::generate);
    panel->addWidget(generate_btn);
    m_warning_label = new QLabel(this);
    m_warning_label->setObjectName(QStringLiteral("warning_label"));
    m_warning_label->setWordWrap(true);
    m_warning_label->setMaximumWidth(280);
    m_warning_label->setStyleSheet(QStringLiteral("color: #c0392b;"));
    panel->addWidget(m_warning_label);
    panel->addWidget(build_output_box());
    panel->addStretch(1);
    m_job_buttons = findChildren<QPushButton *>();
}

QWidget *IdPhotoDialog::build_size_box()
{
    auto *box = new QGroupBox(tr("尺寸"), this);
    auto *v = new QVBoxLayout(box);
    m_size_combo = new QComboBox(box);
    m_size_combo->setObjectName(QStringLiteral("size_combo"));
    for (const tessavo::IdPhotoSize &s : tessavo::id_photo_sizes())
        m_size_combo->addItem(tr("%1  %2×%3 mm (%4×%5 px)")
                                  .arg(s.name)
                                  .arg(s.width_mm)
                                  .arg(s.height_mm)
                                  .arg(s.width_px)
                                  .arg(s.height_px));
    m_size_combo->addItem(tr("自定义尺寸"));
    v->addWidget(m_size_combo);

    m_custom_box = new QWidget(box);
    auto *row = new QHBoxLayout(m_custom_box);
    row->setContentsMargins(0, 0, 0, 0);
    const auto spin = [&](const char *name, int low, int high, int value) {
        auto *s = new QSpinBox(m_custom_box);
        s->setObjectName(QLatin1StringView(name));
        s->setRange(low, high);
        s->setValue(value);
        row->addWidget(s);
        return s;
    };
    m_custom_w = spin("custom_width_spin", 1, 4000, 295);
    row->addWidget(new QLabel(QStringLiteral("×"), m_custom_box));
    m_custom_h = spin("custom_height_spin", 1, 4000, 413);
    m_custom_unit = new QComboBox(m_custom_box);
    m_custom_unit->setObjectName(QStringLiteral("custom_unit_combo"));
    m_custom_unit->addItems({tr("像素"), tr("毫米")});
    row->addWidget(m_custom_unit);
    row->addWidget(new QLabel(tr("DPI"), m_custom_box));
    m_custom_dpi = spin("custom_dpi_spin", 72, 1200, 300);
    v->addWidget(m_custom_box);
    connect(m_size_combo, &QComboBox::currentIndexChanged, this, &IdPhotoDialog::size_changed);
    for (QSpinBox *s : {m_custom_w, m_custom_h, m_custom_dpi})
        connect(s, &QSpinBox::editingFinished, this, &IdPhotoDialog::size_changed);
    connect(m_custom_unit, &QComboBox::currentIndexChanged, this, &IdPhotoDialog::size_changed);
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
        const QColor color = p.color;
        connect(b, &QPushButton::clicked, this, [this, color] { set_color(color); });
        row->addWidget(b);
    }
    auto *other = button(tr("其他颜色"), "color_btn", box);
    connect(other, &QPushButton::clicked, this, &IdPhotoDialog::choose_other_color);
    row->addWidget(other);
    m_swatch = new QLabel(box);
    m_swatch->setObjectName(QStringLiteral("color_swatch"));
    m_swatch->setFixedSize(24, 24);
    row->addWidget(m_swatch);
    return box;
}

QWidget *IdPhotoDialog::build_output_box()
{
    auto *box = new QGroupBox(tr("保存与排版"), this);
    auto *v = new QVBoxLayout(box);
    auto *kb_row = new QHBoxLayout;
    m_kb_check = new QCheckBox(tr("文件大小 (KB)"), box);
    m_kb_check->setObjectName(QStringLiteral("kb_check"));
    m_kb_min = new QSpinBox(box);
    m_kb_min->setObjectName(QStringLiteral("kb_min_spin"));
    m_kb_max = new QSpinBox(box);
    m_kb_max->setObjectName(QStringLiteral("kb_max_spin"));
    m_kb_min->setRange(1, 10000);
    m_kb_max->setRange(1, 10000);
    m_kb_min->setValue(20);
    m_kb_max->setValue(50);
    kb_row->addWidget(m_kb_check);
    kb_row->addWidget(m_kb_min);
    kb_row->addWidget(new QLabel(QStringLiteral("–"), box));
    kb_row->addWidget(m_kb_max);
    v->addLayout(kb_row);
    auto *save_btn = button(tr("保存证件照"), "save_btn", box);
    connect(save_btn, &QPushButton::clicked, this, &IdPhotoDialog::save);
    v->addWidget(save_btn);

    auto *sheet_row = new QHBoxLayout;
    m_paper_combo = new QComboBox(box);
    m_paper_combo->setObjectName(QStringLiteral("paper_combo"));
    for (const auto &paper : tessavo::print_sheet::papers())
        m_paper_combo->addItem(paper.name);
    auto *sheet_btn = button(tr("排版打印"), "sheet_btn", box);
    connect(sheet_btn, &QPushButton::clicked, this, &IdPhotoDialog::make_sheet);
    sheet_row->addWidget(m_paper_combo);
    sheet_row->addWidget(sheet_btn);
    v->addLayout(sheet_row);
    m_sheet_label = new QLabel(box);
    m_sheet_label->setObjectName(QStringLiteral("sheet_label"));
    v->addWidget(m_sheet_label);
    auto *batch_btn = button(tr("批量生成证件照"), "batch_btn", box);
    connect(batch_btn, &QPushButton::clicked, this, &IdPhotoDialog::run_batch);
    v->addWidget(batch_btn);

    connect(m_preview, &IdPhotoPreview::moved, this, [this](QPointF delta) {
        if (!m_work)
            return;
        m_placement.move_by(delta);
        rerender();
    });
    connect(m_preview, &IdPhotoPreview::zoomed, this, [this](double factor, QPointF about) {
        if (!m_work)
            return;
        m_placement.zoom_by(factor, about);
        rerender();
    });
    return box;
}

tessavo::IdPhotoSize IdPhotoDialog::chosen_size(QString *error) const
{
    const auto &sizes = tessavo::id_photo_sizes();
    const int index = m_size_combo->currentIndex();
    if (index >= 0 && index < sizes.size())
        return sizes[index];
    const tessavo::IdPhotoSize size = m_custom_unit->currentIndex() == 0
        ? tessavo::custom_size_px(m_custom_w->value(), m_custom_h->value(), m_custom_dpi->value())
        : tessavo::custom_size_mm(m_custom_w->value(), m_custom_h->value(), m_custom_dpi->value());
    if (size.name.isEmpty() && error)
        *error = tr("自定义尺寸须在 50 到 4000 像素之间");
    return size;
}

void IdPhotoDialog::set_color(const QColor &color)
{
    m_color = color;
    m_swatch->setStyleSheet(
        QStringLiteral("background-color: %1; border: 1px solid black;").arg(color.name()));
    rerender();
}

void IdPhotoDialog::choose_other_color()
{
    const QColor color = QColorDialog::getColor(m_color, this, tr("选择背景颜色"));
    if (color.isValid())
        set_color(color);
}

void IdPhotoDialog::set_photo_path(const QString &path)
{
    m_photo_path = path;
    m_full.reset();
    m_work.reset();
    m_result = QImage();
    m_preview->clear();
    m_warning_label->clear();
    m_photo_label->setText(
        path.isEmpty() ? tr("未选择照片") : tr("照片: %1").arg(QFileInfo(path).fileName()));
    m_photo_label->setToolTip(path);
}

void IdPhotoDialog::rerender()
{
    if (!m_work) {
        m_result = QImage();
        return;
    }
    m_result = tessavo::id_photo::render(m_work->cutout, m_placement, m_work->size, m_color);
    m_preview->set_photo(
        m_result, m_placement.crown_y(), m_placement.eye_y(), m_placement.chin_y());
    show_warnings();
}

void IdPhotoDialog::show_warnings()
{
    const QStringList texts
        = tessavo::id_photo::warnings(m_placement, m_work->cutout.size(), m_work->size.pixels());
    m_warning_label->setText(texts.join(QLatin1Char('\n')));
}

void IdPhotoDialog::set_busy(bool busy)
{
    for (QPushButton *b : std::as_const(m_job_buttons))
        b->setEnabled(!busy);
    m_size_combo->setEnabled(!busy);
}

void IdPhotoDialog::job_failed(const QString &title, const QString &text)
{
    QMessageBox::warning(this, title, text);
}
