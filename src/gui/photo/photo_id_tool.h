#pragma once

#include "photo/jobs/photo_operation.h"

#include <QImage>
#include <QMainWindow>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <memory>

class QColor;
class QProgressDialog;
class QPushButton;
class Ui_PhotoIDTool;

namespace tessavo {

class PhotoJobController;
class PhotoTaskRunner;

// The photo tool window ("一键抠图"): previews one working image and runs
// cut-out, background colour and enhancement jobs on it or on a batch of
// files. Jobs run on worker threads through a PhotoJobController, and
// opening and saving decode and encode on threads of their own: the window
// only starts them and shows their results, from display-sized copies.
class PhotoIDTool : public QMainWindow
{
    Q_OBJECT

public:
    explicit PhotoIDTool(QWidget *parent = nullptr);
    ~PhotoIDTool() override;

    // Opens an image file as "打开图片" does once a file is chosen. The file
    // is decoded off the GUI thread; image_opened tells when it is done.
    // False when nothing was started (another task runs).
    bool open_image_file(const QString &file_path);
    // Saves the current image as "保存结果" does once a path is chosen (the
    // path as written, no extension added); image_saved tells when it is done.
    bool save_image_to(const QString &path);

signals:
    void image_opened(bool ok);
    void image_saved(bool ok);
    // A single job's result is on screen.
    void result_shown();

public slots:
    void open_image();
    void restore_original_image();
    void process_image(PhotoOperation operation, const PhotoOptions &options = {});
    void start_batch_process(PhotoOperation operation, const QStringList &paths,
        const QString &output_dir, const PhotoOptions &options = {});
    void batch_open_images();
    void batch_change_background();
    void batch_enhance_images();
    void update_progress(int value);
    void save_image();
    void display_image();
    void choose_bg_color();
    void cancel_enhance_process();
    void update_enhance_progress(int value);
    void set_buttons_enabled(bool flag);

public:
    // Job ends. Not declared as slots: the form's connect-by-name pass would
    // take their "on_" names for widget handlers.
    void on_batch_finished();
    void on_batch_error(const QString &text);
    void on_processing_finished(const QString &path);
    void on_processing_error(const QString &text);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void connect_controls();
    void set_current(const QString &path, const QImage &image, const QImage &preview);
    void on_single_result(const QImage &image, const QImage &preview);
    void on_opened(const QString &file_path, const QString &copy, const QImage &image,
        const QImage &preview, const QString &error);
    void on_saved(const QString &path, const QString &error);
    void on_batch_file_started(int index, int total, const QString &path);
    void on_batch_file_progress(int index, int total, double fraction);
    void on_batch_file_written(const QString &input, const QString &output);
    void on_batch_file_failed(const QString &input, const QString &reason);
    void cancel_batch();
    // Disables every control while a file is opened or saved; the earlier
    // states come back with end_file_task().
    void begin_file_task(const QString &status);
    void end_file_task();
    bool job_running() const;
    QSize preview_bound() const;
    void remove_temp_files();
    void show_status(const QString &text, int timeout_ms = 0);
    bool store_color_choice(const QColor &color);
    void close_progress_dialog();
    // A single job's objects are gone once its result has arrived.
    void forget_single_job();
    // Controls back on, a status for 3 s, the progress dialog closed.
    void end_job_with_status(const QString &status);
    QProgressDialog *make_progress_dialog(const QString &title, const QString &text);
    void report_session_failure(const QString &session_error);
    void place_compare_button();
    QStringList ask_batch_inputs(QString *output_dir);

    std::unique_ptr<Ui_PhotoIDTool> ui;

    QString current_image_path;
    QString original_image_path;
    QString processed_image_path;
    Rgb bg_color;
    QPixmap current_pixmap;
    QStringList _temp_files;

    QPointer<QProgressDialog> progress_dialog;
    PhotoJobController *jobs = nullptr;
    bool single_job_running = false;
    QString batch_output_dir;
    PhotoOperation batch_operation = PhotoOperation::RemoveBackground;
    QString batch_dialog_text;
    bool batch_running = false;
    bool batch_cancelled = false;
    int batch_total = 0;
    int batch_written = 0;
    QStringList batch_renamed;
    QStringList batch_failures;

    // Opening and saving run here; while one does, the controls are off.
    PhotoTaskRunner *tasks = nullptr;
    bool file_task_running = false;
    QList<QPair<QPushButton *, bool>> enabled_before_task;
    // Bumped when the window closes, so that an open finishing later is dropped.
    quint64 open_generation = 0;

    // Full-size pixels of the current and the opened image (for saving and
    // compare), kept in memory so the GUI thread never decodes them.
    QImage current_image;
    QImage original_image;
    // A single job's result shown before its hand-off file has arrived.
    QImage pending_result;
    QPixmap pending_pixmap;

    // current_pixmap and original_pixmap hold display-sized copies, made once
    // per image off the GUI thread; every preview is scaled from them.
    // Held down, the compare button previews the opened image in place of the result.
    QPushButton *compare_btn = nullptr;
    QPixmap original_pixmap;
    bool showing_original = false;
};

} // namespace tessavo
