#include "gui/idphoto/id_photo_task.h"

#include <QCoreApplication>

namespace tessavo {

namespace {

// A photo takes up to a few seconds; a task that outlives this at quit is
// left to end on its own.
constexpr int quit_wait_ms = 10000;

} // namespace

IdPhotoTask::IdPhotoTask(Work work)
    : work(std::move(work))
{
}

IdPhotoTask *IdPhotoTask::create(Work work)
{
    auto *task = new IdPhotoTask(std::move(work));
    connect(task, &QThread::finished, task, &QObject::deleteLater);
    // No running thread may be torn down with the application.
    if (auto *app = QCoreApplication::instance()) {
        connect(app, &QCoreApplication::aboutToQuit, task, [task] {
            task->cancel();
            task->wait(QDeadlineTimer(quit_wait_ms));
        });
    }
    return task;
}

} // namespace tessavo
