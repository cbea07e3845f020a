/*
 * Drives the ID photo dialog through its buttons, mouse events and file choices, and also calls
 * the photo preparation functions directly to compare a reduced decode with a whole one. Each test
 * starts with a new window; the fixture opens the dialog on a photo and waits for the generating
 * job to end. Answers to file choices and message boxes are queued on the driver before the click
 * that brings them up, and what the driver recorded is compared afterwards. Jobs finish after the
 * click has returned, so the tests wait on job_ended or on the driver before they look at files,
 * labels and images.
 */
#include "gui/idphoto/id_photo_prepared.h"
#include "gui/idphoto/id_photo_preview.h"
#include "gui_test_main.h"
#include "id_photo_dialog_fixture.h"
#include "photo/idphoto/id_photo_sizes.h"
#include "photo/io/image_io.h"
#include "test_images.h"
#include "tmpfs_mount.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QWheelEvent>

using namespace testing;

namespace tessavo {

namespace {

// The background that blue_btn gives. Results are compared with it exactly, pixel by pixel, so it
// must stay equal to the dialog's own blue.
const QColor blue(67, 142, 219);

// The x centre of the pixels that are not background, over the upper half.
double subject_centre(const QImage &image, QColor background)
{
    // Green is left out of the comparison, and red and blue together must differ by more than 60.
    // Against blue, a pixel of red 90 and blue 200 differs by 23 + 19 = 42 and still counts as
    // background, which keeps faint edge blending out of the mean.
    double sum = 0, count = 0;
    for (int y = 0; y < image.height() / 2; ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - background.red()) + std::abs(c.blue() - background.blue())
                > 60) {
                sum += x;
                ++count;
            }
        }
    }
    // An image without a subject, or a null one, gives -1, which lies left of every real column.
    return count ? sum / count : -1;
}

// The astronaut enlarged to side x side: a large photo whose face fills it.
QImage astronaut_at(int side)
{
    // The aspect ratio is ignored so that the result is exactly square whatever the source's
    // shape.
    return QImage(astronaut_path())
        .convertToFormat(QImage::Format_RGB32)
        .scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// The photo prepared from its whole decode, as every photo was before large
// ones were decoded reduced: the reference.
PreparedPhoto prepared_whole(const QString &path, const IdPhotoSize &size)
{
    // The working copy is made from *full before full is moved into the result; after the move the
    // local pointer is empty. The other fields, such as error and reduced, keep their defaults.
    PreparedPhoto prepared;
    auto full = std::make_shared<IdPhotoSource>(id_photo::prepare(ImageIO::read(path), size));
    prepared.work = std::make_shared<IdPhotoSource>(id_photo::working_copy(*full, size));
    prepared.full = std::move(full);
    return prepared;
}

// The face box as fractions of the photo it was found in.
QRectF relative_face(const PreparedPhoto &prepared)
{
    // The cut-out's size is taken as the size of the photo the box refers to. Fractions make
    // decodes of different sizes comparable: x = 300 in a width of 1200 and x = 900 in a width of
    // 3600 are both 0.25.
    const QRectF box = prepared.full->face.detection.box;
    const QSizeF photo = prepared.full->cutout.size();
    return {box.x() / photo.width(), box.y() / photo.height(), box.width() / photo.width(),
        box.height() / photo.height()};
}

// The mean of |a - b| over R, G and B of every pixel.
double mean_difference(const QImage &a, const QImage &b)
{
    // The loops follow the size of a, so b must be at least as large. The result runs from 0 to
    // 255: if each pixel differs by 3 in red alone, the mean is 1.
    double sum = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q))
                + std::abs(qBlue(p) - qBlue(q));
        }
    }
    return sum / (3.0 * a.width() * a.height());
}

} // namespace

/** The "证件照" dialog driven as a user would. */
class IdPhotoDialogTest : public QObject, private IdPhotoDialogFixture
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void generate_nudge_and_save();
    void kb_range_no_quality_meets();
    void enhancing_first_gives_the_pixels_asked_for();
    void print_sheet_counts_and_saves();
    void photo_without_a_face_is_refused();
    void batch_reports_failed_files();
    void batch_names_photos_to_check_data();
    void batch_names_photos_to_check();
    void full_disk_is_reported();
    void large_photo_is_prepared_from_a_reduced_decode_data();
    void large_photo_is_prepared_from_a_reduced_decode();
    void larger_size_decodes_the_photo_again();
    void batch_refuses_a_large_photo_without_a_face_data();
    void batch_refuses_a_large_photo_without_a_face();
};

