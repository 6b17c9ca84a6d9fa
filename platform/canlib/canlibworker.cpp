#include "canlibworker.h"

#include <QCoreApplication>
#include <QObject>
#include <QThread>

CanlibWorker &CanlibWorker::instance()
{
    static CanlibWorker worker;
    return worker;
}

CanlibWorker::CanlibWorker()
    : m_thread(std::make_unique<QThread>()), m_context(std::make_unique<QObject>())
{
    m_clock.start();
    m_thread->setObjectName(QStringLiteral("canlib-io"));
    m_context->moveToThread(m_thread.get());
    m_thread->start();
    qAddPostRoutine(&CanlibWorker::stopAtExit);
}

CanlibWorker::~CanlibWorker()
{
    // An application object that outlives this static must not call back into it.
    qRemovePostRoutine(&CanlibWorker::stopAtExit);
    // Without an application object nobody stopped the thread; the process is ending
    // anyway, and destroying a running QThread would abort it.
    if (m_thread && m_thread->isRunning()) {
        (void)m_context.release();
        (void)m_thread.release();
    }
}

bool CanlibWorker::onWorkerThread() const
{
    return QThread::currentThread() == m_thread.get();
}

unsigned long CanlibWorker::elapsedMs() const
{
    return static_cast<unsigned long>(m_clock.elapsed());
}

int CanlibWorker::call(const std::function<int()> &function, int fallback)
{
    if (onWorkerThread())
        return function();
    QReadLocker locker(&m_stopLock);
    if (m_stopped)
        return fallback;
    int result = fallback;
    if (!QMetaObject::invokeMethod(m_context.get(), function, Qt::BlockingQueuedConnection,
                                   &result))
        return fallback;
    return result;
}

bool CanlibWorker::post(std::function<void()> function)
{
    QReadLocker locker(&m_stopLock);
    if (m_stopped)
        return false;
    return QMetaObject::invokeMethod(m_context.get(), std::move(function), Qt::QueuedConnection);
}

void CanlibWorker::setStopHook(std::function<void()> hook)
{
    QWriteLocker locker(&m_stopLock);
    m_stopHook = std::move(hook);
}

void CanlibWorker::stopAtExit()
{
    instance().stop();
}

void CanlibWorker::stop()
{
    std::function<void()> hook;
    {
        QReadLocker locker(&m_stopLock);
        if (m_stopped)
            return;
        hook = m_stopHook;
    }
    if (hook)
        hook();
    {
        QWriteLocker locker(&m_stopLock);
        m_stopped = true;
    }
    if (!m_thread)
        return;
    m_thread->quit();
    m_thread->wait();
    // The thread has finished: its objects can go from here.
    m_context.reset();
    m_thread.reset();
}
