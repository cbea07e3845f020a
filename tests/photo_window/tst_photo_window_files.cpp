// Opening and saving in the photo tool window: the working copy is the
// chosen file's bytes, decoding and encoding happen off the GUI thread, and
// nothing is written over without a question.
#include "gui/photo/photo_id_tool.h"
#include "gui/photo/photo_preview.h"
#include "gui_test_main.h"
#include "test_files.h"
#include "test_images.h"
#include "window_test_support.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>

using namespace testing;

namespace {

// The same pixels, compared as 32-bit images.
bool same_pixels(const QImage &a, const QImage &b)
{
    // Both sides go to one pixel format first, because QImage's == may report a difference between
    // equal pixels that are merely stored in different formats. Two null images count as equal.
    return a.convertToFormat(QImage::Format_ARGB32) == b.convertToFormat(QImage::Format_ARGB32);
}

} // namespace

// Each test queues its answers in driver before it presses the button that opens the dialog, then
// waits for driver->done(). What came up is read back from driver->seen in order, where a message
// box is recorded as "title|text". The sandbox holds the photos and the window's temporary files,
// so counting its entries shows what the window created or left behind.
class PhotoWindowFilesTest : public QObject, private WindowFixture
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void working_copy_is_the_opened_file_data();
    void working_copy_is_the_opened_file();
    void opening_decodes_off_the_gui_thread();
    void undecodable_file_leaves_window_as_it_was();
    void dropped_file_opens_like_open_button();
    void save_writes_by_extension_data();
    void save_writes_by_extension();
    void saving_cutout_as_jpeg_is_refused();
    void added_extension_asks_before_replacing_data();
    void added_extension_asks_before_replacing();

private:
    void open_in_window(const QString &file) { open_in(window, file); }
    QPixmap shown() const;

    // Set again by init() for each test and each data row, so no row sees a picture opened by
    // another. The tests use it but never delete it.
    tessavo::PhotoIDTool *window = nullptr;
};

void PhotoWindowFilesTest::initTestCase()
{
    require_model();
}

void PhotoWindowFilesTest::init()
{
    start_fixture();
    window = new_window(QSize(900, 650));
    // A failed check in init() makes Qt Test pass over the test function, so the tests can use
    // window without checking it again.
    QVERIFY(window);
}

void PhotoWindowFilesTest::cleanup()
{
    finish_fixture();
}

QPixmap PhotoWindowFilesTest::shown() const
{
    // The pixmap is null until a picture has been shown, which the test of opening off the GUI
    // thread uses to tell the two states apart. The lookup depends on the label's object name.
    return window->findChild<QLabel *>(QStringLiteral("image_label"))->pixmap();
}

void PhotoWindowFilesTest::working_copy_is_the_opened_file_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("orientation"); // 0: a plain JPEG of the figure
    QTest::newRow("JPEG") << "photo.jpg" << 0;
    // Orientation 6 is the EXIF value for a picture that must be turned 90 degrees clockwise to
    // stand upright.
    QTest::newRow("JPEG stored sideways") << "phone.jpg" << 6;
}

// The working copy is the chosen file's own bytes, not a re-encoding; a
// phone photo stored sideways is still shown upright.
void PhotoWindowFilesTest::working_copy_is_the_opened_file()
{
    QFETCH(QString, name);
    QFETCH(int, orientation);
    const QString path = sandbox->work_path(name);
    if (orientation == 0) {
        // The writer ends with this branch and closes its file, so the bytes read below are the
        // complete photo.
        QImageWriter writer(path, "jpeg");
        writer.setQuality(97);
        QVERIFY(writer.write(figure_image(120, 90)));
    } else {
        QVERIFY(write_jpeg_with_orientation(half_red_half_blue(), orientation, path));
    }
    const QByteArray bytes = read_file(path);

    open_in_window(path);
    // Exactly one temporary path may exist, which is what makes first() below the working copy and
    // not some other file.
    QCOMPARE(sandbox->temp_paths().size(), 1);
    const QString copy = sandbox->temp_paths().first();
    QVERIFY(copy.endsWith(QLatin1String(".jpg")));
    QCOMPARE(read_file(copy), bytes);
    QCOMPARE(read_file(path), bytes);
    auto *label = window->findChild<QLabel *>(QStringLiteral("image_label"));
    QImageReader upright(path);
    // QImageReader leaves the stored orientation alone unless told otherwise. Without this line
    // the expected image of phone.jpg would lie on its side and could not match the upright
    // preview.
    upright.setAutoTransform(true);
    const QImage expected = upright.read();
    if (orientation != 0)
        QVERIFY(is_upright_red_over_blue(expected));
    // The expected image passes through the same preview function at the label's own size, so
    // scaling is the same on both sides and only a wrong or wrongly turned picture can differ.
    QVERIFY(same_pixels(shown().toImage(),
        tessavo::render_preview(QPixmap::fromImage(expected), label->size()).toImage()));

    // Restored and saved under the same format, the photo keeps its bytes.
    QVERIFY(click(window, "restore_btn"));
    // The name ends in .jpeg while the working copy ends in .jpg, so the two spellings must count
    // as one format. Encoding the photo again would be likely to change its bytes and fail the
    // last comparison.
    const QString saved = sandbox->work_path(QStringLiteral("again.jpeg"));
    driver->save_as(saved);
    driver->press_box(QStringLiteral("成功"));
    QVERIFY(click(window, "save_btn"));
    QTRY_VERIFY(driver->done());
    QCOMPARE(read_file(saved), bytes);
}

