/*
 * Drives a DtrxNode that lives on the CAN worker thread from any other thread. start() creates the
 * node, forwards its signals through the runner's own, moves it to the worker, and configures and
 * starts it there. The accessors go through call() and runOnNodeThread(), which run a lambda on
 * the node's thread and wait for it. stop() hands the node back to its own thread for deletion and
 * blocks until it is gone, and start() refuses while a node exists, so the runner holds at most
 * one node.
 */
#include "dtrxnoderunner.h"

#include "canchannels.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QSemaphore>
#include <QThread>
#include <QTimer>

DtrxNodeRunner::DtrxNodeRunner(QObject *parent) : QObject(parent) { }

DtrxNodeRunner::~DtrxNodeRunner()
{
    stop();
}

// Fails without creating anything when a node already exists or the worker thread is missing or
// stopped. On a later failure, stop() tears down the half-built node so a new start() can try
// again.
bool DtrxNodeRunner::start(const DtrxNodeConfig &config, QString *error)
{
    if (m_node) {
        if (error)
            *error = QStringLiteral("the simulated node is already running");
        return false;
    }
    QThread *thread = canlibIoThread();
    if (!thread || !thread->isRunning()) {
        if (error)
            *error = QStringLiteral("the CAN worker thread is not running");
        return false;
    }
    auto node = std::make_unique<DtrxNode>();
    // These are connected before moveToThread so no emission is missed. Once the node lives on the
    // worker, its signals reach the runner queued through the runner's own thread.
    connect(node.get(), &DtrxNode::busJoined, this, &DtrxNodeRunner::busJoined);
    connect(node.get(), &DtrxNode::busError, this, &DtrxNodeRunner::busError);
    connect(node.get(), &DtrxNode::sdoServed, this, &DtrxNodeRunner::sdoServed);
    connect(node.get(), &DtrxNode::cycleSent, this, &DtrxNodeRunner::cycleSent);
    connect(node.get(), &DtrxNode::bootupSent, this, &DtrxNodeRunner::bootupSent);
    connect(node.get(), &DtrxNode::logMessage, this, &DtrxNodeRunner::logMessage);
    node->moveToThread(thread);
    m_node = std::move(node);

    QString reason;
    // configure() and start() both run on the worker thread. start() is skipped when configure()
    // fails, and either one writes its reason into the same string.
    const bool started = call(
        [&](DtrxNode &n) { return n.configure(config, &reason) && n.start(&reason); });
    if (!started) {
        stop();
        if (error)
            *error = reason;
    }
    return started;
}

void DtrxNodeRunner::stop()
{
    if (!m_node)
        return;
    // Ownership is released first, so isRunning() reports false at once and no further call
    // reaches the node while it shuts down.
    DtrxNode *node = m_node.release();
    QThread *thread = node->thread();
    if (QThread::currentThread() == thread || !thread->isRunning()) {
        // On the node's own thread, or the worker has already ended (application shutdown)
        // and nothing runs the node any more.
        node->stop();
        delete node;
        return;
    }
    // The node goes on its own thread, after the event that stops it: that thread may be
    // inside none of the node's code when it is deleted.
    QSemaphore done;
    // The semaphore is released on the node's thread as the node is destroyed. The acquire() below
    // blocks the caller until then, which keeps done alive for as long as the lambda can use it.
    connect(
        node, &QObject::destroyed, node, [&done] { done.release(); }, Qt::DirectConnection);
    QMetaObject::invokeMethod(
        node,
        [node] {
            node->stop();
            node->deleteLater();
        },
        Qt::QueuedConnection);
    done.acquire();
}

bool DtrxNodeRunner::isRunning() const
{
    return m_node != nullptr;
}

bool DtrxNodeRunner::waitJoined(int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!isJoined()) {
        // Gives up when the node was stopped meanwhile or the deadline passed. Otherwise it waits
        // up to 50 ms, less near the deadline, and checks again.
        if (!m_node || deadline.hasExpired())
            return false;
        QEventLoop loop;
        QTimer::singleShot(qMin<qint64>(deadline.remainingTime(), 50), &loop, &QEventLoop::quit);
        // busJoined or busError ends the wait early, and the local loop is what delivers those
        // queued signals from the node.
        connect(this, &DtrxNodeRunner::busJoined, &loop, &QEventLoop::quit);
        connect(this, &DtrxNodeRunner::busError, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

void DtrxNodeRunner::runOnNodeThread(const std::function<void(DtrxNode &)> &task) const
{
    if (!m_node)
        return;
    DtrxNode *node = m_node.get();
    if (QThread::currentThread() == node->thread()) {
        task(*node);
        return;
    }
    // With the worker stopped, a blocking queued call would never return, so the task is dropped.
    if (!node->thread()->isRunning())
        return;
    // The caller blocks until the task has run, which is why capturing task by reference is valid
    // here.
    QMetaObject::invokeMethod(
        node, [node, &task] { task(*node); }, Qt::BlockingQueuedConnection);
}

bool DtrxNodeRunner::isJoined() const
{
    return call([](DtrxNode &node) { return node.isJoined(); });
}

DtrxCounters DtrxNodeRunner::counters() const
{
    return call([](DtrxNode &node) { return node.counters(); });
}

QList<DtrxModule> DtrxNodeRunner::table() const
{
    return call([](DtrxNode &node) { return node.table(); });
}

bool DtrxNodeRunner::setTable(const QList<DtrxModule> &modules, QString *error)
{
    return call([&](DtrxNode &node) { return node.setTable(modules, error); });
}

bool DtrxNodeRunner::setLayout(const DtrxLayout &layout, QString *error)
{
    return call([&](DtrxNode &node) { return node.setLayout(layout, error); });
}

DtrxFaults DtrxNodeRunner::faults() const
{
    return call([](DtrxNode &node) { return node.faults(); });
}

bool DtrxNodeRunner::setFaults(const DtrxFaults &faults, QString *error)
{
    return call([&](DtrxNode &node) { return node.setFaults(faults, error); });
}

DtrxTimings DtrxNodeRunner::timings() const
{
    return call([](DtrxNode &node) { return node.timings(); });
}

bool DtrxNodeRunner::setTimings(const DtrxTimings &timings, QString *error)
{
    return call([&](DtrxNode &node) { return node.setTimings(timings, error); });
}

bool DtrxNodeRunner::sendEmergency(quint16 code, quint8 errorRegister,
                                   const QByteArray &manufacturerBytes)
{
    return call(
        [&](DtrxNode &node) { return node.sendEmergency(code, errorRegister, manufacturerBytes); });
}

bool DtrxNodeRunner::sendModuleEmergency(int address, quint8 kind)
{
    return call([&](DtrxNode &node) { return node.sendModuleEmergency(address, kind); });
}

bool DtrxNodeRunner::sendBootup()
{
    return call([](DtrxNode &node) { return node.sendBootup(); });
}
