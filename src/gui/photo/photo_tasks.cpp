#include "gui/photo/photo_tasks.h"

#include "photo/io/photo_files.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <algorithm>

namespace tessavo {

namespace {
// Quitting waits this long for a decode or encode still under way.
constexpr int quit_wait_ms = 5000;
} // namespace

void PhotoTaskRunner::Mailbox::post(std::function<void()> delivery)
{
    std::lock_guard lock(mutex);
    if (receiver)
        QMetaObject::invokeMethod(receiver, std::move(delivery), Qt::QueuedConnection);
}

void PhotoTaskRunner::Mailbox::close()
{
    std::lock_guard lock(mutex);
    receiver = nullptr;
}

PhotoTaskRunner::PhotoTaskRunner(QObject *parent)
    : QObject(parent)
    , mailbox(std::make_shared<Mailbox>(this))
{
    if (auto *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, [this] {
            wait(quit_wait_ms);
            // No event loop will deliver them now; dropping them lets each
            // result clean up after itself (an opened photo's copy is deleted).
            QCoreApplication::removePostedEvents(this, QEvent::MetaCall);
        });
}

PhotoTaskRunner::~PhotoTaskRunner()
{
    mailbox->close();
    wait(quit_wait_ms);
    for (QThread *thread : threads) {
        disconnect(thread, nullptr, this, nullptr);
        if (thread->wait(QDeadlineTimer(0)))
            delete thread;
        else // outlived the wait: it deletes itself when it ends
            connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    }
}

void PhotoTaskRunner::start(std::function<void()> body)
{
    QThread *thread = QThread::create([body = std::move(body)] {
        run_in_background();
        body();
    });
    threads.push_back(thread);
    connect(thread, &QThread::finished, this, [this, thread] {
        thread->wait();
        std::erase(threads, thread);
        delete thread;
    });
    thread->start();
}

void PhotoTaskRunner::wait(int timeout_ms)
{
    const QDeadlineTimer deadline(timeout_ms);
    for (QThread *thread : threads)
        thread->wait(deadline);
}

} // namespace tessavo
