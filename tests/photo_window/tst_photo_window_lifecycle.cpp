// Windows and jobs that outlive each other: several windows, closing or
// destroying a window during a job, a new job while a cancelled one winds
// down, quitting the application, and a model that cannot be loaded.
#include "gui/main/main_window.h"
#include "gui/photo/photo_id_tool.h"
#include "gui/photo/photo_preview.h"
#include "gui_test_main.h"
#include "photo/cutout/segmentation_model.h"
#include "window_test_support.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTest>

#include <csignal>
#include <sys/types.h>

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
    void close_during_job_asks_first_data();
    void close_during_job_asks_first();
    void ended_from_outside_during_enhancement_data();
    void ended_from_outside_during_enhancement();
    void ended_from_outside_during_batch_data();
    void ended_from_outside_during_batch();
    void destroying_window_during_job_ends_it();
    void quitting_application_during_job_ends_it();
    void new_job_while_cancelled_one_winds_down();
    void missing_model_starts_nothing();
    void enhancement_runs_without_model();

private:
    void start_enhancement(tessavo::PhotoIDTool *window);
    void batch_cut_out(tessavo::PhotoIDTool *window, const QString &photo, const QString &out,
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

void PhotoWindowLifecycleTest::start_enhancement(tessavo::PhotoIDTool *window)
{
    open_in(
        window, write_image(figure_image(64, 64), sandbox->work_path(QStringLiteral("big.png"))));
    QVERIFY(click(window, "enhance_btn"));
    QTRY_VERIFY_WITH_TIMEOUT(upscaler_running(), 60000);
}

// The batch cut-out of one photo into out, answering the box that ends it.
void PhotoWindowLifecycleTest::batch_cut_out(tessavo::PhotoIDTool *window, const QString &photo,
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
    tessavo::MainWindow main_window;
    main_window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&main_window));
    auto tools = [] {
        QList<tessavo::PhotoIDTool *> found;
        for (QWidget *top : QApplication::topLevelWidgets()) {
            if (auto *tool = qobject_cast<tessavo::PhotoIDTool *>(top))
                found << tool;
        }
        return found;
    };
    const qsizetype before = tools().size();
    QVERIFY(click(&main_window, "pushButton_24"));
    QVERIFY(click(&main_window, "pushButton_24"));
    const QList<tessavo::PhotoIDTool *> opened = tools();
    QCOMPARE(opened.size(), before + 2);
    // Both stay open and usable: each is its own window.
    for (tessavo::PhotoIDTool *tool : opened) {
        windows.emplace_back(tool); // owned here from now on, closed in cleanup
        QVERIFY(tool->isVisible());
        QVERIFY(tool->isWindow());
        QCOMPARE(tool->windowTitle(), QStringLiteral("一键抠图"));
        QVERIFY(button(tool, "open_btn")->isEnabled());
    }
}

