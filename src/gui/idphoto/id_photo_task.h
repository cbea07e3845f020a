#pragma once

#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <functional>

/// Runs ID-photo work on a thread of its own. The work keeps its results in
/// state it shares with the caller and never touches widgets; `on_done` runs
/// on `context`'s thread once it has returned, and the thread then goes away.
/// `report` hands a progress value to `on_progress` on that thread too.
inline QThread *start_id_photo_task(QObject *context,
    std::function<void(const std::function<void(int)> &report)> work, std::function<void()> on_done,
    std::function<void(int)> on_progress = {})
{
    auto report = [context, on_progress](int value) {
        if (on_progress)
            QMetaObject::invokeMethod(
                context, [on_progress, value] { on_progress(value); }, Qt::QueuedConnection);
    };
    QThread *thread = QThread::create([work = std::move(work), report] { work(report); });
    QObject::connect(thread, &QThread::finished, context, [thread, on_done = std::move(on_done)] {
        thread->deleteLater();
        on_done();
    });
    thread->start();
    return thread;
}
