#include "main/main_window.h"

#include "ui_home_ui.h"

#include "app/skins.h"
#include "conversion/conversion_runner.h"
#include "conversion/crf_field.h"
#include "conversion/file_list.h"
#include "enhance_engine.h"
#include "icons/icon_resources.h"
#include "main/skin_color.h"
#include "photo/photo_id_tool.h"
#include "settings/settings_file.h"
#include "settings/settings_form.h"

#include <QAction>
#include <QIntValidator>
#include <QMessageBox>
#include <QRegularExpressionValidator>
#include <QTextCursor>
#include <QTextDocument>
#include <QThread>
#include <QTimer>

namespace {

// The version is set once, in CMake's project(); the about page's title
// holds a placeholder for it.
void show_version(QTextEdit *about)
{
    QTextDocument *document = about->document();
    QTextCursor placeholder = document->find(QStringLiteral("@PROJECT_VERSION@"));
    if (placeholder.isNull())
        return;
    placeholder.insertText(QStringLiteral(TESSAVO_VERSION));
    // Not something the user could undo.
    document->clearUndoRedoStacks();
    document->setModified(false);
}

// The engine that enhancement will take on this machine. Finding it out may
// run vulkaninfo, so that happens off the GUI thread; the line says so
// meanwhile. The window waits for the probe when it closes.
void show_enhance_engine(QTextEdit *about)
{
    static const QString pending = QStringLiteral("正在检测…");
    const auto replace = [about](const QString &placeholder, const QString &text) {
        QTextCursor found = about->document()->find(placeholder);
        if (found.isNull())
            return false;
        found.insertText(text);
        about->document()->clearUndoRedoStacks();
        about->document()->setModified(false);
        return true;
    };
    if (!replace(QStringLiteral("@ENHANCE_ENGINE@"), pending))
        return;
    QThread *probe = QThread::create([about, replace] {
        const QString summary = tessavo::engine_summary();
        QMetaObject::invokeMethod(about, [replace, summary] { replace(pending, summary); });
    });
    QObject::connect(about, &QObject::destroyed, [probe] {
        probe->wait();
        delete probe;
    });
    probe->start();
}

} // namespace

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
    , ui(std::make_unique<Ui_MainWindow>())
{
    tessavo::init_icon_resources();
    ui->setupUi(this);
    show_version(ui->textEdit);
    show_enhance_engine(ui->textEdit);

    prepare_config();
    tessavo::apply_ui_color(this);
    connect_skin_actions();
    install_compression_validators();
    connect_navigation();
    setup_file_lists();

    const QList<QPushButton *> execute_buttons {
        ui->pushButton_9, ui->pushButton_14, ui->pushButton_19, ui->pushButton_23};
    for (QPushButton *button : execute_buttons)
        connect(button, &QPushButton::clicked, this, &MainWindow::execute_ffmpeg);
    connect(ui->pushButton_24, &QPushButton::clicked, this, &MainWindow::open_koutu_window);

    show_home_page();
}

MainWindow::~MainWindow() = default;

void MainWindow::prepare_config()
{
    QString error;
    if (tessavo::ensure_skin_file(&error))
        return;
    // The program works without the file; only skins can't be kept. Say so
    // once the window is up rather than before anything is on screen.
    QTimer::singleShot(0, this, [this, error] {
        QMessageBox::warning(this, tr("警告"),
            tr("无法创建配置文件 config/ui_color.ini: %1\n"
               "程序将照常运行，但皮肤设置无法保存。")
                .arg(error));
    });
}

void MainWindow::connect_skin_actions()
{
    for (const tessavo::Skin &skin : tessavo::skins()) {
        auto *action = findChild<QAction *>(skin.action);
        Q_ASSERT(action);
        connect(action, &QAction::triggered, this, [this, skin] { choose_skin(skin); });
    }
}

void MainWindow::choose_skin(const tessavo::Skin &skin)
{
    QString error;
    // After a failed write the skin has not changed, so only the warning.
    if (!tessavo::update_ui_color(skin.color, &error)) {
        QMessageBox::warning(this, tr("警告"), tr("更新配置文件失败: ") + error);
        return;
    }
    QMessageBox::information(this, tr("提示"), skin.message);
}

void MainWindow::install_compression_validators()
{
    ui->lineEdit->setValidator(new QIntValidator(0, 51, ui->lineEdit));
    ui->lineEdit->setMaxLength(2);

    const QRegularExpression digits(QStringLiteral("^\\d+$"));
    for (QLineEdit *field : {ui->lineEdit_1, ui->lineEdit_2}) {
        field->setValidator(new QRegularExpressionValidator(digits, field));
        field->setMaxLength(4);
    }
}

