#pragma once

// A timer ticking on the GUI thread for the window benchmarks: the gap
// between two ticks is how long the GUI could not repaint or take input.

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

namespace tessavo::bench {

class GuiHeartbeat
{
public:
    // hook, if given, runs at each tick with the gap to the one before
    // and the tick's time, both in ns since start().
    using OnTick = std::function<void(qint64 gap_ns, qint64 at_ns)>;

    explicit GuiHeartbeat(int interval_ms, OnTick hook = {})
        : on_tick(std::move(hook))
    {
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(interval_ms);
        QObject::connect(&timer, &QTimer::timeout, &timer, [this] { tick(); });
    }

    void start()
    {
        clock.start();
        last_tick = 0;
        gaps.clear();
        ticks_at.clear();
        timer.start();
    }

    // The time since the last tick counts as one more gap: a stall at the
    // end is a stall too.
    void stop()
    {
        tick();
        timer.stop();
    }

    qint64 now() const { return clock.nsecsElapsed(); }
    const std::vector<qint64> &gaps_ns() const { return gaps; }
    const std::vector<qint64> &ticks_at_ns() const { return ticks_at; }
    qint64 longest_gap_ns() const
    {
        return gaps.empty() ? 0 : *std::max_element(gaps.begin(), gaps.end());
    }

private:
    void tick()
    {
        const qint64 at = clock.nsecsElapsed();
        gaps.push_back(at - last_tick);
        ticks_at.push_back(at);
        last_tick = at;
        if (on_tick)
            on_tick(gaps.back(), at);
    }

    QTimer timer;
    QElapsedTimer clock;
    OnTick on_tick;
    qint64 last_tick = 0;
    std::vector<qint64> gaps;
    std::vector<qint64> ticks_at;
};

} // namespace tessavo::bench
