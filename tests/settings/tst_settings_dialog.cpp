/*
 * Runs the video, audio and image settings dialogs against real files: a test writes a settings
 * file, opens the dialog, clicks its buttons and compares the rows, the message box and the bytes
 * left on disk. Qt Test calls init() and cleanup() around each data row, so no row sees another's
 * config directory. The file has to be in place before open_dialog(), because the rows are
 * expected to hold its values once that returns. The last three tests also put the same file
 * before the photo tool's own readers, to hold both sides to one meaning of a value.
 */
#include "gui/settings/settings_dialog.h"

#include "photo/enhance/enhance_engine.h"

#include "gui_test_main.h"
#include "message_boxes.h"
#include "test_files.h"
#include "tmpfs_mount.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTableWidget>
#include <QTest>

#include <memory>

using tessavo::ConversionKind;
using tessavo::settings::SettingsDialog;

namespace {

// Matches "music" and "image" exactly; other words, not just "video", give the video kind. The
// audio kind goes by "music" in the data rows even where the row itself is named "audio".
const ConversionKind &kind_named(const QString &name)
{
    if (name == u"music")
        return tessavo::audio_kind();
    if (name == u"image")
        return tessavo::image_kind();
    return tessavo::video_kind();
}

// Empty parts are dropped, so "a\n\nb" gives two entries and an unset row cannot be written this
// way. Lists that need an empty entry add it as QString() or {}.
QStringList lines(const char *text)
{
    return QString::fromUtf8(text).split(u'\n', Qt::SkipEmptyParts);
}

} // namespace

// The settings dialogs as the user meets them: built on a real top-level
// widget, driven by clicks, with their files in a temporary working directory.
class TestSettingsDialog : public QObject
{
    Q_OBJECT

private slots:
    // Not tests themselves: Qt Test calls init() before and cleanup() after each data row, even
    // when the row fails.
    void init();
    void cleanup();

    // Qt Test pairs a slot with the one of the same name ending in _data and runs it once for each
    // row added there. Renaming one of the two breaks the pair, and QFETCH then finds no data.
    void layout_data();
    void layout();
    void opens_with_file_values_data();
    void opens_with_file_values();
    void save_writes_rows_after_file_keys_data();
    void save_writes_rows_after_file_keys();
    void defaults_then_cancel_leaves_file();
    void defaults_then_save_empties_every_row_data();
    void defaults_then_save_empties_every_row();
    void edited_caption_is_saved_key_data();
    void edited_caption_is_saved_key();
    void failed_save_keeps_file_and_dialog_data();
    void failed_save_keeps_file_and_dialog();
    void engine_setting_read_alike_data();
    void engine_setting_read_alike();
    void model_setting_read_alike_data();
    void model_setting_read_alike();
    void scale_setting_read_alike_data();
    void scale_setting_read_alike();

private:
    // The form is declared first so the widget goes before it.
    struct Dialog
    {
        // Its widget pointers, such as tableWidget, lead to children owned by window, so they may
        // be used only while window lives.
        std::unique_ptr<SettingsDialog> ui;
        std::unique_ptr<QWidget> window;
    };
    static Dialog open_dialog(const QString &kind);
    static QStringList shown_values(const SettingsDialog &ui);

    // Holds the working directory that the relative config/ paths of the tests resolve against.
    std::unique_ptr<ScratchWorkingDir> work;
    // Null except in the "disk full" row, where it lies over config inside the directory of work.
    // Declared after work, it is also destroyed before it.
    std::unique_ptr<TmpfsMount> tmpfs_disk;
};

// A failed check here keeps the test function from running, so its relative paths are not used
// from whatever directory the program was started in.
void TestSettingsDialog::init()
{
    work = std::make_unique<ScratchWorkingDir>();
    QVERIFY(work->entered());
}

// Also runs after a failed or skipped row, so it cannot count on the test having closed its boxes
// or set tmpfs_disk. Resetting a null pointer does nothing.
void TestSettingsDialog::cleanup()
{
    close_leftover_modals();
    // Before work: a mount point cannot be removed while something is mounted on it, so the
    // scratch directory could not be deleted the other way round.
    tmpfs_disk.reset();
    work.reset();
}

// Fills a plain parentless QWidget with the form and shows it without waiting for the window
// system. Callers that click or measure wait for exposure themselves; opens_with_file_values()
// just reads the rows and does not. Handing the result out moves two pointers, so addresses inside
// the form stay valid.
TestSettingsDialog::Dialog TestSettingsDialog::open_dialog(const QString &kind)
{
    Dialog d {std::make_unique<SettingsDialog>(kind_named(kind)), std::make_unique<QWidget>()};
    d.ui->setupUi(d.window.get());
    d.window->show();
    return d;
}

