#ifndef CANLIBWORKER_H
#define CANLIBWORKER_H

#include <QElapsedTimer>
#include <QReadWriteLock>

#include <functional>
#include <memory>

class QObject;
class QThread;

// The layer's one worker thread. Every device of every channel lives on it, and so does
// the virtual bus server that the first virtual channel of the process starts. It runs
// from first use until the application object is destroyed; then a post routine closes
// the channels (through the stop hook), quits the thread and waits for it.
class CanlibWorker
{
public:
    static CanlibWorker &instance();

    QThread *thread() const { return m_thread.get(); }
    bool onWorkerThread() const;
    // Milliseconds since the layer started: the time base of frame time stamps.
    unsigned long elapsedMs() const;

    // Runs the function on the worker and returns its result; directly when called on the
    // worker itself (a blocking hand-over to oneself would never return), and the fallback
    // without running it once the worker has stopped.
    int call(const std::function<int()> &function, int fallback);
    // Queues the function for the worker without waiting; false once it has stopped.
    bool post(std::function<void()> function);

    // Runs at shutdown, before the thread stops, on the thread that destroys the
    // application object.
    void setStopHook(std::function<void()> hook);

    ~CanlibWorker();
    CanlibWorker(const CanlibWorker &) = delete;
    CanlibWorker &operator=(const CanlibWorker &) = delete;

private:
    CanlibWorker();
    static void stopAtExit();
    void stop();

    std::unique_ptr<QThread> m_thread;
    std::unique_ptr<QObject> m_context;
    QElapsedTimer m_clock;
    // Readers: blocking calls in flight; the writer: stop(), which must not quit the
    // thread under a caller waiting for it.
    QReadWriteLock m_stopLock;
    bool m_stopped = false;
    std::function<void()> m_stopHook;
};

#endif