// QtTest calls this once before the tests, and a failure here keeps them from running.
void IdPhotoDialogTest::initTestCase()
{
    require_model();
}

// Called before each test and again before each data row, so no dialog or window is carried from
// one row to the next.
void IdPhotoDialogTest::init()
{
    start_dialog_fixture();
    QVERIFY(window);
}

// Runs after a failed test as well, so dialogs left open by an early return are closed before the
// rest of the fixture is torn down.
void IdPhotoDialogTest::cleanup()
{
    finish_dialog_fixture();
}

void IdPhotoDialogTest::generate_nudge_and_save()
{
    // Enlarged to 1024 so that the default size needs no further enlargement; the file at its own
    // size would bring up the warning that is checked to be empty below.
    auto *dialog = open_dialog(write_image(QImage(astronaut_path()).scaled(1024, 1024),
        sandbox->work_path(QStringLiteral("astronaut.png"))));
    QVERIFY(dialog);
    QVERIFY(click(dialog, "blue_btn"));
    QVERIFY(generate(dialog));
    const QImage first = dialog->result();
    QCOMPARE(first.size(), QSize(295, 413));
    QCOMPARE(first.pixelColor(3, 3), blue);
    QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("warning_label"))->text(), QString());

    // guide lines are drawn over the preview only
    auto *preview = dialog->findChild<IdPhotoPreview *>(QStringLiteral("preview"));
    // grab() paints the widget with its overlay, while result() returns the bare photo. The two
    // loops stop at the first pixel of the guide's colour.
    const QImage shown = preview->grab().toImage();
    bool red_guide = false;
    for (int x = 0; x < shown.width() && !red_guide; ++x) {
        for (int y = 0; y < shown.height() && !red_guide; ++y)
            red_guide = shown.pixelColor(x, y) == QColor(255, 80, 80);
    }
    QVERIFY(red_guide);
    // the crown guide (10 % down) crosses the margin beside the head: plain
    // background in the image itself
    for (int y = 0; y < first.height() / 4; ++y)
        QVERIFY(first.pixelColor(2, y) == blue);

    // dragging right moves the subject right; the wheel makes it larger
    const double before = subject_centre(first, blue);
    // The events are sent to the preview directly and result() is read straight after the release,
    // without waiting for a job, so the nudge has to be applied at once. Thirty preview pixels
    // must come to more than 20 in the result, which leaves room for the preview's own scale.
    const QPoint centre = preview->photo_rect().center().toPoint();
    QTest::mousePress(preview, Qt::LeftButton, {}, centre);
    QTest::mouseMove(preview, centre + QPoint(30, 0));
    QTest::mouseRelease(preview, Qt::LeftButton, {}, centre + QPoint(30, 0));
    const double after = subject_centre(dialog->result(), blue);
    qInfo("subject centre %.1f -> %.1f", before, after);
    QVERIFY(after > before + 20);
    // An angle delta of 240 is two notches of an ordinary wheel, 120 each.
    QWheelEvent wheel(QPointF(centre), preview->mapToGlobal(QPointF(centre)), {}, {0, 240},
        Qt::NoButton, {}, Qt::NoScrollPhase, false);
    QApplication::sendEvent(preview, &wheel);
    // Counts every pixel that is not exactly the background, soft edges included. It must grow by
    // over 5 %: from 60000 pixels, for example, to more than 63000.
    const auto foreground = [](const QImage &image) {
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                n += image.pixelColor(x, y) != blue;
        return n;
    };
    QVERIFY(foreground(dialog->result()) > foreground(first) * 1.05);

    // saved within 20-50 KB, 300 dpi
    dialog->findChild<QCheckBox *>(QStringLiteral("kb_check"))->setChecked(true);
    // The name is given without an extension; the dialog is expected to add .jpg, which the check
    // on the saved file relies on.
    const QString path = sandbox->work_path(QStringLiteral("id"));
    driver->save_as(path);
    driver->press_box(QStringLiteral("成功"));
    // Set up before the click so that a job that ends quickly is still counted.
    QSignalSpy ended(dialog, &IdPhotoDialog::job_ended);
    QVERIFY(click(dialog, "save_btn"));
    QTRY_VERIFY_WITH_TIMEOUT(ended.size() > 0 && driver->done(), 30000);
    QFile saved(path + QStringLiteral(".jpg"));
    QVERIFY(saved.exists());
    // The limits hold under both meanings of KB: the lower one uses 1024 bytes (20480) and the
    // upper one 1000 (50000), the stricter choice at each end.
    QVERIFY(saved.size() >= 20 * 1024 && saved.size() <= 50 * 1000);
    const QImage back(saved.fileName());
    QCOMPARE(back.size(), QSize(295, 413));
    // The density is stored per metre in whole numbers: 300 dpi becomes 11811, and 11811 x 0.0254
    // is 299.9994, hence the rounding.
    QCOMPARE(qRound(back.dotsPerMeterX() * 0.0254), 300);
}

