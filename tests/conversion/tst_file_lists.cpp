/*
 * Drives a real main window with simulated clicks, keys, drops and dialog answers, then checks
 * what ends up in the page tables and the CRF field. init() builds a fresh scratch directory and
 * window for each test and each data row, so no rows or field values carry over, and cleanup()
 * takes them down in the opposite order. Tests that need a file dialog go through
 * with_file_dialog(), which answers it while the click that opened it is still blocked. Data rows
 * name widgets by object name, so one test body can serve several pages.
 */
#include "core/conversion/conversion_kind.h"
#include "gui/conversion/file_list.h"
#include "gui/main/main_window.h"
#include "ui_home_ui.h"

#include "gui_test_main.h"
#include "message_boxes.h"
#include "test_files.h"

#include <QClipboard>
#include <QFileDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QMimeData>
#include <QTableWidget>

#include <functional>
#include <memory>

using tessavo::MainWindow;

using namespace Qt::Literals::StringLiterals;

// The four pages' file lists on the real main window: the add dialog, drops
// from the file manager, removing and clearing, and the CRF field.
class TestFileLists : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void add_button_offers_its_extensions_data();
    void add_button_offers_its_extensions();
    void dialog_adds_only_texts_not_listed();
    void remove_and_clear();
    void lists_show_whole_at_page_edge_data();
    void lists_show_whole_at_page_edge();
    void drop_adds_files_of_the_page_kind();
    void crf_field_memory_data();
    void crf_field_memory();
    void nothing_to_convert_warns();

private:
    // Runs answer on the next file dialog that opens while action runs.
    void with_file_dialog(
        const std::function<void()> &action, const std::function<void(QFileDialog *)> &answer);
    QString make_file(const QString &name);

    // Declared before main_window, so that even without cleanup() the window is destroyed first.
    std::unique_ptr<ScratchWorkingDir> work;
    std::unique_ptr<MainWindow> main_window;
    // Taken anew from each window in init() and not deleted here; it may be used only while that
    // window lives.
    Ui_MainWindow *ui = nullptr;
};

void TestFileLists::init()
{
    work = std::make_unique<ScratchWorkingDir>();
    QVERIFY(work->entered());
    main_window = std::make_unique<MainWindow>();
    main_window->show();
    // Simulated clicks and keyboard focus need a window that is really on screen.
    QVERIFY(QTest::qWaitForWindowExposed(main_window.get()));
    ui = main_window->form();
}

void TestFileLists::cleanup()
{
    // Goes first, because a dialog still open after a failed test can be a child of the window
    // destroyed next.
    close_leftover_modals();
    main_window.reset();
    work.reset();
}

// The action is expected to block in the dialog's own event loop. The timer keeps firing inside
// that loop every 20 ms, and the first tick that finds a visible modal QFileDialog passes it to
// answer. The answer has to close the dialog, or action() does not return. Modal widgets of
// another type are ignored.
void TestFileLists::with_file_dialog(
    const std::function<void()> &action, const std::function<void(QFileDialog *)> &answer)
{
    QTimer poll;
    bool answered = false;
    connect(&poll, &QTimer::timeout, this, [&] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible() || answered)
            return;
        // Set before answer() runs, so a later tick that still sees the dialog cannot answer it
        // twice.
        answered = true;
        answer(dialog);
    });
    // Has to start before action(), which does not return until the dialog is closed.
    poll.start(20);
    action();
    // A failure here returns from this helper only; the calling test carries on with its own
    // checks.
    QVERIFY2(answered, "no file dialog opened");
}

// The content is a dummy, which is enough because these tests list files and never convert them.
// The returned full path is what the table rows are compared with.
QString TestFileLists::make_file(const QString &name)
{
    QString path = work->file_path(name);
    write_file(path, "x");
    return path;
}