// Gives one string per row, taken from the editor in column 1: the current text of a drop-down or
// the content of a text field. An unset row gives an empty string, which compares equal to the {}
// entries in the data rows.
QStringList TestSettingsDialog::shown_values(const SettingsDialog &ui)
{
    QStringList values;
    for (int row = 0; row < ui.tableWidget->rowCount(); ++row) {
        // Neither cast succeeds on a null or foreign widget. The marker then takes that row's
        // place, so the later rows keep their index and the comparison shows which row is wrong.
        QWidget *editor = ui.tableWidget->cellWidget(row, 1);
        if (auto *combo = qobject_cast<QComboBox *>(editor))
            values << combo->currentText();
        else if (auto *edit = qobject_cast<QLineEdit *>(editor))
            values << edit->text();
        else
            values << QStringLiteral("<no editor>");
    }
    return values;
}

void TestSettingsDialog::layout_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QStringList>("captions");
    QTest::addColumn<QList<QStringList>>("choices"); // empty list: a text field

    // Each drop-down starts with an empty item, which stands for "not set". That also keeps a
    // drop-down's list from being empty, which layout() would take for a text field.
    const QStringList volume
        = QStringList {QString()} + lines("0\n1.25\n1.5\n1.75\n2.0\n2.5\n3.0\n4.0");
    // captions and choices run side by side in row order, so both need the same length: layout()
    // indexes choices with the caption's row. Here that is six entries, the last two being the
    // text fields for width and height.
    QTest::newRow("video") << QStringLiteral("video") << QStringLiteral("视频高级配置")
                           << lines("crf\n视频帧数(fps)\n视频编码\n音量\n宽度\n高度")
                           << QList<QStringList> {
                                  QStringList {QString()} + lines("23.5\n30\n40\n50"),
                                  QStringList {QString()} + lines("30\n60\n90\n120"),
                                  QStringList {QString()} + lines("libx264\nlibx265"), volume, {},
                                  {}};
    QTest::newRow("audio") << QStringLiteral("music") << QStringLiteral("音频高级配置")
                           << lines("采样率(Hz)\n比特率(kbps)\n音量")
                           << QList<QStringList> {QStringList {QString()}
                                      + lines("48000\n44100\n32000\n24000\n16000\n12000\n8000"),
                                  QStringList {QString()} + lines("320\n256\n192\n128\n96"),
                                  volume};
    QTest::newRow("image") << QStringLiteral("image") << QStringLiteral("图片高级配置")
                           << lines("宽度\n高度\n增强引擎\n增强模型\n放大倍数")
                           << QList<QStringList> {{}, {},
                                  QStringList {QString()} + lines("自动\nGPU\nCPU"),
                                  QStringList {QString()}
                                      + lines("照片（快速）\n照片（精细）\n动漫"),
                                  QStringList {QString()} + lines("自动\n1×\n2×\n4×")};
}

void TestSettingsDialog::layout()
{
    QFETCH(QString, kind);
    QFETCH(QString, title);
    QFETCH(QStringList, captions);
    QFETCH(QList<QStringList>, choices);
    const Dialog d = open_dialog(kind);
    // Geometry and scroll bars are settled once the window is shown; measured earlier, the column
    // widths and the viewport could still hold provisional values.
    QVERIFY(QTest::qWaitForWindowExposed(d.window.get()));

    QCOMPARE(d.window->objectName(), QStringLiteral("Form"));
    QCOMPARE(d.window->windowTitle(), title);
    // Size, minimum and maximum agree, so the user cannot resize the window and the absolute
    // positions below stay true.
    QCOMPARE(d.window->size(), QSize(515, 500));
    QCOMPARE(d.window->minimumSize(), QSize(515, 500));
    QCOMPARE(d.window->maximumSize(), QSize(515, 500));
    QVERIFY(d.window->isWindow());

    QTableWidget *table = d.window->findChild<QTableWidget *>(QStringLiteral("tableWidget"));
    QCOMPARE(table, d.ui->tableWidget);
    QCOMPARE(table->geometry(), QRect(10, 40, 491, 371));
    QCOMPARE(table->columnCount(), 2);
    QVERIFY(table->horizontalHeader()->isHidden());
    QVERIFY(table->verticalHeader()->isHidden());
    // The caption column keeps half the table; the editor column takes the
    // rest of the framed viewport, so nothing scrolls sideways.
    QCOMPARE(table->columnWidth(0), 245);
    // 245 is half of the table's 491 pixels, rounded down. The second width is measured against
    // the viewport, as the frame depends on the style: a frame of one pixel on each side would
    // leave 489, and so 244 for the editors.
    QCOMPARE(table->columnWidth(0) + table->columnWidth(1), table->viewport()->width());
    QVERIFY(!table->horizontalScrollBar()->isVisible());
    QCOMPARE(table->horizontalScrollBar()->maximum(), 0);
    // Checked before the loop, because item() returns null for a row that does not exist and the
    // loop uses the result directly.
    QCOMPARE(table->rowCount(), captions.size());
    for (int row = 0; row < captions.size(); ++row) {
        QCOMPARE(table->item(row, 0)->text(), captions[row]);
        // The caption is not mere decoration: its text is the key written to the file, which
        // edited_caption_is_saved_key() relies on.
        QVERIFY(table->item(row, 0)->flags() & Qt::ItemIsEditable);
        QWidget *editor = table->cellWidget(row, 1);
        if (choices[row].isEmpty()) {
            auto *edit = qobject_cast<QLineEdit *>(editor);
            QVERIFY2(edit, qPrintable(captions[row]));
            int pos = 0;
            QString text = QStringLiteral("10000");
            // Invalid rather than Intermediate matters. A line edit refuses a keystroke that makes
            // its text Invalid, so the fifth digit cannot be typed, while an Intermediate text
            // would be let in. validate() takes both arguments by reference, hence the variables.
            QCOMPARE(edit->validator()->validate(text, pos), QValidator::Invalid);
            text = QStringLiteral("9999");
            QCOMPARE(edit->validator()->validate(text, pos), QValidator::Acceptable);
            continue;
        }
        auto *combo = qobject_cast<QComboBox *>(editor);
        QVERIFY2(combo, qPrintable(captions[row]));
        QVERIFY(!combo->isEditable());
        QStringList items;
        for (int i = 0; i < combo->count(); ++i)
            items << combo->itemText(i);
        // No settings file exists in this test, so the list must hold just the offered choices, in
        // this order, without an extra item for an unknown value.
        QCOMPARE(items, choices[row]);
    }

    // Holds what differs between the buttons; top edge and size are the same for the three. The
    // name is a plain C string so that it can also serve as the failure message.
    struct Expected
    {
        const char *name;
        int x;
        const char *text;
    };
    // The other tests click these buttons by name: pushButton cancels, pushButton_1 empties the
    // rows and pushButton_2 saves. Their left edges are 200 pixels apart.
    for (const Expected &e : {Expected {"pushButton", 10, "取消修改"},
             Expected {"pushButton_1", 210, "默认"}, Expected {"pushButton_2", 410, "确定修改"}}) {
        auto *button = d.window->findChild<QPushButton *>(QString::fromLatin1(e.name));
        QVERIFY2(button, e.name);
        QCOMPARE(button->geometry(), QRect(e.x, 450, 93, 26));
        QCOMPARE(button->text(), QString::fromUtf8(e.text));
        // An icon whose image cannot be loaded gives a null pixmap, so this checks the picture
        // itself and not just that an icon was set.
        QVERIFY2(!button->icon().pixmap(16, 16).isNull(), e.name);
    }
    // Nothing in this test creates config, so opening the dialog must have done it. A first save
    // depends on that, since the file writer fails when the parent directory is missing.
    QVERIFY(QFileInfo(QStringLiteral("config")).isDir());
}

