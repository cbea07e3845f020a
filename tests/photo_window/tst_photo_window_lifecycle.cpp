// Windows and jobs that outlive each other: several windows, closing or
// destroying a window during a job, a new job while a cancelled one winds
// down, quitting the application, and a model that cannot be loaded.
#include "gui_test_main.h"
#include "main/main_window.h"
#include "photo/photo_id_tool.h"
#include "photo/photo_preview.h"
#include "segmentation_model.h"
#include "window_test_support.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTest>

using namespace testing;

class PhotoWindowLifecycleTest : public QObject, private WindowFixture
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void main_window_opens_a_new_window_each_press();
    void two_windows_run_jobs_at_once();
    void close_deletes_working_copies_keeps_outputs();
    void result_arriving_after_close_is_deleted();
    void destroying_window_during_job_ends_it();
    void quitting_application_during_job_ends_it();
    void new_job_while_cancelled_one_winds_down();
    void missing_model_starts_nothing();

private:
    void start_enhancement(PhotoIDTool *window);
    void batch_cut_out(PhotoIDTool *window, const QString &photo, const QString &out,
        const QString &last_box, int timeout_ms);
    int results_with_alpha() const;
};

void PhotoWindowLifecycleTest::initTestCase()
{
    // The quitting test ends one event loop of its own; the windows of the
    // other tests must not end the application when they close.
    QApplication::setQuitOnLastWindowClosed(false);
    require_model();
}

void PhotoWindowLifecycleTest::init()
{
    start_fixture();
}

void PhotoWindowLifecycleTest::cleanup()
{
    finish_fixture();
}

int PhotoWindowLifecycleTest::results_with_alpha() const
{
    int count = 0;
    for (const QString &path : sandbox->temp_paths())
        count += QImage(path).hasAlphaChannel() ? 1 : 0;
    return count;
}

void PhotoWindowLifecycleTest::start_enhancement(PhotoIDTool *window)
{
    open_in(
        window, write_image(figure_image(64, 64), sandbox->work_path(QStringLiteral("big.png"))));
    QVERIFY(click(window, "enhance_btn"));
    QTRY_VERIFY_WITH_TIMEOUT(upscaler_running(), 60000);
}

// The batch cut-out of one photo into out, answering the box that ends it.
void PhotoWindowLifecycleTest::batch_cut_out(PhotoIDTool *window, const QString &photo,
    const QString &out, const QString &last_box, int timeout_ms)
{
    QDir().mkpath(out);
    driver->choose_files({photo});
    driver->choose_directory(out);
    driver->press_box(last_box);
    QVERIFY(click(window, "batch_open_btn"));
    QTRY_VERIFY_WITH_TIMEOUT(driver->done(), timeout_ms);
}

void PhotoWindowLifecycleTest::main_window_opens_a_new_window_each_press()
{
    MainWindow main_window;
    main_window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&main_window));
    auto tools = [] {
        QList<PhotoIDTool *> found;
        for (QWidget *top : QApplication::topLevelWidgets()) {
            if (auto *tool = qobject_cast<PhotoIDTool *>(top))
                found << tool;
        }
        return found;
    };
    const qsizetype before = tools().size();
    QVERIFY(click(&main_window, "pushButton_24"));
    QVERIFY(click(&main_window, "pushButton_24"));
    const QList<PhotoIDTool *> opened = tools();
    QCOMPARE(opened.size(), before + 2);
    // Both stay open and usable: each is its own window.
    for (PhotoIDTool *tool : opened) {
        windows.emplace_back(tool); // owned here from now on, closed in cleanup
        QVERIFY(tool->isVisible());
        QVERIFY(tool->isWindow());
        QCOMPARE(tool->windowTitle(), QStringLiteral("一键抠图"));
        QVERIFY(button(tool, "open_btn")->isEnabled());
    }
}

void PhotoWindowLifecycleTest::two_windows_run_jobs_at_once()
{
    PhotoIDTool *first = new_window();
    PhotoIDTool *second = new_window();
    QVERIFY(first && second);
    QStringList first_status;
    QStringList second_status;
    watch_status(first, &first_status);
    watch_status(second, &second_status);

    start_enhancement(first);
    open_in(second, write_image(figure_image(80, 60), sandbox->work_path(QStringLiteral("b.png"))));
    QVERIFY(click(second, "remove_bg_btn"));
    QTRY_VERIFY_WITH_TIMEOUT(second_status.contains(QStringLiteral("处理完成!")), 60000);
    QTRY_VERIFY_WITH_TIMEOUT(first_status.contains(QStringLiteral("处理完成!")), 240000);
    QVERIFY(!first_status.contains(QStringLiteral("处理失败!")));
    QVERIFY(!second_status.contains(QStringLiteral("处理失败!")));
    // Each window shows its own result: the enlarged photo and the cut-out.
    QStringList sizes;
    for (const QString &path : sandbox->temp_paths()) {
        const QSize size = QImage(path).size();
        sizes << QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
    }
    sizes.sort();
    QCOMPARE(sizes,
        (QStringList {QStringLiteral("256x256"), QStringLiteral("64x64"), QStringLiteral("80x60"),
            QStringLiteral("80x60")}));
    QCOMPARE(results_with_alpha(), 1);
    QCOMPARE(sandbox->temp_entries().size(), 4); // two working copies, two results
}