void TestFileLists::add_button_offers_its_extensions_data()
{
    QTest::addColumn<QString>("side_button");
    QTest::addColumn<QString>("add_button");
    QTest::addColumn<QStringList>("extensions");
    // Written out by hand because the test builds its expected filter from the same extension
    // list, and so would not notice an entry gained or lost.
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("label");

    QTest::newRow("video page") << u"pushButton_1"_s << u"pushButton_6"_s
                                << tessavo::video_kind().extensions << 37 << u"视频"_s;
    QTest::newRow("audio page") << u"pushButton_2"_s << u"pushButton_11"_s
                                << tessavo::audio_kind().extensions << 37 << u"音频"_s;
    QTest::newRow("image page") << u"pushButton_3"_s << u"pushButton_16"_s
                                << tessavo::image_kind().extensions << 30 << u"图片"_s;
    QTest::newRow("compression page uses the video list")
        << u"pushButton_4"_s << u"pushButton_20"_s << tessavo::video_kind().extensions << 37
        << u"视频"_s;
}

void TestFileLists::add_button_offers_its_extensions()
{
    QFETCH(QString, side_button);
    QFETCH(QString, add_button);
    QFETCH(QStringList, extensions);
    QFETCH(int, count);
    QFETCH(QString, label);

    QCOMPARE(extensions.size(), count);
    QStringList patterns;
    for (const QString &ext : extensions) {
        // Extensions have to be stored in lower case; the drop test below shows that upper-case
        // file names still match.
        QCOMPARE(ext, ext.toLower());
        patterns << u"*."_s + ext;
    }
    // Brings up the page first, so that its add button is visible and can take the click.
    QTest::mouseClick(main_window->findChild<QPushButton *>(side_button), Qt::LeftButton);

    // The callback only copies values out, and the comparisons wait until the dialog is closed. A
    // check that failed inside the callback would return before reject() and leave the click
    // blocked.
    QStringList filters;
    QString selected;
    // Starts at a mode other than the expected one, so the comparison cannot pass unless the
    // dialog was read.
    QFileDialog::FileMode mode = QFileDialog::AnyFile;
    QWidget *parent = nullptr;
    with_file_dialog(
        [&] {
            QTest::mouseClick(main_window->findChild<QPushButton *>(add_button), Qt::LeftButton);
        },
        [&](QFileDialog *dialog) {
            filters = dialog->nameFilters();
            selected = dialog->selectedNameFilter();
            mode = dialog->fileMode();
            parent = dialog->parentWidget();
            dialog->reject();
        });
    // With the label 视频 and two extensions x and y, the first filter would read "支持的视频文件 (*.x
    // *.y)". The order of the patterns counts, as the whole string is compared.
    QCOMPARE(filters,
        QStringList(
            {u"支持的"_s + label + u"文件 ("_s + patterns.join(u' ') + u')', u"所有文件 (*)"_s}));
    QCOMPARE(selected, filters.value(0));
    QCOMPARE(mode, QFileDialog::ExistingFiles);
    QCOMPARE(parent, main_window.get());
}

// Three rounds on the video page. The first adds a and b; the second offers b again with c and the
// link, so only the last two join; the third is cancelled and adds nothing. That leaves four rows
// in the order they were picked.
void TestFileLists::dialog_adds_only_texts_not_listed()
{
    const QString a = make_file(u"a.mp4"_s);
    const QString b = make_file(u"b.mp4"_s);
    const QString c = make_file(u"c.mp4"_s);
    QVERIFY(QFile::link(a, work->file_path(u"link.mp4"_s)));
    QTest::mouseClick(ui->pushButton_1, Qt::LeftButton);

    const auto pick = [this](const QString &names) {
        with_file_dialog([this] { QTest::mouseClick(ui->pushButton_6, Qt::LeftButton); },
            [this, names](QFileDialog *dialog) {
                // The names typed below are bare, so the dialog must stand in the scratch
                // directory to resolve them.
                dialog->setDirectory(work->path());
                // This is the object name inside Qt's own dialog; a native dialog has no such
                // child.
                auto *name_edit = dialog->findChild<QLineEdit *>(u"fileNameEdit"_s);
                QVERIFY(name_edit);
                // Several files are entered as quoted names with spaces between them, the form
                // QFileDialog itself uses.
                name_edit->setText(names);
                QTest::keyClick(name_edit, Qt::Key_Return);
            });
    };
    pick(u"\"a.mp4\" \"b.mp4\""_s);
    pick(u"\"b.mp4\" \"c.mp4\" \"link.mp4\""_s);
    with_file_dialog([this] { QTest::mouseClick(ui->pushButton_6, Qt::LeftButton); },
        [](QFileDialog *dialog) { dialog->reject(); });

    QStringList rows;
    for (int row = 0; row < ui->tableWidget->rowCount(); ++row)
        rows << ui->tableWidget->item(row, 0)->text();
    // The link is the same file under another text, so it is listed.
    QCOMPARE(rows, QStringList({a, b, c, work->file_path(u"link.mp4"_s)}));
}