void TestSettingsDialog::opens_with_file_values_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("shown");

    // The keys stand in another order than the rows: 宽度 comes first in the file but fifth in
    // shown. Values are found by key, and the expected list follows the rows of the dialog.
    QTest::newRow("video, every row set")
        << QStringLiteral("video")
        << QByteArray("宽度=1280\ncrf=30\n视频帧数(fps)=60\n视频编码=libx265\n音量=1.5\n高度=0\n")
        << lines("30\n60\nlibx265\n1.5\n1280\n0");
    // One unusable value blanks its own row only: crf further down is still shown.
    QTest::newRow("video, codec not in list")
        << QStringLiteral("video") << QByteArray("视频编码=h264\ncrf=23.5\n")
        << QStringList {QStringLiteral("23.5"), {}, {}, {}, {}, {}};
    // Choices are compared as text, not as numbers: 2 does not select the item 2.0, and the
    // capitals do not select libx264.
    QTest::newRow("video, choice must match exactly")
        << QStringLiteral("video") << QByteArray("视频编码=LIBX264\n音量=2\n")
        << QStringList {{}, {}, {}, {}, {}, {}};
    // The limit of 9999 also holds for values loaded from the file, not just for typing.
    QTest::newRow("video, sizes not numbers or out of range") << QStringLiteral(
        "video") << QByteArray("宽度=abc\n高度=10000\n") << QStringList {{}, {}, {}, {}, {}, {}};
    // Plain ASCII digits are required. QString::toInt() alone would take +640 as 640, so a
    // successful conversion is not enough.
    QTest::newRow("video, signed or full-width digits")
        << QStringLiteral("video") << QByteArray("宽度=+640\n高度=７２０\n")
        << QStringList {{}, {}, {}, {}, {}, {}};
    // The same content as in the video row above, with the opposite result: the image dialog shows
    // both texts as they are. A validator restricts typing, while setting the text from code
    // passes it by.
    QTest::newRow("image, sizes shown unchanged")
        << QStringLiteral("image") << QByteArray("宽度=abc\n高度=10000\n")
        << QStringList {QStringLiteral("abc"), QStringLiteral("10000"), {}, {}, {}};
    QTest::newRow("image, engine chosen") << QStringLiteral("image") << QByteArray("增强引擎=CPU\n")
                                          << QStringList {{}, {}, QStringLiteral("CPU"), {}, {}};
    // 自动 is a choice of its own; not set means the same.
    QTest::newRow("image, engine 自动 shown as chosen")
        << QStringLiteral("image") << QByteArray("增强引擎=自动\n")
        << QStringList {{}, {}, QStringLiteral("自动"), {}, {}};
    QTest::newRow("image, model chosen")
        << QStringLiteral("image") << QByteArray("增强模型=照片（精细）\n")
        << QStringList {{}, {}, {}, QStringLiteral("照片（精细）"), {}};
    QTest::newRow("image, scale chosen") << QStringLiteral("image") << QByteArray("放大倍数=2×\n")
                                         << QStringList {{}, {}, {}, {}, QStringLiteral("2×")};
    QTest::newRow("audio, every row set")
        << QStringLiteral("music") << QByteArray("音量=0\n采样率(Hz)=8000\n比特率(kbps)=96\n")
        << lines("8000\n96\n0");
    QTest::newRow("repeated key, last value")
        << QStringLiteral("video") << QByteArray("crf=30\r\ncrf=40\r\n")
        << QStringList {QStringLiteral("40"), {}, {}, {}, {}, {}};
    QTest::newRow("no file") << QStringLiteral("image") << QByteArray("<none>")
                             << QStringList {{}, {}, {}, {}, {}};
}