void MainWindow::connect_navigation()
{
    connect(ui->pushButton, &QPushButton::clicked, this, &MainWindow::show_home_page);
    connect(ui->pushButton_1, &QPushButton::clicked, this, &MainWindow::show_video_page);
    connect(ui->pushButton_2, &QPushButton::clicked, this, &MainWindow::show_audio_page);
    connect(ui->pushButton_3, &QPushButton::clicked, this, &MainWindow::show_image_page);
    connect(ui->pushButton_4, &QPushButton::clicked, this, &MainWindow::show_compress_page);

    connect(ui->pushButton_5, &QPushButton::clicked, this, &MainWindow::open_video_settings);
    connect(ui->pushButton_10, &QPushButton::clicked, this, &MainWindow::open_music_settings);
    connect(ui->pushButton_15, &QPushButton::clicked, this, &MainWindow::open_image_settings);
}

void MainWindow::show_home_page()
{
    ui->stackedWidget->setCurrentIndex(0);
}

void MainWindow::show_video_page()
{
    ui->stackedWidget->setCurrentIndex(1);
}

void MainWindow::show_audio_page()
{
    ui->stackedWidget->setCurrentIndex(2);
}

void MainWindow::show_image_page()
{
    ui->stackedWidget->setCurrentIndex(3);
}

void MainWindow::show_compress_page()
{
    ui->stackedWidget->setCurrentIndex(4);
}

// ---- File lists ------------------------------------------------------------

void MainWindow::setup_file_lists()
{
    const tessavo::ExtensionLists exts {allowed_exts_video, allowed_exts_audio, allowed_exts_image};
    tessavo::setup_table_widget(
        ui->tableWidget, ui->pushButton_6, ui->pushButton_7, ui->pushButton_8, exts);
    tessavo::setup_table_widget(
        ui->tableWidget_2, ui->pushButton_11, ui->pushButton_12, ui->pushButton_13, exts);
    tessavo::setup_table_widget(
        ui->tableWidget_3, ui->pushButton_16, ui->pushButton_17, ui->pushButton_18, exts);
    tessavo::setup_table_widget(
        ui->tableWidget_4, ui->pushButton_20, ui->pushButton_21, ui->pushButton_22, exts);
    // The form's "23" is already in place, so it is not remembered.
    tessavo::watch_crf_field(ui->lineEdit);

    tessavo::ConversionPageWidgets pages;
    pages.stack = ui->stackedWidget;
    pages.format_combos = {nullptr, ui->comboBox, ui->comboBox_2, ui->comboBox_3, ui->comboBox_4};
    pages.file_lists
        = {nullptr, ui->tableWidget, ui->tableWidget_2, ui->tableWidget_3, ui->tableWidget_4};
    pages.encoder = ui->comboBox_5;
    pages.crf = ui->lineEdit;
    pages.width = ui->lineEdit_1;
    pages.height = ui->lineEdit_2;
    conversion_runner = new tessavo::ConversionRunner(this, pages, this);
}

tessavo::OutputWindow *MainWindow::output_window() const
{
    return conversion_runner->output_window();
}

tessavo::OutputWorker *MainWindow::output_worker() const
{
    return conversion_runner->output_worker();
}

// ---- Settings dialogs ------------------------------------------------------

void MainWindow::open_video_settings()
{
    open_settings_dialog(video_window, video_ui, tessavo::settings::video_settings());
}

void MainWindow::open_music_settings()
{
    open_settings_dialog(music_window, music_ui, tessavo::settings::music_settings());
}

void MainWindow::open_image_settings()
{
    open_settings_dialog(image_window, image_ui, tessavo::settings::image_settings());
}

void MainWindow::open_settings_dialog(std::unique_ptr<QWidget> &window,
    std::unique_ptr<tessavo::settings::Ui_Form> &form, const tessavo::settings::SettingsKind &kind)
{
    // The previous dialog of this kind goes at once, unsaved, before the new
    // one reads the file.
    window.reset();
    form = std::make_unique<tessavo::settings::Ui_Form>(kind);
    window = std::make_unique<QWidget>();
    form->setupUi(window.get());
    tessavo::apply_ui_color(window.get());
    window->show();
}

// ---- Photo tool ------------------------------------------------------------

void MainWindow::open_koutu_window()
{
    // Parentless, so each photo tool is a window of its own that outlives
    // being replaced here: a closed one only hides and still finishes its jobs.
    koutu_window = new PhotoIDTool;
    koutu_window->show();
}

// ---- Conversion ------------------------------------------------------------

void MainWindow::execute_ffmpeg()
{
    conversion_runner->execute_ffmpeg();
}
