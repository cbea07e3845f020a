#include "gui/main/main_window.h"

#include "ui_home_ui.h"

#include "core/app/folder_temporary.h"
#include "core/app/skins.h"
#include "core/conversion/conversion_kind.h"
#include "core/conversion/file_routing.h"
#include "core/conversion/output_paths.h"
#include "core/settings/settings_file.h"
#include "gui/common/skin_color.h"
#include "gui/conversion/conversion_runner.h"
#include "gui/conversion/crf_field.h"
#include "gui/conversion/file_list.h"
#include "gui/conversion/target_size_controls.h"
#include "gui/icons/icon_resources.h"
#include "gui/photo/photo_id_tool.h"
#include "gui/settings/settings_dialog.h"
#include "photo/enhance/enhance_engine.h"

#include <QAction>
#include <QIntValidator>
#include <QMessageBox>
#include <QRegularExpressionValidator>
#include <QStatusBar>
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

namespace tessavo {

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
    , ui(std::make_unique<Ui_MainWindow>())
{
    init_icon_resources();
    ui->setupUi(this);
    show_version(ui->textEdit);
    show_enhance_engine(ui->textEdit);

    prepare_config();
    // What a killed run of the program left in the output folders goes now.
    for (const ConversionKind *kind : conversion_kinds())
        remove_stale_temporaries(output_directory(*kind));
    apply_ui_color(this);
    connect_skin_actions();
    install_compression_validators();
    connect_navigation();
    setup_conversion_pages();
    connect(ui->pushButton_24, &QPushButton::clicked, this, &MainWindow::open_koutu_window);

    show_home_page();
}

MainWindow::~MainWindow() = default;

void MainWindow::prepare_config()
{
    QString error;
    if (ensure_skin_file(&error))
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
    for (const Skin &skin : skins()) {
        auto *action = findChild<QAction *>(skin.action);
        Q_ASSERT(action);
        connect(action, &QAction::triggered, this, [this, skin] { choose_skin(skin); });
    }
}

void MainWindow::choose_skin(const Skin &skin)
{
    QString error;
    // After a failed write the skin has not changed, so only the warning.
    if (!update_ui_color(skin.color, &error)) {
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
    // The conversion pages' side-bar buttons are wired with their pages.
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

// ---- Conversion pages ------------------------------------------------------

void MainWindow::setup_conversion_pages()
{
    // One line per conversion page: its kind and its widgets on the form.
    add_conversion_page(video_kind(),
        {ui->pushButton_1, ui->page_1, ui->comboBox, ui->tableWidget, ui->pushButton_6,
            ui->pushButton_7, ui->pushButton_8, ui->pushButton_9, ui->pushButton_5});
    add_conversion_page(audio_kind(),
        {ui->pushButton_2, ui->page_2, ui->comboBox_2, ui->tableWidget_2, ui->pushButton_11,
            ui->pushButton_12, ui->pushButton_13, ui->pushButton_14, ui->pushButton_10});
    add_conversion_page(image_kind(),
        {ui->pushButton_3, ui->page_3, ui->comboBox_3, ui->tableWidget_3, ui->pushButton_16,
            ui->pushButton_17, ui->pushButton_18, ui->pushButton_19, ui->pushButton_15});
    add_conversion_page(compression_kind(),
        {ui->pushButton_4, ui->page_4, ui->comboBox_4, ui->tableWidget_4, ui->pushButton_20,
            ui->pushButton_21, ui->pushButton_22, ui->pushButton_23, nullptr});

    // The form's "23" is already in place, so it is not remembered.
    watch_crf_field(ui->lineEdit);
    watch_target_size_controls({ui->comboBox_6, ui->lineEdit, ui->lineEdit_3, ui->label_10});
    const CompressionWidgets compression {ui->comboBox_5, ui->lineEdit, ui->lineEdit_1,
        ui->lineEdit_2, ui->comboBox_6, ui->lineEdit_3};
    conversion_runner = new ConversionRunner(
        this, [this] { return current_conversion_page(); }, compression, this);
    connect(conversion_runner, &ConversionRunner::batch_status, this, [this](const QString &text) {
        if (text.isEmpty())
            statusBar()->clearMessage();
        else
            statusBar()->showMessage(text);
    });
}

void MainWindow::add_conversion_page(const ConversionKind &kind, const PageWidgets &widgets)
{
    connect(widgets.side_button, &QPushButton::clicked, this,
        [this, page = widgets.page] { ui->stackedWidget->setCurrentWidget(page); });
    setup_table_widget(widgets.files, widgets.add, widgets.remove, widgets.clear, kind);
    connect(widgets.execute, &QPushButton::clicked, this, &MainWindow::execute_ffmpeg);
    if (widgets.settings) {
        connect(widgets.settings, &QPushButton::clicked, this,
            [this, &kind] { open_settings_dialog(kind); });
    }
    conversion_pages[widgets.page] = {&kind, widgets.format, widgets.files};
}

const ConversionPage *MainWindow::current_conversion_page() const
{
    const auto page = conversion_pages.find(ui->stackedWidget->currentWidget());
    return page == conversion_pages.end() ? nullptr : &page->second;
}

OutputWindow *MainWindow::output_window() const
{
    return conversion_runner->output_window();
}

OutputWorker *MainWindow::output_worker() const
{
    return conversion_runner->output_worker();
}

// ---- Settings dialogs ------------------------------------------------------

void MainWindow::open_video_settings()
{
    open_settings_dialog(video_kind());
}

void MainWindow::open_music_settings()
{
    open_settings_dialog(audio_kind());
}

void MainWindow::open_image_settings()
{
    open_settings_dialog(image_kind());
}

void MainWindow::open_settings_dialog(const ConversionKind &kind)
{
    SettingsWindow &dialog = settings_windows[&kind];
    // The previous dialog of this kind goes at once, unsaved, before the new
    // one reads the file.
    dialog.window.reset();
    dialog.ui = std::make_unique<settings::SettingsDialog>(kind);
    dialog.window = std::make_unique<QWidget>();
    dialog.ui->setupUi(dialog.window.get());
    apply_ui_color(dialog.window.get());
    dialog.window->show();
}

// ---- Photo tool ------------------------------------------------------------

void MainWindow::open_koutu_window()
{
    // Parentless, so each photo tool is a window of its own that outlives
    // being replaced here: a closed one only hides and still finishes its jobs.
    koutu_window = new PhotoIDTool;
    koutu_window->show();
}

// ---- Files from the command line -------------------------------------------

void MainWindow::open_files(const FileRouting &routing)
{
    QWidget *first_page = nullptr;
    QStringList images;
    for (const RoutedFile &file : routing.files) {
        if (!file.kind) {
            images.append(file.path);
            continue;
        }
        for (int index = 0; index < ui->stackedWidget->count(); ++index) {
            QWidget *page = ui->stackedWidget->widget(index);
            const auto found = conversion_pages.find(page);
            if (found == conversion_pages.end() || found->second.kind != file.kind)
                continue;
            append_new_files(found->second.files, {file.path});
            if (!first_page)
                first_page = page;
            break;
        }
    }
    if (first_page)
        ui->stackedWidget->setCurrentWidget(first_page);
    // To the front, then the photo tools over it.
    if (!routing.files.isEmpty()) {
        showNormal();
        raise();
        activateWindow();
    }
    for (const QString &image : images) {
        open_koutu_window();
        koutu_window->open_image_file(image);
    }
    if (!routing.problems.isEmpty()) {
        QMessageBox::warning(this, tr("警告"),
            tr("以下文件没有打开：\n") + routing.problems.join(QLatin1Char('\n')));
    }
}

// ---- Conversion ------------------------------------------------------------

void MainWindow::execute_ffmpeg()
{
    conversion_runner->execute_ffmpeg();
}

} // namespace tessavo