void TestSettingsDialog::opens_with_file_values()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, content);
    QFETCH(QStringList, shown);
    const QString path = QStringLiteral("config/") + kind_named(kind).settings_file;
    if (content != "<none>")
        write_file(path, content);

    const Dialog d = open_dialog(kind);
    QCOMPARE(shown_values(*d.ui), shown);
    QCOMPARE(d.ui->config_file, path);
    // Opening must not write: an existing file keeps its bytes, though it may hold values the
    // dialog does not show, and a missing one is not created. <unreadable> is what read_file() is
    // expected to give for a missing file.
    QCOMPARE(read_file(path), content == "<none>" ? QByteArray("<unreadable>") : content);
}

// The expected files follow one rule: keys already in the file come first, in file order, then the
// row captions the file lacked, in row order. Unset rows are written with an empty value rather
// than left out.
void TestSettingsDialog::save_writes_rows_after_file_keys_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArray>("saved");
    QTest::addColumn<QString>("message");

    const QString video_saved = QStringLiteral("视频设置已保存!");
    // h264 selects no item, so the row is blank and the save replaces the value with an empty one.
    // The key stays first because it was in the file.
    QTest::newRow("codec not in list saved empty")
        << QStringLiteral("video") << QByteArray("视频编码=h264\n")
        << QByteArray("视频编码=\ncrf=\n视频帧数(fps)=\n音量=\n宽度=\n高度=\n") << video_saved;
    QTest::newRow("foreign key kept in place, without blanks")
        << QStringLiteral("video") << QByteArray("crf=30\nfoo = bar\n宽度=640\n")
        << QByteArray("crf=30\nfoo=bar\n宽度=640\n视频帧数(fps)=\n视频编码=\n音量=\n高度=\n")
        << video_saved;
    // crf=30, x=1, crf=40 becomes crf=40, x=1: the last value wins, but it moves up to where the
    // key first stood. The other five captions follow.
    QTest::newRow("repeated crf, first position, last value")
        << QStringLiteral("video") << QByteArray("crf=30\nx=1\ncrf=40\n")
        << QByteArray("crf=40\nx=1\n视频帧数(fps)=\n视频编码=\n音量=\n宽度=\n高度=\n")
        << video_saved;
    // Saving writes what the row shows. The video row was blank for abc and so empties the key,
    // while the image row below showed abc and writes it back.
    QTest::newRow("video drops a non-numeric width")
        << QStringLiteral("video") << QByteArray("宽度=abc\n")
        << QByteArray("宽度=\ncrf=\n视频帧数(fps)=\n视频编码=\n音量=\n高度=\n") << video_saved;
    QTest::newRow("image keeps a non-numeric width")
        << QStringLiteral("image") << QByteArray("宽度=abc\n")
        << QByteArray("宽度=abc\n高度=\n增强引擎=\n增强模型=\n放大倍数=\n")
        << QStringLiteral("图片设置已保存!");
    QTest::newRow("audio, no file before")
        << QStringLiteral("music") << QByteArray("<none>")
        << QByteArray("采样率(Hz)=\n比特率(kbps)=\n音量=\n") << QStringLiteral("音频设置已保存!");
}

void TestSettingsDialog::save_writes_rows_after_file_keys()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, saved);
    QFETCH(QString, message);
    const QString path = QStringLiteral("config/") + kind_named(kind).settings_file;
    if (content != "<none>")
        write_file(path, content);
    const Dialog d = open_dialog(kind);
    QVERIFY(QTest::qWaitForWindowExposed(d.window.get()));

    // Created before the click, so that it is in place when the box comes up.
    BoxRecorder boxes;
    QTest::mouseClick(d.ui->pushButton_2, Qt::LeftButton);
    // Retries for a few seconds, as the box need not be recorded by the time the click returns.
    // Asking for exactly one also catches a second message.
    QTRY_COMPARE(boxes.boxes.size(), 1);
    const ShownBox box = boxes.boxes.constFirst();
    QCOMPARE(box.title, QStringLiteral("成功"));
    QCOMPARE(box.text, message);
    // The opposite of a failed save, whose box does have a parent.
    QVERIFY(!box.has_parent);
    // A successful save closes the dialog; failed_save_keeps_file_and_dialog() checks that a
    // failed one does not.
    QTRY_VERIFY(!d.window->isVisible());
    QCOMPARE(read_file(path), saved);
}

