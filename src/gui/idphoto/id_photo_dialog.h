#pragma once

#include "id_photo_render.h"

#include <QColor>
#include <QDialog>
#include <QPointer>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QProgressDialog;
class QPushButton;
class QSpinBox;
class QThread;
class QWidget;
class IdPhotoPreview;

/// The ID-photo dialog ("证件照"), opened from the photo tool window: size and
/// background colour, "生成证件照" with a preview the user can nudge, saving
/// with a KB range, print sheets and batches. The networks and the file work
/// run on worker threads; only the quick re-render after a nudge runs here.
class IdPhotoDialog : public QDialog
{
    Q_OBJECT

public:
    /// A dialog for the photo at `photo_path` (may be empty), deleted on close.
    static IdPhotoDialog *open_for(QWidget *parent, const QString &photo_path);

    explicit IdPhotoDialog(QWidget *parent = nullptr);
    ~IdPhotoDialog() override;

    void set_photo_path(const QString &path);
    bool busy() const { return !m_thread.isNull(); }
    /// The ID photo as it would be saved now (null before "生成证件照").
    QImage result() const { return m_result; }
    QColor background() const { return m_color; }

    void choose_photo();
    void generate();
    void save();
    void make_sheet();
    void run_batch();

signals:
    /// A job ended, whatever its outcome (for tests and the status line).
    void job_ended();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void build();
    QWidget *build_size_box();
    QWidget *build_color_box();
    QWidget *build_output_box();
    /// The chosen size, or a size with an empty name and *error set.
    tessavo::IdPhotoSize chosen_size(QString *error) const;
    void set_color(const QColor &color);
    void choose_other_color();
    void size_changed();
    void rerender();
    void show_warnings();
    void set_busy(bool busy);
    void job_failed(const QString &title, const QString &text);
    /// Runs work on a worker thread; `on_done` runs here once it returned.
    void start_task(std::function<void(const std::function<void(int)> &)> work,
        std::function<void()> on_done, std::function<void(int)> on_progress = {});

    // The last generated source at full size and its working copy for this
    // size (shrunk when the photo is much larger than the result).
    std::shared_ptr<const tessavo::IdPhotoSource> m_full;
    std::shared_ptr<const tessavo::IdPhotoSource> m_work;
    tessavo::IdPhotoPlacement m_placement;
    QImage m_result;
    QString m_photo_path;
    QColor m_color {255, 255, 255};

    QPointer<QThread> m_thread;
    std::shared_ptr<std::atomic_bool> m_cancel = std::make_shared<std::atomic_bool>(false);
    QPointer<QProgressDialog> m_progress;

    IdPhotoPreview *m_preview = nullptr;
    QLabel *m_photo_label = nullptr;
    QComboBox *m_size_combo = nullptr;
    QWidget *m_custom_box = nullptr;
    QSpinBox *m_custom_w = nullptr;
    QSpinBox *m_custom_h = nullptr;
    QComboBox *m_custom_unit = nullptr;
    QSpinBox *m_custom_dpi = nullptr;
    QLabel *m_swatch = nullptr;
    QLabel *m_warning_label = nullptr;
    QCheckBox *m_kb_check = nullptr;
    QSpinBox *m_kb_min = nullptr;
    QSpinBox *m_kb_max = nullptr;
    QComboBox *m_paper_combo = nullptr;
    QLabel *m_sheet_label = nullptr;
    QList<QPushButton *> m_job_buttons;
};
