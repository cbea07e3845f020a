/*
 * Drives the real main window with mouse clicks to open its settings dialogs, then inspects those
 * dialogs from outside. Each test, and each data row, starts with a new window in its own scratch
 * working directory, where relative paths such as config/video_settings.ini resolve. The helpers
 * click through to a dialog and find it again among the application's top-level widgets by title.
 * State passes between dialog, files and conversion only through that directory, so a test writes
 * its config file before opening the dialog that should show it.
 */
#include "core/conversion/conversion_args.h"
#include "core/conversion/conversion_kind.h"
#include "gui/main/main_window.h"

#include "gui_test_main.h"
#include "message_boxes.h"
#include "test_files.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <memory>

using tessavo::MainWindow;

// The settings dialogs as the main window opens them: one of each kind at
// a time, painted in the current skin, their saved values used next.
class TestSettingsWindows : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void second_dialog_replaces_first_of_its_kind();
    void new_dialog_takes_current_skin_data();
    void new_dialog_takes_current_skin();
    void saved_values_reach_next_conversion();

private:
    // Clicks the page button, waits until the settings button is visible, then clicks that. A
    // failed check here leaves only this helper and not the calling test, so callers go on to
    // check how many dialogs exist.
    void open_from_page(const char *side_button, const char *settings_button);
    // Hidden windows count too, so a size of 1 also shows that no closed dialog of that title is
    // still alive. The dialogs share the object name "Form"; the title tells the kinds apart.
    static QList<QWidget *> dialogs_titled(const QString &title);
    // Editors sit in column 1 of the table. The result is null when the table is missing or the
    // cell holds no combo box.
    static QComboBox *combo_at(QWidget *dialog, int row);

    // Declared before the window so that it is destroyed after it: the window never outlives its
    // working directory.
    std::unique_ptr<ScratchWorkingDir> work;
    std::unique_ptr<MainWindow> main_window;
};

void TestSettingsWindows::init()
{
    work = std::make_unique<ScratchWorkingDir>();
    QVERIFY(work->entered());
    main_window = std::make_unique<MainWindow>();
    main_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(main_window.get()));
}

void TestSettingsWindows::cleanup()
{
    // Modal widgets go first, while the window that may have opened them still exists; the
    // directory goes last.
    close_leftover_modals();
    main_window.reset();
    work.reset();
}

void TestSettingsWindows::open_from_page(const char *side_button, const char *settings_button)
{
    auto *page = main_window->findChild<QPushButton *>(QString::fromLatin1(side_button));
    auto *opener = main_window->findChild<QPushButton *>(QString::fromLatin1(settings_button));
    QVERIFY(page && opener);
    QTest::mouseClick(page, Qt::LeftButton);
    QTRY_VERIFY(opener->isVisible());
    QTest::mouseClick(opener, Qt::LeftButton);
}

QList<QWidget *> TestSettingsWindows::dialogs_titled(const QString &title)
{
    QList<QWidget *> found;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (w->objectName() == u"Form" && w->windowTitle() == title)
            found << w;
    }
    return found;
}

QComboBox *TestSettingsWindows::combo_at(QWidget *dialog, int row)
{
    auto *table = dialog->findChild<QTableWidget *>(QStringLiteral("tableWidget"));
    return table ? qobject_cast<QComboBox *>(table->cellWidget(row, 1)) : nullptr;
}