void TestFileLists::remove_and_clear()
{
    QTableWidget *table = ui->tableWidget_3;
    QCOMPARE(table->columnCount(), 1);
    QCOMPARE(table->horizontalHeaderItem(0)->text(), u"文件详细信息"_s);
    QCOMPARE(table->horizontalHeader()->sectionResizeMode(0), QHeaderView::Stretch);
    QCOMPARE(table->editTriggers(), QAbstractItemView::NoEditTriggers);

    QTest::mouseClick(ui->pushButton_3, Qt::LeftButton);
    // Rows go straight into the table, so removal is tested apart from adding, and the files need
    // not exist.
    for (const char *name : {"p0.png", "p1.png", "p2.png", "p3.png"}) {
        const int row = table->rowCount();
        table->insertRow(row);
        table->setItem(row, 0, new QTableWidgetItem(QString::fromLatin1(name)));
    }
    // Without this a leftover selection could make the next click remove a row.
    table->clearSelection();
    QTest::mouseClick(ui->pushButton_17, Qt::LeftButton); // "移除" with nothing selected
    QCOMPARE(table->rowCount(), 4);

    QWidget *viewport = table->viewport();
    // Rows 1 and 3 are picked with a gap between them on purpose. If row 1 were removed first and
    // the old index 3 used next, p3 would by then be at index 2 and would stay. Only p0 and p2 may
    // be left.
    QTest::mouseClick(
        viewport, Qt::LeftButton, {}, table->visualItemRect(table->item(1, 0)).center());
    QTest::mouseClick(viewport, Qt::LeftButton, Qt::ControlModifier,
        table->visualItemRect(table->item(3, 0)).center());
    QCOMPARE(table->selectionModel()->selectedRows().size(), 2);
    QTest::mouseClick(ui->pushButton_17, Qt::LeftButton);
    QCOMPARE(table->rowCount(), 2);
    QCOMPARE(table->item(0, 0)->text(), u"p0.png"_s);
    QCOMPARE(table->item(1, 0)->text(), u"p2.png"_s);

    QTest::mouseClick(ui->pushButton_18, Qt::LeftButton); // "移除全部"
    QCOMPARE(table->rowCount(), 0);
}

void TestFileLists::lists_show_whole_at_page_edge_data()
{
    QTest::addColumn<QString>("side_button");
    QTest::addColumn<QString>("list");
    QTest::addColumn<QRect>("geometry");

    // Each x is -5; the test turns it into the width of the strip it examines.
    QTest::newRow("video") << u"pushButton_1"_s << u"tableWidget"_s << QRect(-5, 61, 651, 421);
    QTest::newRow("audio") << u"pushButton_2"_s << u"tableWidget_2"_s << QRect(-5, 61, 651, 421);
    QTest::newRow("image") << u"pushButton_3"_s << u"tableWidget_3"_s << QRect(-5, 61, 651, 421);
    QTest::newRow("compression") << u"pushButton_4"_s << u"tableWidget_4"_s
                                 << QRect(-5, 61, 471, 481);
}