void IdPhotoDialogTest::kb_range_no_quality_meets()
{
    auto *dialog = open_dialog(astronaut_path());
    QVERIFY(dialog);
    QVERIFY(generate(dialog));
    // the small photo must be enlarged: the user is told so
    QVERIFY(dialog->findChild<QLabel *>(QStringLiteral("warning_label"))
                ->text()
                .contains(QStringLiteral("一键清晰")));
    // A range of 1 to 2 KB is too small for a photo of this size at any JPEG quality, so the save
    // has to fail with a message that names the upper limit.
    dialog->findChild<QCheckBox *>(QStringLiteral("kb_check"))->setChecked(true);
    dialog->findChild<QSpinBox *>(QStringLiteral("kb_min_spin"))->setValue(1);
    dialog->findChild<QSpinBox *>(QStringLiteral("kb_max_spin"))->setValue(2);
    const QString path = sandbox->work_path(QStringLiteral("tiny.jpg"));
    driver->save_as(path);
    driver->press_box(QStringLiteral("错误"));
    QVERIFY(click(dialog, "save_btn"));
    QTRY_VERIFY_WITH_TIMEOUT(driver->done(), 30000);
    QVERIFY(driver->seen.last().contains(QStringLiteral("无法把文件压缩到 2 KB 以内")));
    // The refused save must not leave a file behind, not even an oversized one.
    QVERIFY(!QFile::exists(path));
    // The button may come back a little after the box is closed, so this waits instead of checking
    // once.
    QTRY_VERIFY(button(dialog, "save_btn")->isEnabled());
}

// "建议先使用“一键清晰”": with 放大倍数 set to 1×, "一键清晰" in the photo
// window still enlarges the photo the open dialog wants enlarged, by the
// scale it needs; generated again from the window's result, the dialog no
// longer warns.
void IdPhotoDialogTest::enhancing_first_gives_the_pixels_asked_for()
{
    // Taken alone, this setting would leave the photo at its own size, so an enlarged result can
    // only come from the scale the open dialog wants.
    write_file(sandbox->work_path(QStringLiteral("config/image_settings.ini")),
        "增强引擎=CPU\n放大倍数=1×\n");
    auto *dialog = open_dialog(astronaut_path());
    QVERIFY(dialog);
    QVERIFY(generate(dialog));
    auto *warning = dialog->findChild<QLabel *>(QStringLiteral("warning_label"));
    QVERIFY(warning->text().contains(QStringLiteral("需要放大")));
    // 1.7 for this photo at the default size: 2x covers it.
    const double wanted = dialog->enlargement_wanted();
    QVERIFY2(wanted > 1.5 && wanted <= 2, qPrintable(QString::number(wanted)));

    // The window's result is found by comparison: the temporary paths present before the click are
    // taken out of those present afterwards, and exactly one must remain.
    const QStringList before = sandbox->temp_paths();
    QStringList status;
    // Watching starts before the click, so that no status text of the run is missed.
    watch_status(window, &status);
    QVERIFY(click(window, "enhance_btn"));
    QTRY_VERIFY_WITH_TIMEOUT(status.contains(QStringLiteral("处理完成!")), 300000);
    QStringList results = sandbox->temp_paths();
    for (const QString &path : before)
        results.removeOne(path);
    QCOMPARE(results.size(), 1);
    QCOMPARE(QImage(results.first()).size(), QSize(1024, 1024));

    // The dialog stayed open during the enhancement. Generating again must pick up the window's
    // new photo rather than the one the dialog was opened on.
    QVERIFY(generate(dialog));
    QCOMPARE(dialog->enlargement_wanted(), 1.0);
    QVERIFY2(!warning->text().contains(QStringLiteral("需要放大")), qPrintable(warning->text()));
    QCOMPARE(driver->misses, QStringList());
}

