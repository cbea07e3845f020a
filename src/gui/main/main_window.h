#pragma once

#include "gui/conversion/conversion_runner.h"

#include <QMainWindow>
#include <QPointer>

#include <map>
#include <memory>

class QPushButton;
class Ui_MainWindow;

namespace tessavo::settings {
class SettingsDialog;
} // namespace tessavo::settings

namespace tessavo {

class PhotoIDTool;
struct ConversionKind;
struct FileRouting;
struct Skin;
class OutputWindow;
class OutputWorker;

// The program's one main window: side bar, the five-page stack (about page
// and four conversion pages), the skin menu and the openers of the settings
// dialogs and the photo tool.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // The designer form, so tests and page controllers reach widgets by name.
    Ui_MainWindow *form() const { return ui.get(); }

    // The log window and worker of the batch's current (or last) file.
    OutputWindow *output_window() const;
    OutputWorker *output_worker() const;

    // Opens files from the command line or from a later start: each image in
    // a photo tool window of its own, videos and audio added to their pages
    // (the first of those pages shown), the files that go nowhere named in a
    // warning.
    void open_files(const FileRouting &routing);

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
    // The widgets of one conversion page of the form.
    struct PageWidgets
    {
        QPushButton *side_button;
        QWidget *page;
        QComboBox *format;
        QTableWidget *files;
        QPushButton *add;
        QPushButton *remove;
        QPushButton *clear;
        QPushButton *execute;
        QPushButton *settings; // null when the kind has no settings file
    };
    // The newest settings dialog of a kind; the form is declared before its
    // window so the window goes first.
    struct SettingsWindow
    {
        std::unique_ptr<settings::SettingsDialog> ui;
        std::unique_ptr<QWidget> window;
    };

    void prepare_config();
    void connect_skin_actions();
    void choose_skin(const Skin &skin);
    void install_compression_validators();
    void connect_navigation();
    void setup_conversion_pages();
    void add_conversion_page(const ConversionKind &kind, const PageWidgets &widgets);
    // The conversion page the stack shows, or null on the about page.
    const ConversionPage *current_conversion_page() const;
    void open_settings_dialog(const ConversionKind &kind);

    std::unique_ptr<Ui_MainWindow> ui;

    ConversionRunner *conversion_runner = nullptr;
    // Each conversion page of the stack, by its page widget.
    std::map<const QWidget *, ConversionPage> conversion_pages;
    std::map<const ConversionKind *, SettingsWindow> settings_windows;
    // The newest photo tool window; earlier ones stay open on their own.
    QPointer<PhotoIDTool> koutu_window;
};

} // namespace tessavo
