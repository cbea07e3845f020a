// The photo tool window under load, as the user meets it: how long the GUI
// thread is ever blocked while a 24-MP photo is opened, cut out and saved
// (a heartbeat timer on the GUI thread), how long opening and saving take,
// and how long a 12-MP cut-out takes from the click to the picture.
// Usage: bench_photo_window WORK_DIR [ROUNDS]   (runs under Xvfb)
#include "gui/photo/photo_id_tool.h"

#include "gui_heartbeat.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImageWriter>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace tessavo {
namespace {

// A photo-like picture: a figure on a textured background, with noise so
// that the JPEG is as costly to decode as a camera's.
QImage photo(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    QRandomGenerator random(7);
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const int n = int(random.bounded(24));
            line[x] = qRgb(60 + n, 120 + n, 170 + (x * 40) / width);
        }
    }
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(225, 180, 150));
    painter.drawEllipse(QRectF(width * 0.38, height * 0.12, width * 0.24, height * 0.3));
    painter.setBrush(QColor(180, 40, 40));
    painter.drawRoundedRect(QRectF(width * 0.25, height * 0.42, width * 0.5, height * 0.6), 40, 40);
    return image;
}

QString write_jpeg(const QImage &image, const QString &path)
{
    QImageWriter writer(path, "jpeg");
    writer.setQuality(90);
    if (!writer.write(image)) {
        std::fprintf(stderr, "bench_photo_window: cannot write %s\n", qPrintable(path));
        std::exit(1);
    }
    return path;
}

// With PHOTO_WINDOW_TRACE set, the heartbeat's long gaps, to place them.
void trace_gap(qint64 gap_ns, qint64 at_ns)
{
    if (gap_ns / 1000000 > 60 && qEnvironmentVariableIsSet("PHOTO_WINDOW_TRACE"))
        std::fprintf(
            stderr, "photo_window: %lld-ms gap at %lld ms\n", gap_ns / 1000000, at_ns / 1000000);
}

// Runs the event loop until the signal comes (or a minute has passed).
template<typename Signal> bool wait_for(tessavo::PhotoIDTool *window, Signal signal)
{
    QEventLoop loop;
    bool came = false;
    QObject::connect(window, signal, &loop, [&] {
        came = true;
        loop.quit();
    });
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    loop.exec();
    return came;
}

bool wait_until_idle(tessavo::PhotoIDTool *window)
{
    QElapsedTimer waited;
    waited.start();
    auto *open = window->findChild<QPushButton *>(QStringLiteral("open_btn"));
    while (!open->isEnabled() && waited.elapsed() < 120000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return open->isEnabled();
}

struct Spread
{
    double median, low, high;
};

Spread spread(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
    return {median, values.front(), values.back()};
}

// With PHOTO_WINDOW_TRACE set, where a round stands, to place the gaps.
void trace(const char *what)
{
    static QElapsedTimer since_start;
    if (!since_start.isValid())
        since_start.start();
    if (qEnvironmentVariableIsSet("PHOTO_WINDOW_TRACE"))
        std::fprintf(stderr, "photo_window: %s\n", what);
}

void fail(const char *what)
{
    std::fprintf(stderr, "bench_photo_window: %s\n", what);
    std::exit(1);
}

} // namespace
} // namespace tessavo

using namespace tessavo;

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    if (argc < 2)
        fail("usage: bench_photo_window WORK_DIR [ROUNDS]");
    const QDir work(QString::fromLocal8Bit(argv[1]));
    const int rounds = argc > 2 ? std::max(1, atoi(argv[2])) : 3;

    std::fprintf(stderr, "photo_window: writing a 24-MP and a 12-MP JPEG\n");
    const QString big = write_jpeg(photo(6000, 4000), work.filePath(QStringLiteral("24mp.jpg")));
    const QString medium = write_jpeg(photo(4000, 3000), work.filePath(QStringLiteral("12mp.jpg")));

    // The boxes a save ends with are answered at once; they come after the
    // measured part.
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget()))
            box->accept();
    });
    answer.start(20);

    tessavo::PhotoIDTool window;
    window.resize(1100, 800);
    window.show();
    // The longest gap between two ticks of a 5-ms timer on the GUI thread in
    // a round: how long the window could not repaint or take input.
    bench::GuiHeartbeat heartbeat(5, trace_gap);
    auto *cut_out = window.findChild<QPushButton *>(QStringLiteral("remove_bg_btn"));
    auto *restore = window.findChild<QPushButton *>(QStringLiteral("restore_btn"));

    std::vector<double> stalls, opens, saves;
    for (int round = 0; round < rounds; ++round) {
        std::fprintf(stderr, "photo_window: 24-MP round %d of %d\n", round + 1, rounds);
        heartbeat.start();
        QElapsedTimer clock;
        clock.start();
        if (!window.open_image_file(big) || !wait_for(&window, &tessavo::PhotoIDTool::image_opened))
            fail("opening the 24-MP photo did not finish");
        opens.push_back(double(clock.elapsed()));
        trace("opened");
        cut_out->click();
        if (!wait_until_idle(&window))
            fail("the 24-MP cut-out did not finish");
        trace("cut out");
        clock.restart();
        const QString saved = work.filePath(QStringLiteral("cutout-%1.png").arg(round));
        if (!window.save_image_to(saved) || !wait_for(&window, &tessavo::PhotoIDTool::image_saved))
            fail("saving the 24-MP cut-out did not finish");
        saves.push_back(double(clock.elapsed()));
        trace("saved");
        heartbeat.stop();
        const qint64 stall_ms = heartbeat.longest_gap_ns() / 1000000;
        stalls.push_back(double(stall_ms));
        wait_until_idle(&window);
        QFile::remove(saved);
    }

    std::fprintf(stderr, "photo_window: 12-MP click to picture, 5 times\n");
    if (!window.open_image_file(medium) || !wait_for(&window, &tessavo::PhotoIDTool::image_opened))
        fail("opening the 12-MP photo did not finish");
    std::vector<double> clicks;
    for (int i = 0; i < 5; ++i) {
        restore->click();
        QElapsedTimer clock;
        clock.start();
        cut_out->click();
        if (!wait_for(&window, &tessavo::PhotoIDTool::result_shown))
            fail("the 12-MP cut-out showed no result");
        clicks.push_back(double(clock.elapsed()));
        wait_until_idle(&window);
    }

    const Spread stall = spread(stalls);
    const Spread open = spread(opens);
    const Spread save = spread(saves);
    const Spread click = spread(clicks);
    std::printf("gui_max_stall_24mp_ms: %.0f  # longest GUI-thread gap of a 5-ms heartbeat over "
                "%d rounds of open + cut-out + PNG save of a 24-MP JPEG; per round median %.0f "
                "(%.0f-%.0f)\n",
        stall.high, rounds, stall.median, stall.low, stall.high);
    std::printf("open_24mp_ms: %.0f  # median of %d, spread %.0f-%.0f; call to preview shown\n",
        open.median, rounds, open.low, open.high);
    std::printf("save_cutout_24mp_ms: %.0f  # median of %d, spread %.0f-%.0f; call to file "
                "written, PNG\n",
        save.median, rounds, save.low, save.high);
    std::printf("cutout_click_to_preview_12mp_ms: %.0f  # median of 5, spread %.0f-%.0f; click "
                "on 去除背景 to the result on screen\n",
        click.median, click.low, click.high);
    return 0;
}