void IdPhotoDialogTest::print_sheet_counts_and_saves()
{
    auto *dialog = open_dialog(astronaut_path());
    QVERIFY(dialog);
    QVERIFY(generate(dialog));
    // the count is there before the sheet is asked for, and follows the paper
    auto *label = dialog->findChild<QLabel *>(QStringLiteral("sheet_label"));
    QVERIFY2(label->text().contains(QStringLiteral("可排 12 张")), qPrintable(label->text()));
    auto *paper = dialog->findChild<QComboBox *>(QStringLiteral("paper_combo"));
    // The label is read right after the index changes, with no click and no wait, so the count
    // must be updated within the change itself.
    paper->setCurrentIndex(1);
    QVERIFY2(label->text().contains(QStringLiteral("5 寸 (3.5×5 英寸)相纸可排 9 张")),
        qPrintable(label->text()));
    // Back to the first paper, since the sheet saved below is checked against that paper's size
    // and count.
    paper->setCurrentIndex(0);
    const QString path = sandbox->work_path(QStringLiteral("sheet.png"));
    driver->save_as(path);
    driver->press_box(QStringLiteral("成功"));
    QVERIFY(click(dialog, "sheet_btn"));
    QTRY_VERIFY_WITH_TIMEOUT(driver->done(), 30000);
    QVERIFY(dialog->findChild<QLabel *>(QStringLiteral("sheet_label"))
                ->text()
                .contains(QStringLiteral("可排 12 张")));
    QTRY_VERIFY(QFile::exists(path));
    // At 300 dots per inch this is 4 x 6 inches. The second paper, 3.5 x 5 inches, would be 1050 x
    // 1500 at that density, so the size also shows which paper was used.
    QCOMPARE(QImage(path).size(), QSize(1200, 1800));
}

void IdPhotoDialogTest::photo_without_a_face_is_refused()
{
    QImage grey(640, 480, QImage::Format_RGB32);
    grey.fill(QColor(128, 128, 128));
    auto *dialog = open_dialog(write_image(grey, sandbox->work_path(QStringLiteral("grey.png"))));
    QVERIFY(dialog);
    // Queued before generate(), because the error box can appear while that call is still waiting.
    driver->press_box(QStringLiteral("错误"));
    // job_ended is sent for a failed job too, so true here means that the job is over, not that
    // there is a photo.
    QVERIFY(generate(dialog));
    QTRY_VERIFY(driver->done());
    // The driver records a message box as its title, a bar and its text.
    QCOMPARE(driver->seen.last(), QStringLiteral("错误|生成证件照失败:\n未检测到人脸"));
    QVERIFY(dialog->result().isNull());
    QVERIFY(button(dialog, "generate_btn")->isEnabled());
}

