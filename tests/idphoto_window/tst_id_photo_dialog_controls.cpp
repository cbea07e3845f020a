// The dialog's controls beyond the main flow: closing while a job runs,
// cancelling a batch, the custom size fields and the colour chooser.

#include "gui_test_main.h"
#include "id_photo_dialog_fixture.h"
#include "message_boxes.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QSpinBox>

using namespace testing;

namespace tessavo {

namespace {

// Types `value` into a spin box as a user would, ending with Enter.
void type_into(QSpinBox *spin, int value)
{
    spin->setFocus();
    QTest::keyClick(spin, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(spin, QString::number(value));
    QTest::keyClick(spin, Qt::Key_Return);
}

int dpi_of(const QImage &image)
{
    return qRound(image.dotsPerMeterX() * 0.0254);
}

} // namespace

/** The "证件照" dialog's cancel and close paths, custom sizes and colours. */
class IdPhotoDialogControlsTest : public QObject, private IdPhotoDialogFixture
{
    Q_OBJECT

private slots:
    void initTestCase() { require_model(); }
    void init()
    {
        start_dialog_fixture();
        QVERIFY(window);
    }
    void cleanup() { finish_dialog_fixture(); }

    void closing_never_waits_for_the_job_data();
    void closing_never_waits_for_the_job();
    void cancelled_batch_keeps_finished_photos();
    void custom_size_data();
    void custom_size();
    void other_colour_from_the_chooser();
    void follows_the_window_result();

private:
    QStringList write_inputs(int count);
};

QStringList IdPhotoDialogControlsTest::write_inputs(int count)
{
    const QImage astronaut(astronaut_path());
    QStringList inputs;
    for (int i = 0; i < count; ++i)
        inputs << write_image(astronaut, sandbox->work_path(QStringLiteral("p%1.png").arg(i)));
    return inputs;
}

void IdPhotoDialogControlsTest::closing_never_waits_for_the_job_data()
{
    QTest::addColumn<bool>("batch");
    QTest::addColumn<bool>("escape"); // else the window's close button
    QTest::newRow("generating, no question") << false << false;
    QTest::newRow("generating, Escape") << false << true;
    QTest::newRow("batch, after asking") << true << false;
}

void IdPhotoDialogControlsTest::closing_never_waits_for_the_job()
{
    QFETCH(bool, batch);
    QFETCH(bool, escape);
    QPointer<IdPhotoDialog> dialog = open_dialog(astronaut_path());
    QVERIFY(dialog);
    const QString out = sandbox->work_path(QStringLiteral("out"));
    QVERIFY(QDir().mkpath(out));
    QSignalSpy ended(dialog.data(), &IdPhotoDialog::job_ended);
    if (batch) {
        driver->choose_files(write_inputs(4));
        driver->choose_directory(out);
        QVERIFY(click(dialog, "batch_btn"));
        QTRY_VERIFY(driver->done());
        driver->then(QStringLiteral("stop the batch"), [](QWidget *active) {
            auto *box = qobject_cast<QMessageBox *>(active);
            if (!box || !box->button(QMessageBox::Yes))
                return false;
            QTimer::singleShot(0, box, [box] { box->button(QMessageBox::Yes)->click(); });
            return true;
        });
    } else {
        QVERIFY(click(dialog, "generate_btn"));
    }
    QPointer<IdPhotoTask> task = dialog->task();
    QVERIFY(task);

    if (escape)
        QTest::keyClick(dialog, Qt::Key_Escape);
    else
        dialog->close();
    // The worker was not waited for: it still runs once close() has returned.
    QVERIFY(task);
    QVERIFY(task->isRunning());
    QTRY_VERIFY(dialog.isNull());
    // It ends on its own, deletes itself and reports to no one.
    QTRY_VERIFY_WITH_TIMEOUT(task.isNull(), 120000);
    QCoreApplication::sendPostedEvents();
    QCOMPARE(ended.size(), 0);
    if (batch) {
        QCOMPARE(driver->seen.filter(QStringLiteral("提示|")).size(), 1);
        // stopped after the photo under way; no completion box, no folder
        QVERIFY(QDir(out).entryList(QDir::Files).size() < 4);
        QCOMPARE(driver->seen.filter(QStringLiteral("完成|")), QStringList());
        QCOMPARE(sandbox->opened_folders(), QStringList());
    }
    // the window opens a new dialog that works
    QVERIFY(dialog = open_dialog(astronaut_path()));
    QVERIFY(generate(dialog));
    QCOMPARE(dialog->result().size(), QSize(295, 413));
}

void IdPhotoDialogControlsTest::cancelled_batch_keeps_finished_photos()
{
    auto *dialog = open_dialog(astronaut_path());
    QVERIFY(dialog);
    const QStringList inputs = write_inputs(3);
    const QString out = sandbox->work_path(QStringLiteral("out"));
    QVERIFY(QDir().mkpath(out));
    driver->choose_files(inputs);
    driver->choose_directory(out);
    driver->then(QStringLiteral("cancel the batch"), [](QWidget *active) {
        auto *progress = qobject_cast<QProgressDialog *>(active);
        if (!progress)
            return false;
        QPushButton *cancel = progress->findChild<QPushButton *>();
        QTimer::singleShot(0, cancel, [cancel] { cancel->click(); });
        return true;
    });
    // the boxes after it are answered as they come: whether the photo under
    // way was written, and so is to be checked, depends on the timing
    BoxRecorder answer_boxes;
    QSignalSpy ended(dialog, &IdPhotoDialog::job_ended);
    QVERIFY(click(dialog, "batch_btn"));
    QTRY_VERIFY_WITH_TIMEOUT(!ended.isEmpty() && driver->done(), 120000);
    QStringList boxes;
    for (const ShownBox &box : std::as_const(answer_boxes.boxes))
        boxes << box.title + QLatin1Char('|') + box.text;
    QVERIFY(!boxes.isEmpty());
    QCOMPARE(boxes.first(), QStringLiteral("完成|批量处理已取消，已完成的照片已保存。"));
    const QStringList written = QDir(out).entryList(QDir::Files);
    QVERIFY2(written.size() < inputs.size(), qPrintable(written.join(u' ')));
    for (const QString &name : written)
        QCOMPARE(QImage(QDir(out).filePath(name)).size(), QSize(295, 413));
    // these small photos all need enlarging: each one written is named, no other
    QStringList to_check;
    if (boxes.size() > 1) {
        QCOMPARE(boxes.size(), 2);
        QStringList lines = boxes[1].split(QLatin1Char('\n'));
        QCOMPARE(lines.takeFirst(), QStringLiteral("提示|以下照片已保存，但请检查:"));
        for (const QString &line : std::as_const(lines)) {
            QVERIFY2(line.contains(QStringLiteral("需要放大")), qPrintable(line));
            to_check << QFileInfo(line.section(QStringLiteral(": "), 0, 0)).completeBaseName()
                    + QStringLiteral(".jpg");
        }
    }
    QCOMPARE(to_check, written);
    QCOMPARE(sandbox->opened_folders(), QStringList {out});
    QVERIFY(button(dialog, "batch_btn")->isEnabled());
    QVERIFY(!dialog->findChild<QProgressDialog *>()
        || !dialog->findChild<QProgressDialog *>()->isVisible());
}

void IdPhotoDialogControlsTest::custom_size_data()
{
    QTest::addColumn<int>("unit"); // 0 pixels, 1 millimetres
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("dpi");
    QTest::addColumn<QSize>("expected");
    QTest::addColumn<int>("expected_dpi");
    QTest::newRow("pixels at 300 dpi") << 0 << 600 << 800 << 300 << QSize(600, 800) << 300;
    QTest::newRow("pixels at 600 dpi") << 0 << 354 << 472 << 600 << QSize(354, 472) << 600;
    QTest::newRow("35x45 mm at 300 dpi") << 1 << 35 << 45 << 300 << QSize(413, 531) << 300;
    QTest::newRow("26x32 mm at 350 dpi") << 1 << 26 << 32 << 350 << QSize(358, 441) << 350;
    // refused: the photo stays at the size it had
    QTest::newRow("pixels too small") << 0 << 30 << 40 << 300 << QSize() << 0;
}

void IdPhotoDialogControlsTest::custom_size()
{
    QFETCH(int, unit);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, dpi);
    QFETCH(QSize, expected);
    QFETCH(int, expected_dpi);
    auto *dialog = open_dialog(astronaut_path());
    QVERIFY(dialog);
    QVERIFY(generate(dialog));
    auto *sizes = dialog->findChild<QComboBox *>(QStringLiteral("size_combo"));
    auto *unit_combo = dialog->findChild<QComboBox *>(QStringLiteral("custom_unit_combo"));
    QVERIFY(!unit_combo->isVisible());
    sizes->setCurrentIndex(sizes->count() - 1);
    QVERIFY(unit_combo->isVisible());
    // typed in quick succession, each field while the last change is still
    // being applied: the last values win
    unit_combo->setCurrentIndex(unit);
    type_into(dialog->findChild<QSpinBox *>(QStringLiteral("custom_dpi_spin")), dpi);
    type_into(dialog->findChild<QSpinBox *>(QStringLiteral("custom_width_spin")), width);
    type_into(dialog->findChild<QSpinBox *>(QStringLiteral("custom_height_spin")), height);
    // Enter in a field pressed no button (no file dialog came up)
    QCOMPARE(driver->seen, QStringList {QStringLiteral("选择图片")});
    auto *warning = dialog->findChild<QLabel *>(QStringLiteral("warning_label"));
    if (expected.isEmpty()) {
        QTRY_VERIFY(!dialog->busy());
        QCOMPARE(warning->text(), QStringLiteral("自定义尺寸须在 50 到 4000 像素之间"));
        return;
    }
    QTRY_VERIFY_WITH_TIMEOUT(!dialog->busy() && dialog->result().size() == expected, 30000);
    QCOMPARE(dpi_of(dialog->result()), expected_dpi);
    QVERIFY(!warning->text().contains(QStringLiteral("自定义尺寸")));
}

void IdPhotoDialogControlsTest::other_colour_from_the_chooser()
{
    auto *dialog = open_dialog(astronaut_path());
    QVERIFY(dialog);
    QVERIFY(generate(dialog));
    const QColor green(10, 200, 30);
    driver->choose_color(green);
    QVERIFY(click(dialog, "color_btn"));
    QTRY_VERIFY(driver->done());
    QCOMPARE(dialog->background(), green);
    QCOMPARE(dialog->result().pixelColor(2, 2), green);
    QVERIFY(dialog->findChild<QLabel *>(QStringLiteral("color_swatch"))
                ->styleSheet()
                .contains(green.name()));
    // a cancelled chooser changes nothing
    driver->cancel_dialog(QStringLiteral("选择背景颜色"));
    QVERIFY(click(dialog, "color_btn"));
    QTRY_VERIFY(driver->done());
    QCOMPARE(dialog->result().pixelColor(2, 2), green);
    // a preset after it
    QVERIFY(click(dialog, "red_btn"));
    QCOMPARE(dialog->result().pixelColor(2, 2), QColor(255, 0, 0));
}

void IdPhotoDialogControlsTest::follows_the_window_result()
{
    QStringList status;
    watch_status(window, &status);
    auto *dialog = open_dialog(astronaut_path());
    QVERIFY(dialog);
    const QString opened = dialog->photo();
    QVERIFY(!opened.isEmpty());
    QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("photo_label"))->text(),
        QStringLiteral("照片: 图片处理窗口中的当前图片"));
    QVERIFY(generate(dialog));

    // a new background in the window, with the dialog still open
    const QColor red(200, 30, 40);
    driver->choose_color(red);
    QVERIFY(click(window, "bg_color_btn"));
    QTRY_VERIFY(driver->done());
    QVERIFY(click(window, "apply_bg_color_btn"));
    QTRY_VERIFY_WITH_TIMEOUT(status.contains(QStringLiteral("处理完成!")), 60000);
    QVERIFY(generate(dialog));
    QVERIFY(dialog->photo() != opened);
    QCOMPARE(QImage(dialog->photo()).pixelColor(2, 2), red);
    QCOMPARE(dialog->result().size(), QSize(295, 413));

    // a photo chosen in the dialog stays, whatever the window shows
    const QString own = write_image(QImage(astronaut_path()).mirrored(true, false),
        sandbox->work_path(QStringLiteral("own.png")));
    driver->choose_files({own});
    QVERIFY(click(dialog, "open_photo_btn"));
    QTRY_VERIFY(driver->done());
    QVERIFY(click(window, "restore_btn"));
    QVERIFY(generate(dialog));
    QCOMPARE(dialog->photo(), own);
}

} // namespace tessavo

TESSAVO_GUI_TEST_MAIN(tessavo::IdPhotoDialogControlsTest)
#include "tst_id_photo_dialog_controls.moc"