// The lists start 5 px left of their page, so what is drawn in their first
// 5 px is off the page: no part of a row number or a path may be there.
// Compared against the same list with every label blanked.
void TestFileLists::lists_show_whole_at_page_edge()
{
    QFETCH(QString, side_button);
    QFETCH(QString, list);
    QFETCH(QRect, geometry);

    QTest::mouseClick(main_window->findChild<QPushButton *>(side_button), Qt::LeftButton);
    auto *table = main_window->findChild<QTableWidget *>(list);
    QVERIFY(table);
    // Checked first, because the strip below is computed from the expected geometry and not from
    // the table.
    QCOMPARE(table->geometry(), geometry);
    QStringList paths;
    for (int i = 0; i < 12; ++i) // two-digit numbers too
        paths << u"/%1/clip.mp4"_s.arg(i);
    tessavo::append_new_files(table, paths);
    // With no current cell, no row is drawn differently for being current in either picture.
    table->setCurrentItem(nullptr);
    QVERIFY(table->verticalHeader()->isVisible());

    // An x of -5 gives a strip 5 px wide at the table's left edge, over its full height.
    const QRect off_page(0, 0, -geometry.x(), table->height());
    const QImage shown = table->grab(off_page).toImage();
    // Blank labels would narrow the number column; hold it as it was.
    QHeaderView *numbers = table->verticalHeader();
    const QRect numbers_at = numbers->geometry();
    numbers->setFixedWidth(numbers->width());
    for (int row = 0; row < table->rowCount(); ++row) {
        table->item(row, 0)->setText(QString());
        table->setVerticalHeaderItem(row, new QTableWidgetItem(QString()));
    }
    // Lays the table out at once, so the check and the picture below see the blanked labels.
    table->doItemsLayout();
    // If the number column had moved, the two pictures could differ for a reason other than text.
    QCOMPARE(numbers->geometry(), numbers_at);
    const QImage blank = table->grab(off_page).toImage();
    // Also rules out two empty pictures, which would compare equal and prove nothing.
    QCOMPARE(shown.size(), QSize(5, table->height()));
    QVERIFY2(shown == blank, "text drawn in the part of the list that is off the page");
}

void TestFileLists::drop_adds_files_of_the_page_kind()
{
    const QString listed = make_file(u"a.mp3"_s);
    const QString upper = make_file(u"B.FLAC"_s);
    const QString video = make_file(u"c.mp4"_s);
    // A folder with an audio extension shows that the name alone does not get an entry listed.
    QVERIFY(QDir(work->path()).mkdir(u"folder.mp3"_s));
    QTableWidget *table = ui->tableWidget_2;
    QTest::mouseClick(ui->pushButton_2, Qt::LeftButton);
    QWidget *viewport = table->viewport();
    QVERIFY(viewport->acceptDrops());

    // Acts like a real drag: the drop is sent only if the enter event was accepted. Both events
    // point to the same mime object, which therefore has to outlive them.
    const auto drop = [viewport](const QList<QUrl> &urls, bool *entered) {
        QMimeData mime;
        mime.setUrls(urls);
        const QPoint at = viewport->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, {});
        QApplication::sendEvent(viewport, &enter);
        *entered = enter.isAccepted();
        if (!*entered)
            return;
        QDropEvent dropped(at, Qt::CopyAction, &mime, Qt::LeftButton, {});
        QApplication::sendEvent(viewport, &dropped);
    };

    bool entered = true;
    drop({QUrl::fromLocalFile(video)}, &entered);
    QVERIFY2(!entered, "a video file is refused on the audio page");
    drop({QUrl::fromLocalFile(listed)}, &entered);
    QVERIFY(entered);
    // One usable file is enough for the drag to be let in, and the drop then sorts the entries.
    // The listed file, the video, the folder and the web address are skipped, so B.FLAC is the
    // only new row.
    drop({QUrl::fromLocalFile(listed), QUrl::fromLocalFile(video), QUrl::fromLocalFile(upper),
             QUrl::fromLocalFile(work->file_path(u"folder.mp3"_s)),
             QUrl(u"https://example.com/d.mp3"_s)},
        &entered);
    QVERIFY(entered);

    QCOMPARE(table->rowCount(), 2);
    QCOMPARE(table->item(0, 0)->text(), listed);
    QCOMPARE(table->item(1, 0)->text(), upper);
    QCOMPARE(ui->tableWidget->rowCount(), 0);
}