void IdPhotoDialogTest::batch_reports_failed_files()
{
    // The photo opened here only brings the dialog up; the batch works on the files chosen below.
    auto *dialog = open_dialog(astronaut_path());
    QVERIFY(dialog);
    QImage grey(640, 480, QImage::Format_RGB32);
    grey.fill(QColor(128, 128, 128));
    const QImage astronaut(astronaut_path());
    // Two faces side by side, the second one mirrored, for the refusal of photos with more than
    // one person.
    QImage pair(1024, 512, QImage::Format_RGB32);
    {
        // The painter lives in its own block so that it has finished with the image before the
        // image is written to a file.
        QPainter p(&pair);
        p.drawImage(0, 0, astronaut);
        p.drawImage(512, 0, astronaut.mirrored(true, false));
    }
    // One photo that succeeds and two that fail for different reasons. The order matters, as the
    // error box is expected to list the failures in it.
    const QStringList inputs {write_image(astronaut, sandbox->work_path(QStringLiteral("a.png"))),
        write_image(grey, sandbox->work_path(QStringLiteral("grey.png"))),
        write_image(pair, sandbox->work_path(QStringLiteral("pair.png")))};
    const QString out = sandbox->work_path(QStringLiteral("out"));
    QVERIFY(QDir().mkpath(out));
    // A file already there under the result's name is never replaced.
    const QByteArray earlier("an earlier photo");
    {
        // Closed at the end of the block, so its bytes are in the file before the batch starts and
        // can be compared afterwards.
        QFile existing(out + QStringLiteral("/a.jpg"));
        QVERIFY(existing.open(QIODevice::WriteOnly));
        existing.write(earlier);
    }
    driver->choose_files(inputs);
    driver->choose_directory(out);
    driver->press_box(QStringLiteral("完成"));
    driver->press_box(QStringLiteral("错误"));
    driver->press_box(QStringLiteral("提示"));
    QVERIFY(click(dialog, "batch_btn"));
    QTRY_VERIFY_WITH_TIMEOUT(driver->done(), 240000);
    QTRY_COMPARE(sandbox->opened_folders(), QStringList {out});
    // The listing is sorted by name, and a space sorts before a dot, so the numbered file comes
    // first. Hidden files are included to catch temporary files left by the failed photos.
    QCOMPARE(QDir(out).entryList(QDir::Files | QDir::Hidden),
        QStringList({QStringLiteral("a (2).jpg"), QStringLiteral("a.jpg")}));
    QFile existing(out + QStringLiteral("/a.jpg"));
    QVERIFY(existing.open(QIODevice::ReadOnly));
    QCOMPARE(existing.readAll(), earlier);
    // Keeps the message boxes, whose entries contain a bar. Their order is checked as well:
    // completion, then errors, then photos to check.
    const QStringList boxes = driver->seen.filter(QStringLiteral("|"));
    QCOMPARE(boxes.size(), 3);
    QCOMPARE(boxes[0], QStringLiteral("完成|批量处理完成!"));
    QCOMPARE(boxes[1],
        QStringLiteral("错误|批量处理出错:\n") + inputs[1] + QStringLiteral(": 未检测到人脸\n")
            + inputs[2] + QStringLiteral(": 检测到多张人脸，请使用只有一人的照片"));
    // the failed files are not named again among the photos to check
    QVERIFY2(boxes[2].startsWith(QStringLiteral("提示|以下照片已保存，但请检查:\n") + inputs[0]
                 + QStringLiteral(": ")),
        qPrintable(boxes[2]));
    QVERIFY(!boxes[2].contains(inputs[1]) && !boxes[2].contains(inputs[2]));
    QCOMPARE(QImage(out + QStringLiteral("/a (2).jpg")).size(), QSize(295, 413));
}

void IdPhotoDialogTest::batch_names_photos_to_check_data()
{
    QTest::addColumn<bool>("with_small"); // else only a photo large enough
    QTest::newRow("small one enlarged") << true;
    QTest::newRow("nothing to check") << false;
}

