#pragma once

#include "gui/idphoto/id_photo_task.h"
#include "photo/idphoto/id_photo_render.h"
#include "photo/idphoto/id_photo_save.h"
#include "photo/idphoto/print_sheet.h"

#include <QColor>
#include <QDialog>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QProgressDialog;
class QPushButton;
class QSpinBox;
class QWidget;

namespace tessavo {

class IdPhotoPreview;
struct PreparedPhoto;

// The ID-photo dialog ("证件照"), opened from the photo tool window: size and
// background colour, "生成证件照" with a preview the user can nudge, saving
// with a KB range, print sheets and batches. The networks and the file work
// run on worker threads; only the quick re-render after a nudge runs here.
// Closing never waits for a worker: a running job is cancelled and left to
// end on its own, and what it still reports is dropped.
class IdPhotoDialog : public QDialog
{
    Q_OBJECT

public:
    // Where the photo comes from: asked each time "生成证件照" is pressed, so
    // the dialog follows the photo window's current result.
    using PhotoSource = std::function<QString()>;

    // A dialog on the photo `source` names (which may name none), deleted on close.
    static IdPhotoDialog *open_for(QWidget *parent, PhotoSource source);

    explicit IdPhotoDialog(QWidget *parent = nullptr);
    ~IdPhotoDialog() override;

    // Sets the photo; a source set before is dropped.
    void set_photo_path(const QString &path);
    void set_photo_source(PhotoSource source);
    QString photo() const { return photo_path; }
    bool busy() const { return !current_task.isNull(); }
    // The job running now, if any.
    IdPhotoTask *task() const { return current_task; }
    // The ID photo as it would be saved now (null before "生成证件照").
    QImage result() const { return result_image; }
    QColor background() const { return bg_color; }
    // How many times the photo must be enlarged to fill the chosen size
    // without looking soft: the factor the dialog warns about ("需要放大 …
    // 倍"), or 1 when it warns about none or has placed no photo.
    double enlargement_wanted() const;

    void choose_photo();
    void generate();
    void save();
    void make_sheet();
    void run_batch();

    // Closing while a batch runs asks first; the batch then stops after its
    // current photo, with the files written so far kept.
    void reject() override;

signals:
    // A job ended, whatever its outcome (for tests and the status line).
    void job_ended();

private:
    void build();
    QWidget *build_size_box();
    QWidget *build_color_box();
    QWidget *build_output_box();
    // The chosen size, or a size with an empty name and *error set.
    IdPhotoSize chosen_size(QString *error) const;
    // The chosen size, or nothing after telling the user in a warning box why not.
    std::optional<IdPhotoSize> chosen_size_or_warn();
    // The KB range to save within (inactive when unchecked), or nothing
    // after warning that no file can meet it.
    std::optional<id_photo_save::KbRange> kb_range_or_warn();
    void set_color(const QColor &color);
    void choose_other_color();
    void size_changed();
    // Places the photo again if the chosen size changed while a job ran.
    void catch_up_with_size();
    void follow_source();
    void rerender();
    // Takes a generated photo (first or for a new size) and shows its result.
    void adopt_prepared(const PreparedPhoto &prepared);
    void show_warnings();
    // The print sheet of the current photo on the chosen paper, its count shown.
    print_sheet::Layout sheet_layout();
    void set_busy(bool busy);
    void job_failed(const QString &title, const QString &text);
    // Runs work on a worker thread; `on_done` runs here once it returned,
    // unless the dialog has abandoned it by then.
    void start_task(std::function<void(IdPhotoTask &)> work, std::function<void()> on_done,
        std::function<void(int)> on_progress = {});
    // Cancels the running job, if any, and stops listening to it.
    void abandon_task();
    // Asks for a file name and writes `image` there on a worker thread.
    void save_in_background(const QString &dialog_title, const QImage &image,
        const id_photo_save::KbRange &range, const QString &failure,
        std::function<QString(const QString &path, const id_photo_save::Outcome &)> success);
    void close_progress_dialog();

    // The last generated source at full size and its working copy for this
    // size (shrunk when the photo is much larger than the result).
    std::shared_ptr<const IdPhotoSource> full_source;
    std::shared_ptr<const IdPhotoSource> work_source;
    // full_source was decoded smaller than the photo (see prepare_photo_file)
    bool full_source_reduced = false;
    IdPhotoPlacement placement;
    QImage result_image;
    QString photo_path;
    PhotoSource photo_source;
    QColor bg_color {255, 255, 255};

    QPointer<IdPhotoTask> current_task;
    QPointer<QProgressDialog> progress_dialog;

    IdPhotoPreview *preview = nullptr;
    QLabel *photo_label = nullptr;
    QComboBox *size_combo = nullptr;
    QWidget *custom_box = nullptr;
    QSpinBox *custom_width = nullptr;
    QSpinBox *custom_height = nullptr;
    QComboBox *custom_unit = nullptr;
    QSpinBox *custom_dpi = nullptr;
    QLabel *swatch = nullptr;
    QLabel *rules_label = nullptr; // the official ranges and the measured values
    QLabel *warning_label = nullptr;
    QCheckBox *kb_check = nullptr;
    QSpinBox *kb_min = nullptr;
    QSpinBox *kb_max = nullptr;
    QComboBox *paper_combo = nullptr;
    QLabel *sheet_label = nullptr;
    QList<QPushButton *> job_buttons;
};

} // namespace tessavo