void TestFileLists::crf_field_memory_data()
{
    QTest::addColumn<QStringList>("steps"); // "type X", "paste X" or "empty"
    QTest::addColumn<QString>("text");

    QTest::newRow("52 pasted over a typed 45 puts 45 back")
        << QStringList {u"type 45"_s, u"paste 52"_s} << u"45"_s;
    // Nothing was typed here, so there is no value to put back: the initial 23 does not count as
    // one, unlike the typed 45 above.
    QTest::newRow("99 pasted over the initial 23 clears the field")
        << QStringList {u"paste 99"_s} << QString();
    QTest::newRow("emptied, then 7 typed") << QStringList {u"empty"_s, u"type 7"_s} << u"7"_s;
    QTest::newRow("typing 2 after 5 would make 52")
        << QStringList {u"type 5"_s, u"append 2"_s} << u"5"_s;
    QTest::newRow("a lone plus puts the last value back")
        << QStringList {u"type 30"_s, u"type +"_s} << u"30"_s;
    // Same ending as for 99 above: after the field is emptied, 30 is no longer there to return to.
    QTest::newRow("emptying forgets the last value")
        << QStringList {u"type 30"_s, u"empty"_s, u"paste 60"_s} << QString();
    QTest::newRow("letters are refused") << QStringList {u"type 12"_s, u"append a"_s} << u"12"_s;
}

void TestFileLists::crf_field_memory()
{
    QFETCH(QStringList, steps);
    QFETCH(QString, text);
    QLineEdit *crf = ui->lineEdit;
    QTest::mouseClick(ui->pushButton_4, Qt::LeftButton);
    QCOMPARE(crf->text(), u"23"_s);
    crf->setFocus();
    for (const QString &step : steps) {
        // Takes all that follows the first space: "type 45" gives "45", and "empty" gives an empty
        // string.
        const QString value = step.section(u' ', 1);
        if (step.startsWith(u"type")) {
            // Selecting first makes the typed keys replace the old text. They arrive one at a
            // time, so 45 passes through 4.
            crf->selectAll();
            QTest::keyClicks(crf, value);
        } else if (step.startsWith(u"append")) {
            // Moves the cursor to the end without selecting, so 2 after 5 tries to make 52 instead
            // of replacing the 5.
            crf->end(false);
            QTest::keyClicks(crf, value);
        } else if (step.startsWith(u"paste")) {
            // A paste reaches the field as one change, with no shorter value before it as there is
            // when typing.
            QApplication::clipboard()->setText(value);
            crf->selectAll();
            crf->paste();
        } else {
            // Any step with another first word lands here, so a misspelled step would empty the
            // field.
            crf->selectAll();
            QTest::keyClick(crf, Qt::Key_Backspace);
        }
    }
    QCOMPARE(crf->text(), text);
}

// Two attempts, a direct call on the first page and a button click on the audio page with its
// empty list, must each bring one warning. No output worker may exist afterwards, which shows that
// no run was started.
void TestFileLists::nothing_to_convert_warns()
{
    // Has to exist before the first attempt, so that it sees both boxes.
    BoxRecorder boxes;
    // Page 0 has neither a format nor a list.
    main_window->execute_ffmpeg();
    QTest::mouseClick(ui->pushButton_2, Qt::LeftButton);
    QTest::mouseClick(ui->pushButton_14, Qt::LeftButton);
    QTRY_COMPARE(boxes.boxes.size(), 2);
    for (const ShownBox &box : boxes.boxes) {
        QCOMPARE(box.title, u"警告"_s);
        QCOMPARE(box.text, u"请选择输出格式并添加输入文件！"_s);
    }
    QVERIFY(!main_window->output_worker());
}

TESSAVO_GUI_TEST_MAIN(TestFileLists)

#include "tst_file_lists.moc"
