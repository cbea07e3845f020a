#pragma once

// CPU time, resident memory and a GUI-thread heartbeat for the log window's
// benchmark worker.

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace tessavo::log_bench {

constexpr int heartbeat_ms = 10;

struct Usage
{
    double cpu_ms;
    long faults;
};

inline Usage usage_now()
{
    rusage ru {};
    getrusage(RUSAGE_SELF, &ru);
    const auto ms
        = [](timeval t) { return double(t.tv_sec) * 1000.0 + double(t.tv_usec) / 1000.0; };
    return {ms(ru.ru_utime) + ms(ru.ru_stime), ru.ru_minflt};
}

inline double rss_mb()
{
    long pages = 0;
    if (FILE *f = std::fopen("/proc/self/statm", "r")) {
        long size = 0;
        if (std::fscanf(f, "%ld %ld", &size, &pages) != 2)
            pages = 0;
        std::fclose(f);
    }
    return double(pages) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Ticks every heartbeat_ms on the GUI thread; a late tick is time the GUI
// could not answer.
class Heartbeat
{
public:
    Heartbeat()
    {
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(heartbeat_ms);
        QObject::connect(&timer, &QTimer::timeout, [this] { tick(); });
    }

    void start()
    {
        base_rss = rss_mb();
        peak_rss = base_rss;
        clock.start();
        last_tick = 0;
        late_ms.clear();
        tick_at.clear();
        timer.start();
    }

    void stop()
    {
        tick();
        timer.stop();
    }

    qint64 now() const { return clock.nsecsElapsed(); }

    // Over the ticks up to the first one after until_ns (of now()'s clock):
    // later ones only measure the idle wait for the end.
    double latency_percentile(double p, qint64 until_ns) const
    {
        std::vector<double> sorted;
        for (size_t i = 0; i < late_ms.size(); ++i) {
            sorted.push_back(late_ms[i]);
            if (tick_at[i] > until_ns)
                break;
        }
        if (sorted.empty())
            return 0;
        std::sort(sorted.begin(), sorted.end());
        return sorted[std::min(sorted.size() - 1, size_t(p * double(sorted.size())))];
    }

    double rss_growth_mb() const { return peak_rss - base_rss; }

private:
    void tick()
    {
        const qint64 now = clock.nsecsElapsed();
        late_ms.push_back(std::max(0.0, double(now - last_tick) / 1e6 - heartbeat_ms));
        tick_at.push_back(now);
        last_tick = now;
        peak_rss = std::max(peak_rss, rss_mb());
    }

    QTimer timer;
    QElapsedTimer clock;
    qint64 last_tick = 0;
    std::vector<double> late_ms;
    std::vector<qint64> tick_at;
    double base_rss = 0;
    double peak_rss = 0;
};

} // namespace tessavo::log_bench