// Each written photo gets the warnings the single photo would show; only a
// batch that has some shows the box, after the others.
void IdPhotoDialogTest::batch_names_photos_to_check()
{
    QFETCH(bool, with_small);
    auto *dialog = open_dialog(astronaut_path());
    QVERIFY(dialog);
    const QString small
        = write_image(QImage(astronaut_path()), sandbox->work_path(QStringLiteral("small.png")));
    const QString large = write_image(QImage(astronaut_path()).scaled(1024, 1024),
        sandbox->work_path(QStringLiteral("large.png")));
    const QString out = sandbox->work_path(QStringLiteral("out"));
    QVERIFY(QDir().mkpath(out));
    // The large photo is in both rows. In the first it must stay out of the list of photos to
    // check, and in the second no such list may appear.
    driver->choose_files(with_small ? QStringList {small, large} : QStringList {large});
    driver->choose_directory(out);
    driver->press_box(QStringLiteral("完成"));
    if (with_small)
        driver->press_box(QStringLiteral("提示"));
    QSignalSpy ended(dialog, &IdPhotoDialog::job_ended);
    QVERIFY(click(dialog, "batch_btn"));
    // The driver is done once the queued answers are used up, which does not show that the batch
    // itself is over; the signal does.
    QTRY_VERIFY_WITH_TIMEOUT(!ended.isEmpty() && driver->done(), 240000);
    QCOMPARE(driver->misses, QStringList());
    QTRY_COMPARE(sandbox->opened_folders(), QStringList {out});
    QCOMPARE(QDir(out).entryList(QDir::Files).size(), with_small ? 2 : 1);

    const QStringList boxes = driver->seen.filter(QStringLiteral("|"));
    QCOMPARE(boxes.first(), QStringLiteral("完成|批量处理完成!"));
    QCOMPARE(boxes.size(), with_small ? 2 : 1);
    if (!with_small)
        return;
    // One heading and one line per photo: exactly two lines show that the large photo is not
    // listed.
    const QStringList lines = boxes[1].split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines[0], QStringLiteral("提示|以下照片已保存，但请检查:"));
    const QString prefix = small + QStringLiteral(": 照片分辨率偏低，需要放大 ");
    QVERIFY2(lines[1].startsWith(prefix), qPrintable(lines[1]));
    QVERIFY(lines[1].endsWith(QStringLiteral(" 倍，结果可能模糊，建议先使用“一键清晰”")));
    // the factor the single photo shows, 1.7 for this one
    bool number = false;
    const double factor = lines[1].mid(prefix.size()).section(u' ', 0, 0).toDouble(&number);
    QVERIFY(number);
    QVERIFY2(factor > 1.5 && factor < 2.0, qPrintable(lines[1]));
}

// A full disk: the photo, the sheet and the batch each say that nothing was
// saved, and leave neither an empty file nor a changed one behind (photos
// and sheets this small would sit in a write buffer until the end).
void IdPhotoDialogTest::full_disk_is_reported()
{
    const QString folder = sandbox->work_path(QStringLiteral("disk"));
    const TmpfsMount disk(folder);
    // Mounting is not possible on every machine, and without it there is no disk that can be
    // filled, so the test is skipped instead of failing.
    if (!disk.mounted())
        QSKIP(qPrintable(disk.skip_reason()));
    auto *dialog = open_dialog(astronaut_path());
    QVERIFY(dialog);
    QVERIFY(generate(dialog));
    // The batch's result would be a (2).jpg beside it.
    const QString earlier = folder + QStringLiteral("/a.jpg");
    // Has to be written before the disk is filled, while there is still room for it.
    write_file(earlier, "an earlier photo");
    QVERIFY(disk.fill());
    // Listed after fill(), so that anything the filling itself leaves in the folder belongs to the
    // expected state.
    const QStringList before = QDir(folder).entryList(QDir::Files | QDir::Hidden);

    driver->save_as(folder + QStringLiteral("/id.jpg"));
    driver->press_box(QStringLiteral("错误"));
    QVERIFY(click(dialog, "save_btn"));
    QTRY_VERIFY_WITH_TIMEOUT(driver->done(), 30000);
    QVERIFY2(driver->seen.last().startsWith(QStringLiteral("错误|证件照没有保存:\n无法写入 ")),
        qPrintable(driver->seen.last()));

    driver->save_as(folder + QStringLiteral("/sheet.png"));
    driver->press_box(QStringLiteral("错误"));
    // The error box can be answered before the previous job has fully ended, and a click on a
    // disabled button would do nothing. The same wait comes before the batch.
    QTRY_VERIFY(button(dialog, "sheet_btn")->isEnabled());
    QVERIFY(click(dialog, "sheet_btn"));
    QTRY_VERIFY_WITH_TIMEOUT(driver->done(), 30000);
    QVERIFY2(driver->seen.last().startsWith(QStringLiteral("错误|排版没有保存:\n无法写入 ")),
        qPrintable(driver->seen.last()));

    // The input is kept outside the full disk, so reading it works and the failure comes from
    // writing the result.
    const QString input
        = write_image(QImage(astronaut_path()), sandbox->work_path(QStringLiteral("a.png")));
    driver->choose_files({input});
    driver->choose_directory(folder);
    driver->press_box(QStringLiteral("完成"));
    driver->press_box(QStringLiteral("错误"));
    QTRY_VERIFY(button(dialog, "batch_btn")->isEnabled());
    QVERIFY(click(dialog, "batch_btn"));
    QTRY_VERIFY_WITH_TIMEOUT(driver->done(), 240000);
    const QStringList boxes = driver->seen.filter(QStringLiteral("|"));
    // The boxes of the two failed saves are in the record as well. With four boxes in all, mid(2,
    // 1) picks the third, the batch's completion box, and the last one is its error.
    QCOMPARE(boxes.mid(boxes.size() - 2, 1), QStringList {QStringLiteral("完成|批量处理完成!")});
    QVERIFY2(boxes.last().startsWith(
                 QStringLiteral("错误|批量处理出错:\n") + input + QStringLiteral(": 无法写入 ")),
        qPrintable(boxes.last()));

    // Compared with hidden files included, so an empty target or a leftover temporary file from
    // any of the three attempts would show.
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), before);
    QCOMPARE(read_file(earlier), QByteArray("an earlier photo"));
}

