#pragma once

#include "core/conversion/batch_estimate.h"

#include <QElapsedTimer>
#include <QObject>
#include <QStringList>

namespace tessavo {

class MediaProbe;

// The whole batch's progress for the status bar: reads every file's
// duration with ffprobe, one after another beside the conversions, and
// turns the current file's progress into "第 i/n 个文件，剩余约 …".
class BatchProgress : public QObject
{
    Q_OBJECT

public:
    explicit BatchProgress(QObject *parent = nullptr);
    ~BatchProgress() override;

    void start(const QStringList &files);
    // The file at index is fraction (0 to 1) done; earlier ones are done.
    void set_progress(int index, double fraction);
    // The batch is over: the status goes blank, probing stops.
    void finish();

    bool is_active() const { return active; }

signals:
    void status_changed(const QString &text);

private:
    void probe_next();

    QStringList queue;
    int probed = 0;
    bool active = false;
    BatchEstimate estimate;
    QElapsedTimer clock;
    MediaProbe *probe = nullptr;
};

} // namespace tessavo