void TestSettingsDialog::defaults_then_cancel_leaves_file()
{
    // Nearly any rewrite would alter these bytes: blanks around =, a CRLF, a line without =, a
    // repeated key and no final line end. If the file is unchanged, neither button has written it.
    const QByteArray content("音量 = 1.5\r\ncrf=30\n# note\n宽度=640\ncrf=40");
    write_file(QStringLiteral("config/video_settings.ini"), content);
    const Dialog d = open_dialog(QStringLiteral("video"));
    QVERIFY(QTest::qWaitForWindowExposed(d.window.get()));

    QTest::mouseClick(d.ui->pushButton_1, Qt::LeftButton);
    // Six empty strings, one for each video row. The rows are cleared at once, while the file
    // waits for a save.
    QCOMPARE(shown_values(*d.ui), QStringList(6));
    QTest::mouseClick(d.ui->pushButton, Qt::LeftButton);
    QTRY_VERIFY(!d.window->isVisible());
    QCOMPARE(read_file(QStringLiteral("config/video_settings.ini")), content);
}

// Row keys lose their values but keep their places, and keys that belong to no row keep both.
// Captions absent from the file are appended, as 视频帧数(fps) and 音量 are in the video row.
void TestSettingsDialog::defaults_then_save_empties_every_row_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArray>("saved");

    QTest::newRow("video")
        << QStringLiteral("video")
        << QByteArray("视频编码=libx264\nother=1\ncrf=30\n宽度=640\n高度=480\n")
        << QByteArray("视频编码=\nother=1\ncrf=\n宽度=\n高度=\n视频帧数(fps)=\n音量=\n");
    QTest::newRow("audio") << QStringLiteral("music")
                           << QByteArray("x=y\n音量=2.0\n采样率(Hz)=44100\n比特率(kbps)=320\n")
                           << QByteArray("x=y\n音量=\n采样率(Hz)=\n比特率(kbps)=\n");
    // The five captions are already in the file, so nothing is appended and the order does not
    // change. abc goes too, although a plain save in the image dialog would keep it.
    QTest::newRow("image") << QStringLiteral("image")
                           << QByteArray("高度=720\n增强引擎=GPU\n宽度=abc\nz=9\n增强模型=动漫\n"
                                         "放大倍数=1×\n")
                           << QByteArray("高度=\n增强引擎=\n宽度=\nz=9\n增强模型=\n放大倍数=\n");
}

void TestSettingsDialog::defaults_then_save_empties_every_row()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, saved);
    const QString path = QStringLiteral("config/") + kind_named(kind).settings_file;
    write_file(path, content);
    const Dialog d = open_dialog(kind);
    QVERIFY(QTest::qWaitForWindowExposed(d.window.get()));

    // Has to come before the save, because saving takes whatever the rows hold at that moment.
    QTest::mouseClick(d.ui->pushButton_1, Qt::LeftButton);
    BoxRecorder boxes;
    QTest::mouseClick(d.ui->pushButton_2, Qt::LeftButton);
    QTRY_COMPARE(boxes.boxes.size(), 1);
    QCOMPARE(read_file(path), saved);
}

// Both rows rename the first caption, crf, whose editor shows 30. The file's own crf=30 remains,
// since a save removes no key. With 质量 the 30 goes to a new key after foo; with foo it replaces
// the 1 in place, and no line is added.
void TestSettingsDialog::edited_caption_is_saved_key_data()
{
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QByteArray>("saved");

    QTest::newRow("new key follows the file's keys, old key keeps its value")
        << QStringLiteral("质量")
        << QByteArray("crf=30\nfoo=1\n质量=30\n视频帧数(fps)=\n视频编码=\n音量=\n宽度=\n高度=\n");
    QTest::newRow("key already in the file keeps its place") << QStringLiteral(
        "foo") << QByteArray("crf=30\nfoo=30\n视频帧数(fps)=\n视频编码=\n音量=\n宽度=\n高度=\n");
}

