#pragma once

#include "conversion/media_extensions.h"

#include <QMainWindow>
#include <QPointer>

#include <memory>

class PhotoIDTool;
class Ui_MainWindow;

namespace tessavo {
struct Skin;
class ConversionRunner;
class OutputWindow;
class OutputWorker;
} // namespace tessavo
namespace tessavo::settings {
class Ui_Form;
struct SettingsKind;
} // namespace tessavo::settings

/// The program's one main window: side bar, the five-page stack (about page
/// and four conversion pages), the skin menu and the openers of the settings
/// dialogs and the photo tool.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    /// The designer form, so tests and page controllers reach widgets by name.
    Ui_MainWindow *form() const { return ui.get(); }

    /// The log window and worker of the batch's current (or last) file.
    tessavo::OutputWindow *output_window() const;
    tessavo::OutputWorker *output_worker() const;

public slots:
    void show_home_page();
    void show_video_page();
    void show_audio_page();
    void show_image_page();
    void show_compress_page();

    void open_video_settings();
    void open_music_settings();
    void open_image_settings();
    void open_koutu_window();
    void execute_ffmpeg();

private:
    void prepare_config();
    void connect_skin_actions();
    void choose_skin(const tessavo::Skin &skin);
    void install_compression_validators();
    void connect_navigation();
    void setup_file_lists();
    void open_settings_dialog(std::unique_ptr<QWidget> &window,
        std::unique_ptr<tessavo::settings::Ui_Form> &form,
        const tessavo::settings::SettingsKind &kind);

    std::unique_ptr<Ui_MainWindow> ui;

    const QStringList allowed_exts_video = tessavo::video_extensions();
    const QStringList allowed_exts_audio = tessavo::audio_extensions();
    const QStringList allowed_exts_image = tessavo::image_extensions();
    tessavo::ConversionRunner *conversion_runner = nullptr;
    // The newest settings dialog of each kind; each form is declared before
    // its window so the window goes first.
    std::unique_ptr<tessavo::settings::Ui_Form> video_ui;
    std::unique_ptr<QWidget> video_window;
    std::unique_ptr<tessavo::settings::Ui_Form> music_ui;
    std::unique_ptr<QWidget> music_window;
    std::unique_ptr<tessavo::settings::Ui_Form> image_ui;
    std::unique_ptr<QWidget> image_window;
    // The newest photo tool window; earlier ones stay open on their own.
    QPointer<PhotoIDTool> koutu_window;
};