void TestSettingsWindows::second_dialog_replaces_first_of_its_kind()
{
    // The main window already exists here, so a dialog showing 40 must have got the value after
    // start-up.
    write_file(QStringLiteral("config/video_settings.ini"), "crf=40\n");
    const QString video_title = QStringLiteral("视频高级配置");
    const QString audio_title = QStringLiteral("音频高级配置");

    open_from_page("pushButton_1", "pushButton_5");
    QCOMPARE(dialogs_titled(video_title).size(), 1);
    QPointer<QWidget> first = dialogs_titled(video_title).constFirst();
    QTRY_VERIFY(first->isVisible());
    QVERIFY(!first->parentWidget());
    QComboBox *crf = combo_at(first, 0);
    QVERIFY(crf);
    QCOMPARE(crf->currentText(), QStringLiteral("40"));
    // This edit is never saved. The second dialog must show 40 again and the file must still hold
    // crf=40, so replacing a dialog drops its pending changes.
    crf->setCurrentIndex(1);

    open_from_page("pushButton_2", "pushButton_10");
    QCOMPARE(dialogs_titled(audio_title).size(), 1);
    QPointer<QWidget> audio = dialogs_titled(audio_title).constFirst();
    QTRY_VERIFY(audio->isVisible());

    open_from_page("pushButton_1", "pushButton_5");
    // Checked without waiting: the old dialog must be destroyed by the time the click returns.
    // QPointer turns null then, where a plain pointer would dangle.
    QVERIFY(first.isNull());
    QCOMPARE(dialogs_titled(video_title).size(), 1);
    QWidget *second = dialogs_titled(video_title).constFirst();
    QTRY_VERIFY(second->isVisible());
    QCOMPARE(combo_at(second, 0)->currentText(), QStringLiteral("40"));
    QVERIFY(!audio.isNull());
    QVERIFY(audio->isVisible());

    QFile file(QStringLiteral("config/video_settings.ini"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("crf=40\n"));

    // A dialog already closed is replaced just the same.
    audio->close();
    open_from_page("pushButton_2", "pushButton_10");
    QVERIFY(audio.isNull());
    QCOMPARE(dialogs_titled(audio_title).size(), 1);
}

void TestSettingsWindows::new_dialog_takes_current_skin_data()
{
    QTest::addColumn<QString>("side_button");
    QTest::addColumn<QString>("settings_button");
    QTest::addColumn<QString>("title");

    QTest::newRow("video") << QStringLiteral("pushButton_1") << QStringLiteral("pushButton_5")
                           << QStringLiteral("视频高级配置");
    QTest::newRow("audio") << QStringLiteral("pushButton_2") << QStringLiteral("pushButton_10")
                           << QStringLiteral("音频高级配置");
    QTest::newRow("image") << QStringLiteral("pushButton_3") << QStringLiteral("pushButton_15")
                           << QStringLiteral("图片高级配置");
}

void TestSettingsWindows::new_dialog_takes_current_skin()
{
    QFETCH(QString, side_button);
    QFETCH(QString, settings_button);
    QFETCH(QString, title);
    const QString main_sheet = main_window->styleSheet();
    // Chosen after start-up: dialogs show it at once, the main window later.
    write_file(QStringLiteral("config/ui_color.ini"), "ui_color=212, 231, 246\n");

    // The temporary byte arrays live until the call returns, which is long enough because the
    // helper keeps neither pointer.
    open_from_page(side_button.toLatin1().constData(), settings_button.toLatin1().constData());
    QCOMPARE(dialogs_titled(title).size(), 1);
    QCOMPARE(dialogs_titled(title).constFirst()->styleSheet(),
        QStringLiteral("background-color: rgb(212, 231, 246);"));
    QCOMPARE(main_window->styleSheet(), main_sheet);
}

void TestSettingsWindows::saved_values_reach_next_conversion()
{
    open_from_page("pushButton_1", "pushButton_5");
    QCOMPARE(dialogs_titled(QStringLiteral("视频高级配置")).size(), 1);
    QWidget *dialog = dialogs_titled(QStringLiteral("视频高级配置")).constFirst();
    combo_at(dialog, 0)->setCurrentIndex(2); // crf 30
    auto *table = dialog->findChild<QTableWidget *>(QStringLiteral("tableWidget"));
    auto *width = qobject_cast<QLineEdit *>(table->cellWidget(4, 1));
    QVERIFY(width);
    // The x is refused as it is typed, so 64x0 leaves 640.
    QTest::keyClicks(width, QStringLiteral("64x0"));
    QCOMPARE(width->text(), QStringLiteral("640"));

    // Must exist before the click: a box run with exec() would hold up mouseClick until the
    // recorder's timer dismisses it.
    BoxRecorder boxes;
    QTest::mouseClick(
        dialog->findChild<QPushButton *>(QStringLiteral("pushButton_2")), Qt::LeftButton);
    QTRY_COMPARE(boxes.boxes.size(), 1);
    const ShownBox box = boxes.boxes.constFirst();
    QCOMPARE(box.title, QStringLiteral("成功"));

    // Nothing from the dialog is passed in, so crf 30 and width 640 can only arrive through what
    // was saved.
    const tessavo::ConversionArgs args
        = tessavo::build_conversion_args(tessavo::video_kind(), QStringLiteral("MP4"), {});
    QVERIFY(args.ok());
    const QString line = args.words.join(u' ');
    QVERIFY2(line.contains(QStringLiteral("-crf 30")), qPrintable(line));
    // The colon ends the number, so a width such as 6400 would not match.
    QVERIFY2(line.contains(QStringLiteral("scale=640:")), qPrintable(line));
}

TESSAVO_GUI_TEST_MAIN(TestSettingsWindows)

#include "tst_settings_windows.moc"