void TestSettingsDialog::edited_caption_is_saved_key()
{
    QFETCH(QString, caption);
    QFETCH(QByteArray, saved);
    write_file(QStringLiteral("config/video_settings.ini"), "crf=30\nfoo=1\n");
    const Dialog d = open_dialog(QStringLiteral("video"));
    // An inactive window has no focus widget, so the search for the cell editor below would find
    // nothing.
    d.window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(d.window.get()));

    QTableWidgetItem *item = d.ui->tableWidget->item(0, 0);
    d.ui->tableWidget->setCurrentItem(item);
    d.ui->tableWidget->editItem(item);
    QLineEdit *editor = nullptr;
    // The cell editor is not reachable through the table's own functions, so it is picked up as
    // the widget holding the focus. The assignment sits inside the retried expression, so each try
    // looks again.
    QTRY_VERIFY((editor = qobject_cast<QLineEdit *>(QApplication::focusWidget())));
    // The committed string then replaces the old caption instead of being inserted into it.
    editor->selectAll();
    // Chinese arrives through the input method, as a committed string.
    QInputMethodEvent typed;
    typed.setCommitString(caption);
    // sendEvent() delivers before it returns, so the event can live on the stack.
    QApplication::sendEvent(editor, &typed);
    // Return makes the delegate write the text into the item and close the editor, partly through
    // queued calls. The test therefore waits for the item's text before saving, and must not use
    // editor after this.
    QTest::keyClick(editor, Qt::Key_Return);
    QTRY_COMPARE(item->text(), caption);

    BoxRecorder boxes;
    QTest::mouseClick(d.ui->pushButton_2, Qt::LeftButton);
    QTRY_COMPARE(boxes.boxes.size(), 1);
    QCOMPARE(read_file(QStringLiteral("config/video_settings.ini")), saved);
}

// setup names the obstacle to put in the way and reason is a piece of text the message must
// contain. The first row asks for no particular reason.
void TestSettingsDialog::failed_save_keeps_file_and_dialog_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("reason");

    QTest::newRow("file turned into a directory after opening")
        << QStringLiteral("directory later") << QString();
    // In this row and the next the save reports a reading problem. A file that could not be read
    // is not replaced, since the keys in it would be lost.
    QTest::newRow("file is a directory when opening")
        << QStringLiteral("directory") << QStringLiteral("读取该文件时出错");
    QTest::newRow("file is not valid UTF-8")
        << QStringLiteral("latin1") << QStringLiteral("不是有效的 UTF-8");
    QTest::newRow("disk full") << QStringLiteral("full") << QStringLiteral("No space left");
}

void TestSettingsDialog::failed_save_keeps_file_and_dialog()
{
    QFETCH(QString, setup);
    QFETCH(QString, reason);
    const QString path = QStringLiteral("config/video_settings.ini");
    const QByteArray latin1("crf=30\nname=caf\xE9\n");
    const QByteArray kept("kept=1\n");
    if (setup == u"latin1") {
        write_file(path, latin1);
    } else if (setup == u"full") {
        // Kept in the member and not in a local, so that it outlasts the dialog and cleanup() can
        // release it ahead of the scratch directory, also when the row is skipped.
        tmpfs_disk = std::make_unique<TmpfsMount>(QStringLiteral("config"));
        if (!tmpfs_disk->mounted())
            QSKIP(qPrintable(tmpfs_disk->skip_reason()));
        write_file(path, kept);
        // After the old content is written, which would not fit either once the disk is full.
        QVERIFY(tmpfs_disk->fill());
    } else if (setup == u"directory") {
        // A directory with the name of the settings file can be neither read as one nor replaced
        // by one. The file inside shows afterwards whether its content was left alone.
        QVERIFY(QDir().mkpath(path));
        write_file(path + QStringLiteral("/inside"), kept);
    }

    const Dialog d = open_dialog(QStringLiteral("video"));
    QVERIFY(QTest::qWaitForWindowExposed(d.window.get()));
    // Here the dialog opened with nothing at that path, so the obstacle is first met when saving.
    if (setup == u"directory later") {
        QVERIFY(QDir().mkpath(path));
        write_file(path + QStringLiteral("/inside"), kept);
    }
    // Index 2 of the crf list is 30, after the empty item and 23.5. It is an unsaved edit that
    // must outlive the failed save, which is checked below.
    qobject_cast<QComboBox *>(d.ui->tableWidget->cellWidget(0, 1))->setCurrentIndex(2);

    BoxRecorder boxes;
    QTest::mouseClick(d.ui->pushButton_2, Qt::LeftButton);
    QTRY_COMPARE(boxes.boxes.size(), 1);
    const ShownBox box = boxes.boxes.constFirst();
    QCOMPARE(box.title, QStringLiteral("警告"));
    QVERIFY2(box.text.startsWith(QStringLiteral("保存配置文件失败: ")), qPrintable(box.text));
    // The dialog works with a relative path, but the message must give the absolute one, so that
    // the user can find the file.
    QVERIFY2(box.text.contains(QFileInfo(path).absoluteFilePath()), qPrintable(box.text));
    QVERIFY2(box.text.contains(reason), qPrintable(box.text));
    // The reason stands on the second line. value(1) gives an empty string when there is no such
    // line, so the check fails instead of reading past the end.
    QVERIFY(box.text.split(u'\n').value(1).size() > 0);
    QVERIFY(box.has_parent);

    QVERIFY(d.window->isVisible());
    QCOMPARE(shown_values(*d.ui).value(0), QStringLiteral("30"));
    if (setup == u"latin1")
        QCOMPARE(read_file(path), latin1);
    else if (setup == u"full")
        QCOMPARE(read_file(path), kept);
    else
        QCOMPARE(read_file(path + QStringLiteral("/inside")), kept);
    // Holds for the four setups alike, because the directory bears the same name as the file
    // would. An additional entry would be a temporary file left by the failed save.
    QCOMPARE(QDir(QStringLiteral("config")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
        QStringList {QStringLiteral("video_settings.ini")});
}

void TestSettingsDialog::engine_setting_read_alike_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("setting"); // as the photo tool takes it
    QTest::addColumn<QString>("unknown"); // what the photo tool names as unknown
    QTest::addColumn<QByteArray>("saved"); // after an untouched "确定修改"

    using tessavo::EngineSetting;
    // The three spellings of gpu are read alike, shown as the listed item GPU and saved in that
    // form. The engine ignores case here, unlike the video codec, where LIBX264 selects nothing.
    QTest::newRow("gpu") << QByteArray("gpu") << QStringLiteral("GPU") << int(EngineSetting::Gpu)
                         << QString() << QByteArray("GPU");
    QTest::newRow("GPU") << QByteArray("GPU") << QStringLiteral("GPU") << int(EngineSetting::Gpu)
                         << QString() << QByteArray("GPU");
    QTest::newRow("Gpu") << QByteArray("Gpu") << QStringLiteral("GPU") << int(EngineSetting::Gpu)
                         << QString() << QByteArray("GPU");
    // The suffix belongs to the display alone: the save writes back the bare word. The tool falls
    // back to Auto but still reports the word, whereas an empty value means Auto without a report.
    QTest::newRow("garbage") << QByteArray("garbage") << QStringLiteral("garbage（未知的设置）")
                             << int(EngineSetting::Auto) << QStringLiteral("garbage")
                             << QByteArray("garbage");
    QTest::newRow("empty") << QByteArray() << QString() << int(EngineSetting::Auto) << QString()
                           << QByteArray();
}