void PhotoWindowFilesTest::opening_decodes_off_the_gui_thread()
{
    const QString photo
        = write_image(figure_image(900, 700), sandbox->work_path(QStringLiteral("big.png")));
    // The spy is connected before the call so that the signal cannot be missed.
    QSignalSpy opened(window, &tessavo::PhotoIDTool::image_opened);
    QVERIFY(window->open_image_file(photo));
    // Nothing is decoded yet when the call returns: the result can only come
    // through the event loop, and until then the window says what it does and
    // takes no other request.
    QCOMPARE(window->statusBar()->currentMessage(), QStringLiteral("正在打开…"));
    for (const char *name : {"open_btn", "batch_open_btn", "bg_color_btn", "restore_btn"})
        QVERIFY2(!button(window, name)->isEnabled(), name);
    // A second request during the first is turned down with false. No line from the first call to
    // the null check below may run the event loop, or the result could arrive early and make these
    // checks fail.
    QVERIFY(!window->open_image_file(photo));
    QVERIFY(shown().isNull());
    QTRY_COMPARE_WITH_TIMEOUT(opened.size(), 1, 60000);
    QCOMPARE(opened.at(0).at(0).toBool(), true);
    QVERIFY(!shown().isNull());
    QCOMPARE(window->statusBar()->currentMessage(), QString());
    // The last three buttons work on an open photo and are checked only here. The first four were
    // seen disabled above and must have come back.
    for (const char *name : {"open_btn", "batch_open_btn", "bg_color_btn", "restore_btn",
             "remove_bg_btn", "enhance_btn", "save_btn"})
        QVERIFY2(button(window, name)->isEnabled(), name);
    QCOMPARE(sandbox->temp_paths().size(), 1);
}

void PhotoWindowFilesTest::undecodable_file_leaves_window_as_it_was()
{
    // A good photo is opened first so that there is a preview and a working copy for the failed
    // opening to disturb.
    open_in_window(
        write_image(figure_image(60, 40), sandbox->work_path(QStringLiteral("good.png"))));
    const QStringList before = sandbox->temp_entries();
    const QImage preview = shown().toImage();

    const QString broken = sandbox->work_path(QStringLiteral("broken.png"));
    write_file(broken, "this is not a picture");
    driver->choose_files({broken});
    driver->press_box(QStringLiteral("错误"));
    QVERIFY(click(window, "open_btn"));
    QTRY_VERIFY(driver->done());

    // The three entries are the file dialog of the good photo, the file dialog of the broken one
    // and the error box, which is therefore at index 2.
    QCOMPARE(driver->seen.size(), 3);
    QVERIFY2(driver->seen.at(2).startsWith(QStringLiteral("错误|无法打开图片:\n") + broken),
        qPrintable(driver->seen.at(2)));
    // The whole list is compared, not its size: the good photo's working copy must still be there,
    // and nothing of the broken file may remain.
    QCOMPARE(sandbox->temp_entries(), before);
    QVERIFY(same_pixels(shown().toImage(), preview));
    QVERIFY(button(window, "remove_bg_btn")->isEnabled());
}

