/*
 * Estimates a batch's remaining time from two inputs: file durations, probed one at a time, and
 * the progress reported through set_progress. start() resets the counters and launches the first
 * probe, and every finished probe queues the next until the files run out or finish() is called.
 * Only set_progress sends out the estimate's text.
 */
#include "core/conversion/batch_progress.h"

#include "core/conversion/media_probe.h"

namespace tessavo {

BatchProgress::BatchProgress(QObject *parent)
    : QObject(parent)
{
}

BatchProgress::~BatchProgress() = default;

void BatchProgress::start(const QStringList &files)
{
    // A probe still busy with an earlier batch goes, unheard.
    delete probe;
    probe = nullptr;
    queue = files;
    probed = 0;
    active = true;
    estimate.start(int(files.size()));
    clock.start();
    probe_next();
}

void BatchProgress::set_progress(int index, double fraction)
{
    if (!active)
        return;
    estimate.set_progress(index, fraction);
    emit status_changed(estimate.status_text(double(clock.elapsed()) / 1000.0));
}

void BatchProgress::finish()
{
    if (!active)
        return;
    active = false;
    delete probe;
    probe = nullptr;
    emit status_changed({});
}

void BatchProgress::probe_next()
{
    // A call queued by the last probe can still arrive after finish().
    if (!active || probed >= queue.size())
        return;
    if (!probe) {
        probe = new MediaProbe(this);
        connect(probe, &MediaProbe::finished, this,
            [this](const std::optional<MediaInfo> &info, const QString &) {
                if (info && info->duration)
                    estimate.set_duration(probed, *info->duration);
                // Counted even without a duration, so an unreadable file cannot stall the chain.
                ++probed;
                // Not from inside the probe's own signal.
                QMetaObject::invokeMethod(this, &BatchProgress::probe_next, Qt::QueuedConnection);
            });
    }
    probe->start(queue.at(probed));
}

} // namespace tessavo