// The photo tool and the dialog read one value one way: the dialog shows
// what the tool will do, an unknown value is shown as such, and saving
// without touching the row never changes which engine runs.
void TestSettingsDialog::engine_setting_read_alike()
{
    QFETCH(QByteArray, value);
    QFETCH(QString, shown);
    QFETCH(int, setting);
    QFETCH(QString, unknown);
    QFETCH(QByteArray, saved);
    const QString path = QStringLiteral("config/image_settings.ini");
    write_file(path, "增强引擎=" + value + "\n");

    QString tool_unknown;
    // The tool's readers take no path: they find the same config/image_settings.ini through the
    // working directory. They are asked before the dialog opens, so their answer cannot depend on
    // it.
    QCOMPARE(int(tessavo::read_engine_setting(&tool_unknown)), setting);
    QCOMPARE(tool_unknown, unknown);
    QCOMPARE(tessavo::unknown_engine_setting_notice(),
        unknown.isEmpty() ? QString()
                          : QStringLiteral("未知的增强引擎设置：%1，使用自动").arg(unknown));

    const Dialog d = open_dialog(QStringLiteral("image"));
    QVERIFY(QTest::qWaitForWindowExposed(d.window.get()));
    // Row 2 is 增强引擎, after width and height.
    QCOMPARE(shown_values(*d.ui).value(2), shown);
    BoxRecorder boxes;
    QTest::mouseClick(d.ui->pushButton_2, Qt::LeftButton);
    QTRY_COMPARE(boxes.boxes.size(), 1);
    QCOMPARE(read_file(path), "增强引擎=" + saved + "\n宽度=\n高度=\n增强模型=\n放大倍数=\n");
    // Saving may change the spelling, gpu to GPU, but not the engine that runs.
    QCOMPARE(int(tessavo::read_engine_setting()), setting);
}

void TestSettingsDialog::model_setting_read_alike_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("single"); // the network the photo tool takes
    QTest::addColumn<QString>("batch");
    QTest::addColumn<QString>("unknown"); // what the photo tool names as unknown

    using namespace tessavo;
    QTest::newRow("empty is the fast photo model")
        << QByteArray() << QString() << photo_fast_model << photo_fast_model << QString();
    QTest::newRow("照片（快速）") << QByteArray("照片（快速）") << QStringLiteral("照片（快速）")
                                  << photo_fast_model << photo_fast_model << QString();
    QTest::newRow("照片（精细）, blanks around")
        << QByteArray(" 照片（精细） ") << QStringLiteral("照片（精细）") << photo_fine_model
        << photo_fine_model << QString();
    // The one choice here for which a single image and a batch expect different networks, hence
    // the two columns.
    QTest::newRow("动漫 keeps both anime networks")
        << QByteArray("动漫") << QStringLiteral("动漫") << anime_single_image_model
        << anime_batch_model << QString();
    // The offered names use full-width brackets. With ASCII ones the text matches none of them, so
    // the fast photo model is taken and the text is reported.
    QTest::newRow("ASCII brackets name no model")
        << QByteArray("照片(精细)") << QStringLiteral("照片(精细)（未知的设置）")
        << photo_fast_model << photo_fast_model << QStringLiteral("照片(精细)");
    QTest::newRow("a network's file name is no choice")
        << QByteArray("realesrgan-x4plus") << QStringLiteral("realesrgan-x4plus（未知的设置）")
        << photo_fast_model << photo_fast_model << QStringLiteral("realesrgan-x4plus");
}