void IdPhotoDialogTest::large_photo_is_prepared_from_a_reduced_decode_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QImage>("photo");
    QTest::addColumn<int>("orientation"); // EXIF, JPEG only; 0: none
    QTest::addColumn<bool>("reduced");
    QTest::newRow("PNG, face filling it") << "large.png" << astronaut_at(3600) << 0 << true;
    // The pixels are turned by 270 degrees, and EXIF orientation 6 asks for another 90 clockwise
    // when shown, which makes the photo upright again. A decode that ignored the tag would present
    // the face on its side.
    QTest::newRow("JPEG stored on its side")
        << "large.jpg" << astronaut_at(3600).transformed(QTransform().rotate(270)) << 6 << true;
    QImage frame(2600, 1950, QImage::Format_RGB32);
    frame.fill(QColor(128, 128, 128));
    // The painter is a temporary that ends with this statement, so frame is complete when it is
    // copied into the row. The 900-pixel astronaut covers only part of the 2600 x 1950 frame, so
    // the face has few pixels to spare.
    QPainter(&frame).drawImage(900, 500, astronaut_at(900));
    QTest::newRow("PNG, small face: all its detail needed") << "frame.png" << frame << 0 << false;
}

// A photo larger than what the ID photo needs is decoded reduced, to the
// detail its face needs: the same face is found as in the whole photo, the
// working copy keeps the same detail, and the ID photo looks the same.
void IdPhotoDialogTest::large_photo_is_prepared_from_a_reduced_decode()
{
    QFETCH(QString, name);
    QFETCH(QImage, photo);
    QFETCH(int, orientation);
    QFETCH(bool, reduced);
    const QString path = sandbox->work_path(name);
    if (orientation)
        QVERIFY(write_jpeg_with_orientation(photo, orientation, path));
    else
        write_image(photo, path);
    // small enough that the 3600-pixel face photos hold more than it needs
    const IdPhotoSize size = custom_size_px(200, 280, 300);
    const PreparedPhoto prepared = prepare_photo_file(path, size);
    QVERIFY2(prepared.error.isEmpty(), qPrintable(prepared.error));
    QCOMPARE(prepared.reduced, reduced);
    // The reference goes through the same preparation steps, but from every pixel of the file.
    const PreparedPhoto whole = prepared_whole(path, size);

    const QRectF face = relative_face(prepared), reference = relative_face(whole);
    // Position and size may differ by 0.002 of the photo's side, which is about 7 pixels at 3600.
    for (const double d : {face.x() - reference.x(), face.y() - reference.y(),
             face.width() - reference.width(), face.height() - reference.height()})
        QVERIFY2(std::abs(d) < 0.002, qPrintable(QStringLiteral("%1").arg(d)));
    const QSize work = prepared.work->cutout.size(), work_reference = whole.work->cutout.size();
    // One percent plus one pixel for rounding: for a reference width of 850 the division gives 8,
    // so up to 9 pixels are allowed.
    QVERIFY2(std::abs(work.width() - work_reference.width()) <= work_reference.width() / 100 + 1,
        qPrintable(QStringLiteral("%1 against %2").arg(work.width()).arg(work_reference.width())));

    // Each render uses the cut-out and placement of its own preparation, so an error in either one
    // shows up in the picture.
    const QImage result
        = id_photo::render(prepared.work->cutout, prepared.work->placement, size, blue);
    const QImage result_reference
        = id_photo::render(whole.work->cutout, whole.work->placement, size, blue);
    // Without reduction both paths start from the same pixels, so the results must be identical
    // and no tolerance applies.
    if (!reduced) {
        QCOMPARE(result, result_reference);
        return;
    }
    const double difference = mean_difference(result, result_reference);
    QVERIFY2(difference < 1.5, qPrintable(QString::number(difference)));
}