void PhotoWindowLifecycleTest::close_deletes_working_copies_keeps_outputs()
{
    PhotoIDTool *window = new_window();
    QVERIFY(window);
    QStringList status;
    watch_status(window, &status);
    const QString photo
        = write_image(figure_image(60, 60), sandbox->work_path(QStringLiteral("p.png")));
    open_in(window, photo);
    QVERIFY(click(window, "remove_bg_btn"));
    QTRY_VERIFY_WITH_TIMEOUT(status.contains(QStringLiteral("处理完成!")), 60000);

    const QString saved = sandbox->work_path(QStringLiteral("saved.png"));
    driver->save_as(saved);
    driver->press_box(QStringLiteral("成功"));
    QVERIFY(click(window, "save_btn"));
    QTRY_VERIFY(driver->done());

    const QString out = sandbox->work_path(QStringLiteral("out"));
    batch_cut_out(window, photo, out, QStringLiteral("完成"), 60000);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(sandbox->temp_entries().size(), 2);

    window->close();
    QVERIFY(!window->isVisible());
    QCOMPARE(sandbox->temp_entries(), QStringList());
    QVERIFY(QFile::exists(saved));
    QVERIFY(QFile::exists(out + QStringLiteral("/p.png")));
    QVERIFY(QFile::exists(photo));
}

void PhotoWindowLifecycleTest::result_arriving_after_close_is_deleted()
{
    PhotoIDTool *window = new_window();
    QVERIFY(window);
    start_enhancement(window);
    window->close();
    QVERIFY(!window->findChild<QProgressDialog *>()
        || !window->findChild<QProgressDialog *>()->isVisible());
    // The job runs to its end on the working copy it was given; then the
    // result, having nowhere to go, and the working copy are deleted.
    QVERIFY(upscaler_running());
    QCOMPARE(sandbox->temp_entries()
                 .filter(QRegularExpression(QStringLiteral("^tessavo-\\w+\\.png$")))
                 .size(),
        1);
    QTRY_COMPARE_WITH_TIMEOUT(running_jobs(window), 0, 240000);
    QCOMPARE(sandbox->temp_entries(), QStringList());
    QCOMPARE(driver->seen, QStringList {QStringLiteral("选择图片")});
}

void PhotoWindowLifecycleTest::destroying_window_during_job_ends_it()
{
    PhotoIDTool *window = new_window();
    QVERIFY(window);
    start_enhancement(window);
    // The window goes away with its job still running: the upscaler is
    // ended and the job thread waited for, nothing is left behind.
    windows.clear();
    QVERIFY(!upscaler_running());
    QCOMPARE(sandbox->temp_entries(), QStringList());
}

void PhotoWindowLifecycleTest::quitting_application_during_job_ends_it()
{
    PhotoIDTool *window = new_window();
    QVERIFY(window);
    start_enhancement(window);
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    QCoreApplication::exec(); // quits at once and tells everyone it is about to
    QVERIFY(!upscaler_running());
    QCOMPARE(running_jobs(window), 0);
    QCOMPARE(sandbox->temp_entries().filter(QStringLiteral("enhance")), QStringList());
}

void PhotoWindowLifecycleTest::new_job_while_cancelled_one_winds_down()
{
    PhotoIDTool *window = new_window();
    QVERIFY(window);
    watch_status(window, &driver->seen);
    start_enhancement(window);
    auto *progress = window->findChild<QProgressDialog *>();
    QVERIFY(progress);
    QTest::mouseClick(progress->findChild<QPushButton *>(), Qt::LeftButton);
    // The controls come back at once; a new job replaces the cancelled one,
    // whose failure no longer concerns anybody.
    QVERIFY(click(window, "remove_bg_btn"));
    QTRY_VERIFY_WITH_TIMEOUT(driver->seen.contains(QStringLiteral("处理完成!")), 60000);
    QTRY_COMPARE_WITH_TIMEOUT(running_jobs(window), 0, 60000);
    QCOMPARE(driver->seen,
        (QStringList {QStringLiteral("选择图片"), QStringLiteral("正在处理图片..."),
            QStringLiteral("已取消处理"), QStringLiteral("正在处理图片..."),
            QStringLiteral("处理完成!")}));
    QCOMPARE(sandbox->temp_entries().size(), 2);
    QCOMPARE(results_with_alpha(), 1); // the cut-out, and nothing of the cancelled job
}

void PhotoWindowLifecycleTest::missing_model_starts_nothing()
{
    const QString missing = sandbox->work_path(QStringLiteral("nowhere/u2netp.onnx"));
    tessavo::ScopedModelPath model(missing);
    PhotoIDTool *window = new_window();
    QVERIFY(window);
    const QString photo
        = write_image(figure_image(40, 40), sandbox->work_path(QStringLiteral("p.png")));
    open_in(window, photo);

    driver->press_box(QStringLiteral("错误"));
    QVERIFY(click(window, "remove_bg_btn"));
    QTRY_VERIFY(driver->done());
    const QString out = sandbox->work_path(QStringLiteral("out"));
    // The default wait of QTRY_VERIFY: the error comes before any work.
    batch_cut_out(window, photo, out, QStringLiteral("错误"), 5000);
    if (QTest::currentTestFailed())
        return;

    QCOMPARE(driver->seen.size(), 5);
    for (const QString &box : {driver->seen.at(1), driver->seen.at(4)}) {
        QVERIFY2(box.startsWith(QStringLiteral("错误|")) && box.contains(missing), qPrintable(box));
    }
    QCOMPARE(running_jobs(window), 0);
    QVERIFY(!window->findChild<QStatusBar *>());
    QTRY_VERIFY(!window->findChild<QProgressDialog *>());
    for (const char *name : {"open_btn", "remove_bg_btn", "enhance_btn", "apply_bg_color_btn",
             "save_btn", "batch_open_btn", "batch_bg_btn", "batch_enhance_btn"})
        QVERIFY2(button(window, name)->isEnabled(), name);
    QCOMPARE(QDir(out).entryList(QDir::Files), QStringList());
}

TESSAVO_GUI_TEST_MAIN(PhotoWindowLifecycleTest)

#include "tst_photo_window_lifecycle.moc"