// As for the engine: the dialog shows the network the photo tool will take,
// an unknown value is shown as such, and an untouched save keeps the value.
void TestSettingsDialog::model_setting_read_alike()
{
    QFETCH(QByteArray, value);
    QFETCH(QString, shown);
    QFETCH(QString, single);
    QFETCH(QString, batch);
    QFETCH(QString, unknown);
    const QString path = QStringLiteral("config/image_settings.ini");
    write_file(path, "增强模型=" + value + "\n");

    QString tool_unknown;
    tessavo::read_model_setting(&tool_unknown);
    QCOMPARE(tool_unknown, unknown);
    QCOMPARE(tessavo::chosen_model(tessavo::EnhanceJob::SingleImage), single);
    QCOMPARE(tessavo::chosen_model(tessavo::EnhanceJob::Batch), batch);

    const Dialog d = open_dialog(QStringLiteral("image"));
    QVERIFY(QTest::qWaitForWindowExposed(d.window.get()));
    QCOMPARE(shown_values(*d.ui).value(3), shown);
    BoxRecorder boxes;
    QTest::mouseClick(d.ui->pushButton_2, Qt::LeftButton);
    QTRY_COMPARE(boxes.boxes.size(), 1);
    // Compared by the network taken and not by bytes, so blanks around a value may be trimmed by
    // the save without counting as a change.
    QCOMPARE(tessavo::chosen_model(tessavo::EnhanceJob::SingleImage), single);
    QCOMPARE(tessavo::chosen_model(tessavo::EnhanceJob::Batch), batch);
}

// Two sizes tell 自动 from a fixed scale: it gives 4 for 200 x 150, which is 30,000 pixels, and 1
// for 4000 x 3000, which is 12,000,000. A fixed scale gives the same number for both, as in the
// rows for 1×, 2× and 4×.
void TestSettingsDialog::scale_setting_read_alike_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("thumbnail"); // the scale the photo tool takes for 200 x 150
    QTest::addColumn<int>("phone"); // and for a 12-MP photo
    QTest::addColumn<QString>("unknown"); // what the photo tool names as unknown

    QTest::newRow("empty is 自动") << QByteArray() << QString() << 4 << 1 << QString();
    QTest::newRow("自动") << QByteArray("自动") << QStringLiteral("自动") << 4 << 1 << QString();
    QTest::newRow("2×, blanks around")
        << QByteArray(" 2× ") << QStringLiteral("2×") << 2 << 2 << QString();
    QTest::newRow("1×") << QByteArray("1×") << QStringLiteral("1×") << 1 << 1 << QString();
    QTest::newRow("4×") << QByteArray("4×") << QStringLiteral("4×") << 4 << 4 << QString();
    // The names use the multiplication sign ×, a different character from the letter x.
    QTest::newRow("a Latin x names no scale")
        << QByteArray("2x") << QStringLiteral("2x（未知的设置）") << 4 << 1 << QStringLiteral("2x");
    QTest::newRow("a scale not offered")
        << QByteArray("3×") << QStringLiteral("3×（未知的设置）") << 4 << 1 << QStringLiteral("3×");
}

// As for the engine and the model: the dialog shows the scale the photo
// tool will take, an unknown value is shown as such and taken as 自动, and an
// untouched save keeps the value.
void TestSettingsDialog::scale_setting_read_alike()
{
    QFETCH(QByteArray, value);
    QFETCH(QString, shown);
    QFETCH(int, thumbnail);
    QFETCH(int, phone);
    QFETCH(QString, unknown);
    const QString path = QStringLiteral("config/image_settings.ini");
    write_file(path, "放大倍数=" + value + "\n");
    // Called before the dialog opens and again after the save, with the same expectations. A
    // failed QCOMPARE returns from the lambda only, so the test function goes on, with the failure
    // recorded.
    const auto tool_takes = [&] {
        QString tool_unknown;
        tessavo::read_scale_setting(&tool_unknown);
        QCOMPARE(tool_unknown, unknown);
        QCOMPARE(tessavo::chosen_scale(200, 150), thumbnail);
        QCOMPARE(tessavo::chosen_scale(4000, 3000), phone);
    };
    tool_takes();

    const Dialog d = open_dialog(QStringLiteral("image"));
    QVERIFY(QTest::qWaitForWindowExposed(d.window.get()));
    QCOMPARE(shown_values(*d.ui).value(4), shown);
    BoxRecorder boxes;
    QTest::mouseClick(d.ui->pushButton_2, Qt::LeftButton);
    QTRY_COMPARE(boxes.boxes.size(), 1);
    tool_takes();
}

// The class with Q_OBJECT is declared in this .cpp, so the code moc generates has to be included
// after it.
TESSAVO_GUI_TEST_MAIN(TestSettingsDialog)

#include "tst_settings_dialog.moc"
