#pragma once

#include "photo_processor.h"

#include <QMainWindow>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <memory>

class QColor;
class QProgressDialog;
class QPushButton;
class QThread;
class PhotoJobController;
class Ui_PhotoIDTool;

/// The photo tool window ("一键抠图"): previews one working image and runs
/// cut-out, background colour and enhancement jobs on it or on a batch of
/// files. Jobs run on worker threads through a PhotoJobController; the window
/// only starts them and shows their results.
class PhotoIDTool : public QMainWindow
{
    Q_OBJECT

public:
    explicit PhotoIDTool(QWidget *parent = nullptr);
    ~PhotoIDTool() override;

    /// Opens an image file as "打开图片" does once a file is chosen.
    bool open_image_file(const QString &file_path);

public slots:
    void open_image();
    void restore_original_image();
    void process_image(const QString &operation, const tessavo::PhotoOptions &options = {});
    void start_batch_process(const QString &operation, const QStringList &paths,
        const QString &output_dir, const QString &dialog_title, const QString &dialog_text,
        const tessavo::PhotoOptions &options = {});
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
    void load_current_pixmap();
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
    tessavo::Rgb bg_color;
    QPixmap current_pixmap;
    QStringList _temp_files;

    // The current job's objects while it runs; owned by `jobs`.
    QThread *thread = nullptr;
    PhotoProcessor *processor = nullptr;
    QPointer<QProgressDialog> progress_dialog;
    PhotoJobController *jobs = nullptr;
    bool single_job_running = false;
    QString batch_output_dir;

    // Held down, the compare button previews the opened image in place of the result.
    QPushButton *compare_btn = nullptr;
    QPixmap original_pixmap;
    bool showing_original = false;
};
