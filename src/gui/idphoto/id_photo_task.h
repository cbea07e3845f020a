#pragma once

#include <QThread>

#include <atomic>
#include <functional>

namespace tessavo {

// Runs one piece of ID-photo work on a thread of its own. The work keeps
// its results in state it shares with whoever started it and never touches
// widgets. The task deletes itself once the work has returned, so the
// dialog that started it may go away first without waiting for it: closing
// then only asks the work to stop early.
class IdPhotoTask : public QThread
{
    Q_OBJECT

public:
    using Work = std::function<void(IdPhotoTask &task)>;

    // A task for `work` that deletes itself once it has ended; connect to it,
    // then start() it.
    static IdPhotoTask *create(Work work);

    // Asks the work to stop at its next check; safe from any thread.
    void cancel() { cancelled = true; }
    bool is_cancelled() const { return cancelled; }
    // Called by the work: hands a progress value to `progress`'s receivers.
    void report(int value) { emit progress(value); }

signals:
    void progress(int value);

protected:
    void run() override { work(*this); }

private:
    explicit IdPhotoTask(Work work);

    Work work;
    std::atomic_bool cancelled {false};
};

} // namespace tessavo