void PhotoWindowFilesTest::dropped_file_opens_like_open_button()
{
    const QString photo
        = write_image(figure_image(50, 50), sandbox->work_path(QStringLiteral("dropped.bmp")));
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(photo)});
    const QPoint centre = window->rect().center();
    // The window has to accept the drag before a drop makes sense, so the enter event is sent and
    // checked first. Both events only point to mime, which must outlive them.
    QDragEnterEvent enter(centre, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window, &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(centre), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QSignalSpy opened(window, &tessavo::PhotoIDTool::image_opened);
    // sendEvent() delivers the drop before it returns, but the opening ends later through the
    // event loop, hence the spy beforehand and the wait after it.
    QApplication::sendEvent(window, &drop);
    QTRY_COMPARE_WITH_TIMEOUT(opened.size(), 1, 60000);

    QCOMPARE(sandbox->temp_paths().size(), 1);
    QVERIFY(sandbox->temp_paths().first().endsWith(QLatin1String(".bmp")));
    QVERIFY(button(window, "restore_btn")->isEnabled());
    QVERIFY(button(window, "enhance_btn")->isEnabled());
    QVERIFY(!shown().isNull());
}

void PhotoWindowFilesTest::save_writes_by_extension_data()
{
    // A row gives the photo to open, the name typed in the save dialog, the file name expected on
    // disk, the format expected inside it, and whether showing the folder fails. For example,
    // a.png saved as "x.txt" must give x.txt.png: the ending is added, not exchanged.
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("written");
    QTest::addColumn<QByteArray>("format");
    QTest::addColumn<bool>("opener_fails");
    QTest::newRow("no extension gets .png") << "a.png"
                                            << "photo"
                                            << "photo.png" << QByteArray("png") << false;
    QTest::newRow("upper-case .JPG kept") << "a.jpg"
                                          << "x.JPG"
                                          << "x.JPG" << QByteArray("jpeg") << false;
    QTest::newRow("unknown extension gets .png") << "a.png"
                                                 << "x.txt"
                                                 << "x.txt.png" << QByteArray("png") << false;
    QTest::newRow("gif by its name") << "a.png"
                                     << "anim.gif"
                                     << "anim.gif" << QByteArray("gif") << false;
    QTest::newRow("folder cannot be shown") << "a.png"
                                            << "b.bmp"
                                            << "b.bmp" << QByteArray("bmp") << true;
}

void PhotoWindowFilesTest::save_writes_by_extension()
{
    QFETCH(QString, source);
    QFETCH(QString, typed);
    QFETCH(QString, written);
    QFETCH(QByteArray, format);
    QFETCH(bool, opener_fails);
    if (opener_fails)
        sandbox->make_opener_fail();
    // The results get a folder of their own, apart from the source photo, so that the listing
    // below can demand exactly one file.
    QDir().mkpath(sandbox->work_path(QStringLiteral("out")));
    open_in_window(write_image(figure_image(40, 30), sandbox->work_path(source)));

    driver->save_as(sandbox->work_path(QStringLiteral("out/") + typed));
    driver->press_box(QStringLiteral("成功"));
    // The warning is queued after the success box because the picture is already saved by then;
    // failing to show its folder does not undo that.
    if (opener_fails)
        driver->press_box(QStringLiteral("警告"));
    QVERIFY(click(window, "save_btn"));
    QTRY_VERIFY(driver->done());

    const QDir out(sandbox->work_path(QStringLiteral("out")));
    QCOMPARE(out.entryList(QDir::Files), QStringList {written});
    QImageReader reader(out.filePath(written));
    QCOMPARE(reader.format(), format);
    QCOMPARE(reader.size(), QSize(40, 30));
    // Index 0 is the file dialog from opening the photo, so the save dialog is at 1, the success
    // box at 2 and, if the folder cannot be shown, the warning at 3.
    QCOMPARE(driver->seen.at(1), QStringLiteral("保存图片"));
    QCOMPARE(driver->seen.at(2), QStringLiteral("成功|图片已保存!"));
    if (opener_fails) {
        QCOMPARE(driver->seen.size(), 4);
        QVERIFY2(driver->seen.at(3).startsWith(QStringLiteral("警告|无法打开目录: ")),
            qPrintable(driver->seen.at(3)));
        // Being longer than the fixed text means that something, such as the folder, is named
        // after it.
        QVERIFY(driver->seen.at(3).size() > QStringLiteral("警告|无法打开目录: ").size());
    } else {
        QCOMPARE(driver->seen.size(), 3);
        QCOMPARE(sandbox->opened_folders(), QStringList {out.absolutePath()});
    }
}

