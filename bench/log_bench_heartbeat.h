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

namespace log_bench {

constexpr int heartbeat_ms = 10;

struct Usage
{
    double cpu_ms;
    long faults;
};

Usage usage_now()
{
    rusage ru {};
    getrusage(RUSAGE_SELF, &ru);
    const auto ms
        = [](timeval t) { return double(t.tv_sec) * 1000.0 + double(t.tv_usec) / 1000.0; };
    return {ms(ru.ru_utime) + ms(ru.ru_stime), ru.ru_minflt};
}

double rss_mb()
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
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(heartbeat_ms);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
    }

    void start()
    {
        m_base_rss = rss_mb();
        m_peak_rss = m_base_rss;
        m_clock.start();
        m_last = 0;
        m_late.clear();
        m_at.clear();
        m_timer.start();
    }

    void stop()
    {
        tick();
        m_timer.stop();
    }

    qint64 now() const { return m_clock.nsecsElapsed(); }

    // Over the ticks up to the first one after until_ns (of now()'s clock):
    // later ones only measure the idle wait for the end.
    double latency_percentile(double p, qint64 until_ns) const
    {
        std::vector<double> sorted;
        for (size_t i = 0; i < m_late.size(); ++i) {
            sorted.push_back(m_late[i]);
            if (m_at[i] > until_ns)
                break;
        }
        if (sorted.empty())
            return 0;
        std::sort(sorted.begin(), sorted.end());
        return sorted[std::min(sorted.size() - 1, size_t(p * double(sorted.size())))];
    }

    double rss_growth_mb() const { return m_peak_rss - m_base_rss; }

private:
    void tick()
    {
        const qint64 now = m_clock.nsecsElapsed();
        m_late.push_back(std::max(0.0, double(now - m_last) / 1e6 - heartbeat_ms));
        m_at.push_back(now);
        m_last = now;
        m_peak_rss = std::max(m_peak_rss, rss_mb());
    }

    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    std::vector<double> m_late;
    std::vector<qint64> m_at;
    double m_base_rss = 0;
    double m_peak_rss = 0;
};

} // namespace log_bench
