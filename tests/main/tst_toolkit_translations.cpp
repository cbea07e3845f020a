/*
 * Checks Qt's own button and dialog texts before and after the Chinese translations are installed.
 * The tests depend on their order: the first needs an untranslated application, the second
 * installs the translations, and the later ones rely on them staying in place for the rest of the
 * run. Qt Test runs the slots in the order they are declared, so moving a declaration changes what
 * is tested. The last test starts the main window to see that its texts are unaffected.
 */
#include "core/app/toolkit_translations.h"
#include "gui/main/main_window.h"
#include "ui_home_ui.h"

#include "gui_test_main.h"
#include "message_boxes.h"
#include "test_files.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextEdit>

using tessavo::MainWindow;

using namespace Qt::Literals::StringLiterals;

// Qt's own texts (standard buttons, the file dialog) in Chinese once the
// toolkit's translations are installed, and the program's own texts as they
// were. Runs with no platform theme, so the file dialog is Qt's own.
class TestToolkitTranslations : public QObject
{
    Q_OBJECT

private slots:
    void missing_file_is_not_an_error();
    void installs_from_qt_translations();
    void message_box_buttons_data();
    void message_box_buttons();
    void file_dialog_reads_chinese();
    void program_texts_stay();
    void cleanup() { close_leftover_modals(); }
};

// Runs first, before any translator is installed.
void TestToolkitTranslations::missing_file_is_not_an_error()
{
    QTemporaryDir empty;
    QVERIFY(empty.isValid());
    // An empty folder holds no translation file, so the call reports false and the button below
    // must keep its English text.
    QVERIFY(!tessavo::install_toolkit_translations(*QCoreApplication::instance(), empty.path()));
    QMessageBox box(QMessageBox::Information, u"提示"_s, u"x"_s, QMessageBox::Ok);
    QCOMPARE(box.button(QMessageBox::Ok)->text().remove(u'&'), u"OK"_s);
}

void TestToolkitTranslations::installs_from_qt_translations()
{
    // Checked on its own so that a missing package is reported as such and not as a failed
    // installation.
    QVERIFY2(QFile::exists(tessavo::toolkit_translations_dir() + u"/qtbase_zh_CN.qm"_s),
        "qt6-translations-l10n is not installed");
    // Applies to the whole application, so from here on new boxes and dialogs are built with the
    // translated texts.
    QVERIFY(tessavo::install_toolkit_translations(*QCoreApplication::instance()));
}

void TestToolkitTranslations::message_box_buttons_data()
{
    QTest::addColumn<QMessageBox::StandardButton>("button");
    QTest::addColumn<QString>("text");
    QTest::newRow("OK") << QMessageBox::Ok << u"确定"_s;
    QTest::newRow("Cancel") << QMessageBox::Cancel << u"取消"_s;
    QTest::newRow("Yes") << QMessageBox::Yes << u"是"_s;
    QTest::newRow("No") << QMessageBox::No << u"否"_s;
}

void TestToolkitTranslations::message_box_buttons()
{
    QFETCH(QMessageBox::StandardButton, button);
    QFETCH(QString, text);
    QMessageBox box(QMessageBox::Warning, u"警告"_s, u"x"_s, button);
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    // Mnemonics such as "(&Y)" are not part of what the user reads.
    QString shown = box.button(button)->text();
    // A text such as "是(&Y)" becomes "是(Y)" and then "是". The "&" has to go first, or the pattern
    // for one capital letter in brackets wouldn't match.
    shown.remove(u'&').remove(QRegularExpression(u"\\([A-Z]\\)"_s));
    QCOMPARE(shown, text);
}

void TestToolkitTranslations::file_dialog_reads_chinese()
{
    QFileDialog dialog;
    // The dialog opens files by default, which is why an Open button is expected further down.
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setNameFilters({u"所有文件 (*)"_s});
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // The named label belongs to Qt's widget dialog, so finding it shows that the texts below come
    // from Qt and not from the desktop.
    QVERIFY2(!dialog.testOption(QFileDialog::DontUseNativeDialog)
            && dialog.findChild<QLabel *>(u"fileNameLabel"_s),
        "not Qt's own dialog");

    // A missing label gives an empty string, so the check fails with a message instead of using a
    // null pointer.
    const auto label = [&](const char *name) {
        auto *widget = dialog.findChild<QLabel *>(QString::fromLatin1(name));
        return widget ? widget->text() : QString();
    };
    QVERIFY2(label("fileNameLabel").contains(u"文件名"_s), qPrintable(label("fileNameLabel")));
    QVERIFY2(label("fileTypeLabel").contains(u"文件类型"_s), qPrintable(label("fileTypeLabel")));
    auto *buttons = dialog.findChild<QDialogButtonBox *>(u"buttonBox"_s);
    QVERIFY(buttons);
    QVERIFY2(buttons->button(QDialogButtonBox::Open)->text().contains(u"打开"_s),
        qPrintable(buttons->button(QDialogButtonBox::Open)->text()));
    QVERIFY(buttons->button(QDialogButtonBox::Cancel)->text().contains(u"取消"_s));
}

void TestToolkitTranslations::program_texts_stay()
{
    // The main window writes its config folder into the working directory. Declared before the
    // window, so it is destroyed after it.
    ScratchWorkingDir work;
    QVERIFY(work.entered());
    MainWindow window;
    Ui_MainWindow *ui = window.form();
    // These texts are Chinese in the form itself, and an installed translator must not change
    // them.
    QCOMPARE(ui->pushButton->text(), u"首页"_s);
    QCOMPARE(ui->pushButton_9->text(), u"执行"_s);
    QCOMPARE(ui->pushButton_6->text(), u"选择文件"_s);
    QCOMPARE(ui->menu->title(), u"皮肤"_s);
}

TESSAVO_GUI_TEST_MAIN(TestToolkitTranslations)
#include "tst_toolkit_translations.moc"