void PhotoWindowFilesTest::saving_cutout_as_jpeg_is_refused()
{
    open_in_window(write_image(figure_image(40, 40), sandbox->work_path(QStringLiteral("p.png"))));
    QStringList status;
    // Watching starts before the click, so a message that is soon replaced by another is still
    // recorded.
    watch_status(window, &status);
    QVERIFY(click(window, "remove_bg_btn"));
    QTRY_VERIFY_WITH_TIMEOUT(status.contains(QStringLiteral("处理完成!")), 60000);

    const QString existing = sandbox->work_path(QStringLiteral("keep.jpg"));
    // The target is a real JPEG with known bytes. A cut-out has transparency, which JPEG cannot
    // store, and the refusal must come before this file is touched, even though replacing it was
    // agreed to.
    write_image(figure_image(10, 10), existing);
    const QByteArray before = read_file(existing);
    driver->save_as(existing);
    // The file dialog first asks whether to replace the existing file.
    driver->then(QStringLiteral("replace"), [](QWidget *active) {
        auto *box = qobject_cast<QMessageBox *>(active);
        if (!box || !box->button(QMessageBox::Yes))
            return false;
        box->button(QMessageBox::Yes)->click();
        return true;
    });
    driver->press_box(QStringLiteral("错误"));
    QVERIFY(click(window, "save_btn"));
    QTRY_VERIFY(driver->done());

    QCOMPARE(read_file(existing), before);
    QVERIFY2(driver->seen.last().startsWith(QStringLiteral("错误|图片保存失败:\n")),
        qPrintable(driver->seen.last()));
    QVERIFY(!driver->seen.join(QLatin1Char(' ')).contains(QStringLiteral("成功")));
    QCOMPARE(sandbox->opened_folders(), QStringList());
    // entryList() sorts by name, so keep.jpg comes before p.png. A partly written file left under
    // another visible name would show up here.
    QCOMPARE(QDir(sandbox->work_path(QString())).entryList(QDir::Files),
        (QStringList {QStringLiteral("keep.jpg"), QStringLiteral("p.png")}));
}

void PhotoWindowFilesTest::added_extension_asks_before_replacing_data()
{
    QTest::addColumn<bool>("replace");
    QTest::newRow("kept when the answer is no") << false;
    QTest::newRow("replaced when the answer is yes") << true;
}

// "photo" becomes photo.png after the dialog, which never saw that name: the
// window asks before replacing it.
void PhotoWindowFilesTest::added_extension_asks_before_replacing()
{
    QFETCH(bool, replace);
    // The opened photo is 40x30 and the existing file 10x10, so the size alone tells later which
    // of them is on disk.
    open_in_window(write_image(figure_image(40, 30), sandbox->work_path(QStringLiteral("a.png"))));
    QDir().mkpath(sandbox->work_path(QStringLiteral("out")));
    const QString existing = sandbox->work_path(QStringLiteral("out/photo.png"));
    write_image(figure_image(10, 10), existing);
    const QByteArray before = read_file(existing);

    driver->save_as(sandbox->work_path(QStringLiteral("out/photo")));
    driver->then(QStringLiteral("replace?"), [replace](QWidget *active) {
        auto *box = qobject_cast<QMessageBox *>(active);
        if (!box || !box->button(QMessageBox::Yes))
            return false;
        QAbstractButton *answer = box->button(replace ? QMessageBox::Yes : QMessageBox::No);
        // The click waits for the event loop, so this handler returns before the box closes. With
        // box as the timer's context, the click is dropped if the box is destroyed first.
        QTimer::singleShot(0, box, [answer] { answer->click(); });
        return true;
    });
    // Only a yes leads to a success box. After a no, the question is the last thing the driver has
    // to answer.
    if (replace)
        driver->press_box(QStringLiteral("成功"));
    QVERIFY(click(window, "save_btn"));
    QTRY_VERIFY(driver->done());
    // After a no, done() tells only that the question was dealt with, so the enabled button is
    // awaited as the sign that the window is ready again.
    QTRY_VERIFY(button(window, "save_btn")->isEnabled());

    QVERIFY2(
        driver->seen.at(2).startsWith(QStringLiteral("提示|")), qPrintable(driver->seen.at(2)));
    QVERIFY(driver->seen.at(2).contains(QStringLiteral("photo.png")));
    QCOMPARE(QImage(existing).size(), replace ? QSize(40, 30) : QSize(10, 10));
    if (!replace)
        QCOMPARE(read_file(existing), before);
    // The single entry also shows that no file called just "photo" was written beside photo.png.
    QCOMPARE(QDir(sandbox->work_path(QStringLiteral("out"))).entryList(QDir::Files),
        QStringList {QStringLiteral("photo.png")});
}

TESSAVO_GUI_TEST_MAIN(PhotoWindowFilesTest)

#include "tst_photo_window_files.moc"