void PhotoWindowLifecycleTest::two_windows_run_jobs_at_once()
{
    tessavo::PhotoIDTool *first = new_window();
    tessavo::PhotoIDTool *second = new_window();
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
    tessavo::PhotoIDTool *window = new_window();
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

void PhotoWindowLifecycleTest::close_during_job_asks_first_data()
{
    QTest::addColumn<bool>("stop");
    QTest::newRow("no: the window and its job stay") << false;
    QTest::newRow("yes: the job is stopped and its files go") << true;
}

void PhotoWindowLifecycleTest::close_during_job_asks_first()
{
    QFETCH(bool, stop);
    tessavo::PhotoIDTool *window = new_window();
    QVERIFY(window);
    QStringList status;
    watch_status(window, &status);
    start_enhancement(window);
    QString question;
    driver->then(QStringLiteral("stop?"), [&question, stop](QWidget *active) {
        auto *box = qobject_cast<QMessageBox *>(active);
        if (!box || !box->button(QMessageBox::Yes))
            return false;
        question = box->windowTitle() + QLatin1Char('|') + box->text();
        QAbstractButton *answer = box->button(stop ? QMessageBox::Yes : QMessageBox::No);
        QTimer::singleShot(0, box, [answer] { answer->click(); });
        return true;
    });
    QTimer::singleShot(0, window, [window] { window->close(); });
    QTRY_VERIFY(driver->done());
    QVERIFY2(question.startsWith(QStringLiteral("提示|正在处理图片。")), qPrintable(question));

    if (!stop) {
        QVERIFY(window->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(status.contains(QStringLiteral("处理完成!")), 240000);
        QCOMPARE(sandbox->temp_entries().size(), 2); // the working copy and the result
        return;
    }
    QVERIFY(!window->isVisible());
    // Stopped at once, and nothing of the job or the window is left.
    QTRY_VERIFY_WITH_TIMEOUT(!upscaler_running(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(running_jobs(window), 0, 30000);
    QCOMPARE(sandbox->temp_entries(), QStringList());
    QVERIFY(!status.contains(QStringLiteral("处理完成!")));
    QCOMPARE(driver->seen.size(), 2); // the file dialog and the question only
}

void PhotoWindowLifecycleTest::ended_from_outside_during_enhancement_data()
{
    QTest::addColumn<int>("signal_number");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGKILL") << int(SIGKILL);
}

// The program itself, ended from outside while the upscaler runs: the
// upscaler never outlives it, and unless it was killed outright (nothing can
// clean up then) no temporary file is left.
void PhotoWindowLifecycleTest::ended_from_outside_during_enhancement()
{
    QFETCH(int, signal_number);
    const QString photo
        = write_image(figure_image(64, 64), sandbox->work_path(QStringLiteral("big.png")));
    QProcess program;
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TMPDIR"), sandbox->temp_dir);
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(TESSAVO_SIGTERM_HELPER), {photo});
    QVERIFY(program.waitForStarted());
    qint64 upscaler = 0;
    QTRY_VERIFY_WITH_TIMEOUT((upscaler = upscaler_child_of(program.processId())) > 0, 120000);
    QVERIFY(!sandbox->temp_entries().isEmpty());

    QVERIFY(::kill(pid_t(program.processId()), signal_number) == 0);
    QTRY_COMPARE_WITH_TIMEOUT(program.state(), QProcess::NotRunning, 30000);
    // Not re-parented and left to run on for seconds more: gone with it.
    QTRY_VERIFY_WITH_TIMEOUT(::kill(pid_t(upscaler), 0) != 0, 3000);
    if (signal_number == SIGKILL) {
        QCOMPARE(program.exitStatus(), QProcess::CrashExit);
        // What the killed program could not clean up is cleared here.
        for (const QString &path : sandbox->temp_paths()) {
            if (QFileInfo(path).isDir())
                QDir(path).removeRecursively();
            else
                QFile::remove(path);
        }
        return;
    }
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    QCOMPARE(sandbox->temp_entries(), QStringList());
}

void PhotoWindowLifecycleTest::ended_from_outside_during_batch_data()
{
    QTest::addColumn<int>("signal_number");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGHUP") << int(SIGHUP);
}

// A logout or shutdown during a batch: the program stops the batch and ends
// within seconds without asking "要停止并关闭窗口吗？" (nobody is there to
// answer), and what it wrote is whole.
void PhotoWindowLifecycleTest::ended_from_outside_during_batch()
{
    QFETCH(int, signal_number);
    const QString out = sandbox->work_path(QStringLiteral("out"));
    QVERIFY(QDir().mkpath(out));
    QVERIFY(QDir().mkpath(sandbox->work_path(QStringLiteral("in"))));
    QStringList arguments {QStringLiteral("--batch"), out};
    for (int i = 0; i < 20; ++i)
        arguments << write_image(
            figure_image(320, 320), sandbox->work_path(QStringLiteral("in/p%1.png").arg(i)));
    QProcess program;
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TMPDIR"), sandbox->temp_dir);
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(TESSAVO_SIGTERM_HELPER), arguments);
    QVERIFY(program.waitForStarted());
    // Under way: the first result is written, the last is not.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(out + QStringLiteral("/p0.png")), 120000);

    QVERIFY(::kill(pid_t(program.processId()), signal_number) == 0);
    QVERIFY2(program.waitForFinished(15000), "still running: it must not wait for an answer");
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    const QStringList written = QDir(out).entryList(QDir::Files | QDir::Hidden);
    QVERIFY(!written.isEmpty());
    QVERIFY2(written.size() < 20, "the batch was stopped, not finished");
    for (const QString &name : written) {
        QVERIFY2(!name.startsWith(u'.'), qPrintable(name));
        QVERIFY2(!QImage(out + u'/' + name).isNull(), qPrintable(name)); // whole
    }
    QCOMPARE(sandbox->temp_entries(), QStringList());
}

void PhotoWindowLifecycleTest::destroying_window_during_job_ends_it()
{
    tessavo::PhotoIDTool *window = new_window();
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
    tessavo::PhotoIDTool *window = new_window();
    QVERIFY(window);
    start_enhancement(window);
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    QCoreApplication::exec(); // quits at once and tells everyone it is about to
    QVERIFY(!upscaler_running());
    QCOMPARE(running_jobs(window), 0);
    // Quitting is the end of the window's working files too.
    QCOMPARE(sandbox->temp_entries(), QStringList());
}

void PhotoWindowLifecycleTest::new_job_while_cancelled_one_winds_down()
{
    tessavo::PhotoIDTool *window = new_window();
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
        (QStringList {QStringLiteral("选择图片"), QStringLiteral("正在打开…"),
            QStringLiteral("正在处理图片..."), QStringLiteral("已取消处理"),
            QStringLiteral("正在处理图片..."), QStringLiteral("处理完成!")}));
    QCOMPARE(sandbox->temp_entries().size(), 2);
    QCOMPARE(results_with_alpha(), 1); // the cut-out, and nothing of the cancelled job
}

void PhotoWindowLifecycleTest::missing_model_starts_nothing()
{
    const QString missing = sandbox->work_path(QStringLiteral("nowhere/u2netp.onnx"));
    tessavo::ScopedModelPath model(missing);
    tessavo::PhotoIDTool *window = new_window();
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
    QCOMPARE(window->statusBar()->currentMessage(), QString()); // no job said it started
    QTRY_VERIFY(!window->findChild<QProgressDialog *>());
    for (const char *name : {"open_btn", "remove_bg_btn", "enhance_btn", "apply_bg_color_btn",
             "save_btn", "batch_open_btn", "batch_bg_btn", "batch_enhance_btn"})
        QVERIFY2(button(window, name)->isEnabled(), name);
    QCOMPARE(QDir(out).entryList(QDir::Files), QStringList());
}

// The upscaler never uses the cut-out model.
void PhotoWindowLifecycleTest::enhancement_runs_without_model()
{
    tessavo::ScopedModelPath model(sandbox->work_path(QStringLiteral("nowhere/u2netp.onnx")));
    tessavo::PhotoIDTool *window = new_window();
    QVERIFY(window);
    QStringList status;
    watch_status(window, &status);
    open_in(window, write_image(figure_image(16, 16), sandbox->work_path(QStringLiteral("s.png"))));
    QVERIFY(click(window, "enhance_btn"));
    QTRY_VERIFY_WITH_TIMEOUT(status.contains(QStringLiteral("处理完成!")), 240000);
    QCOMPARE(driver->seen, QStringList {QStringLiteral("选择图片")});
}

TESSAVO_GUI_TEST_MAIN(PhotoWindowLifecycleTest)

#include "tst_photo_window_lifecycle.moc"
