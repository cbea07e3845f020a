#pragma once

// CPU time, resident memory and a GUI-thread heartbeat for the log window's
// benchmark worker.

#include "gui_heartbeat.h"
#include "process_usage.h"

#include <algorithm>
#include <cstdio>
#include <unistd.h>
#include <vector>

namespace tessavo::log_bench {

constexpr int heartbeat_ms = 10;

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

// The GUI heartbeat, reporting how late its ticks come, and sampling the
// resident memory at each tick.
class Heartbeat
{
public:
    void start()
    {
        base_rss = rss_mb();
        peak_rss = base_rss;
        beat.start();
    }

    void stop() { beat.stop(); }

    qint64 now() const { return beat.now(); }

    // Over the ticks up to the first one after until_ns (of now()'s clock):
    // later ones only measure the idle wait for the end.
    double latency_percentile(double p, qint64 until_ns) const
    {
        const std::vector<qint64> &gaps = beat.gaps_ns();
        const std::vector<qint64> &tick_at = beat.ticks_at_ns();
        std::vector<double> sorted;
        for (size_t i = 0; i < gaps.size(); ++i) {
            sorted.push_back(std::max(0.0, double(gaps[i]) / 1e6 - heartbeat_ms));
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
    double base_rss = 0;
    double peak_rss = 0;
    bench::GuiHeartbeat beat {
        heartbeat_ms, [this](qint64, qint64) { peak_rss = std::max(peak_rss, rss_mb()); }};
};

} // namespace tessavo::log_bench
