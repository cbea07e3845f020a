#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class QThread;

namespace tessavo {

// Runs the photo window's short file tasks (decoding an opened photo,
// encoding a saved one) each on a thread of its own, so the GUI thread never
// decodes or encodes a full-size photo. The result reaches `done` on the GUI
// thread through the event loop; once the runner is gone, results are
// dropped, and the result's own destructor cleans up after it.
class PhotoTaskRunner : public QObject
{
    Q_OBJECT

public:
    explicit PhotoTaskRunner(QObject *parent = nullptr);
    // Waits for running tasks, bounded; a task that outlives the wait ends on its own.
    ~PhotoTaskRunner() override;

    template<typename Result>
    void run(std::function<Result()> work, std::function<void(Result &)> done)
    {
        auto box = mailbox;
        start([box, work = std::move(work), done = std::move(done)] {
            auto result = std::make_shared<Result>(work());
            box->post([result, done] { done(*result); });
        });
    }

    int running() const { return static_cast<int>(threads.size()); }
    // Waits at most timeout_ms for the running tasks.
    void wait(int timeout_ms);

private:
    // Where finished tasks post their results; closed when the runner goes,
    // under the lock, so no task posts to a runner being destroyed.
    class Mailbox
    {
    public:
        explicit Mailbox(QObject *receiver)
            : receiver(receiver)
        {
        }
        void post(std::function<void()> delivery);
        void close();

    private:
        std::mutex mutex;
        QObject *receiver;
    };

    void start(std::function<void()> body);

    std::shared_ptr<Mailbox> mailbox;
    std::vector<QThread *> threads;
};

} // namespace tessavo
