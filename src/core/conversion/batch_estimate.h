#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace tessavo {

// The time left for a whole batch: each file weighs its media duration
// (files not yet measured weigh the mean of those that are), and the work
// done so far, over the time it took, gives the pace for the rest.
class BatchEstimate
{
public:
    void start(int file_count);
    void set_duration(int index, double seconds);
    // How far the file at index is, 0 to 1; the files before it are done.
    void set_progress(int index, double fraction);

    // Needs a little work done first: an early pace says little.
    std::optional<double> seconds_left(double elapsed_seconds) const;
    // "第 i/n 个文件，剩余约 M:SS" for the status bar.
    QString status_text(double elapsed_seconds) const;

    // Below this share of the batch done the time left is not guessed.
    static constexpr double min_done_share = 0.01;

private:
    double weight(int index) const;

    QList<double> durations; // 0 = not known
    int current = 0;
    double current_fraction = 0;
};

} // namespace tessavo