// A photo decoded reduced for one size keeps its decode for a size that
// needs no more detail, and is decoded again for one that does.
void IdPhotoDialogTest::larger_size_decodes_the_photo_again()
{
    const QString path
        = write_image(astronaut_at(3600), sandbox->work_path(QStringLiteral("large.png")));
    const PreparedPhoto first = prepare_photo_file(path, custom_size_px(200, 280, 300));
    QVERIFY2(first.error.isEmpty(), qPrintable(first.error));
    QVERIFY(first.reduced);

    const IdPhotoSize smaller = custom_size_px(150, 210, 300);
    const PreparedPhoto same = prepare_for_size(first, path, smaller);
    QVERIFY(same.error.isEmpty());
    // Compares the pointers, not the pictures: the decode must be shared with the first
    // preparation, while the working copy is made for the new size.
    QCOMPARE(same.full, first.full);
    QCOMPARE(same.work->size.pixels(), smaller.pixels());

    const IdPhotoSize larger = custom_size_px(1500, 2100, 300);
    // Confirms the premise before the call: placed in the larger size, the first decode gives a
    // factor above 1, which means it lacks the detail wanted. Otherwise the second decode below
    // would prove nothing.
    QVERIFY(id_photo::working_copy_factor(
                id_photo::place(first.full->cutout, first.full->face, larger).scale)
        > 1);
    const PreparedPhoto again = prepare_for_size(first, path, larger);
    QVERIFY2(again.error.isEmpty(), qPrintable(again.error));
    QVERIFY(again.full->cutout.width() > first.full->cutout.width());
    // The working copy must be exactly as large as one made from the whole photo, with no
    // tolerance here.
    QCOMPARE(again.work->cutout.size(), prepared_whole(path, larger).work->cutout.size());
}

void IdPhotoDialogTest::batch_refuses_a_large_photo_without_a_face_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("PNG") << "sky.png";
    QTest::newRow("JPEG") << "sky.jpg";
}

// A large photo without a face is refused from its reduced decode with the
// words a small one gets, and nothing is written.
void IdPhotoDialogTest::batch_refuses_a_large_photo_without_a_face()
{
    QFETCH(QString, name);
    // Opened on a photo with a face, so that the dialog is usable; the sky is seen by the batch
    // alone.
    auto *dialog = open_dialog(astronaut_path());
    QVERIFY(dialog);
    QImage sky(4000, 3000, QImage::Format_RGB32);
    {
        // The painter must be finished before the image is written, hence the block.
        QPainter p(&sky);
        QLinearGradient gradient(0, 0, 4000, 3000);
        gradient.setColorAt(0, QColor(40, 90, 200));
        gradient.setColorAt(1, QColor(230, 200, 150));
        p.fillRect(sky.rect(), gradient);
    }
    const QString path = write_image(sky, sandbox->work_path(name));
    const QString out = sandbox->work_path(QStringLiteral("out"));
    QVERIFY(QDir().mkpath(out));
    driver->choose_files({path});
    driver->choose_directory(out);
    driver->press_box(QStringLiteral("完成"));
    driver->press_box(QStringLiteral("错误"));
    QVERIFY(click(dialog, "batch_btn"));
    QTRY_VERIFY_WITH_TIMEOUT(driver->done(), 120000);
    // The whole list is compared, so a third box, such as the one for photos to check, would fail
    // the test.
    QCOMPARE(driver->seen.filter(QStringLiteral("|")),
        QStringList({QStringLiteral("完成|批量处理完成!"),
            QStringLiteral("错误|批量处理出错:\n") + path + QStringLiteral(": 未检测到人脸")}));
    // Hidden files are included, so even a temporary file left in the output folder counts as
    // something written.
    QCOMPARE(QDir(out).entryList(QDir::Files | QDir::Hidden), QStringList());
}

} // namespace tessavo

TESSAVO_GUI_TEST_MAIN(tessavo::IdPhotoDialogTest)
#include "tst_id_photo_dialog.moc"
