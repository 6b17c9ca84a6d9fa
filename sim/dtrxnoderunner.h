#ifndef DTRXNODERUNNER_H
#define DTRXNODERUNNER_H

#include "dtrxcounters.h"
#include "dtrxfaults.h"
#include "dtrxlayout.h"
#include "dtrxnode.h"
#include "dtrxnodeconfig.h"

#include <QObject>

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

// Runs a DtrxNode in-process on the CAN layer's permanent worker thread, so that the virtual
// bus server, when the node's open starts it, lives on a thread that outlives every user.
// All calls block until the node's thread has carried them out; the node's signals arrive
// here in the runner's own thread.
class DtrxNodeRunner : public QObject
{
    Q_OBJECT

public:
    explicit DtrxNodeRunner(QObject *parent = nullptr);
    ~DtrxNodeRunner() override; // stops and deletes the node on its thread

    // Creates the node, configures and starts it. False with a reason when that fails at
    // once; a later failure to join comes as busError().
    bool start(const DtrxNodeConfig &config, QString *error);
    void stop();                    // stops and deletes the node
    bool waitJoined(int timeoutMs); // runs the caller's event loop while it waits
    bool isRunning() const;

    // Runs fn(node) on the node's thread and returns its result; a default value when no
    // node runs.
    template<typename Fn>
    auto call(Fn &&fn) const -> std::invoke_result_t<Fn, DtrxNode &>
    {
        using Result = std::invoke_result_t<Fn, DtrxNode &>;
        if constexpr (std::is_void_v<Result>) {
            runOnNodeThread([&](DtrxNode &node) { std::forward<Fn>(fn)(node); });
        } else {
            Result result{};
            runOnNodeThread([&](DtrxNode &node) { result = std::forward<Fn>(fn)(node); });
            return result;
        }
    }

    // The calls tests need most.
    bool isJoined() const;
    DtrxCounters counters() const;
    QList<DtrxModule> table() const;
    bool setTable(const QList<DtrxModule> &modules, QString *error = nullptr);
    bool setLayout(const DtrxLayout &layout, QString *error = nullptr);
    DtrxFaults faults() const;
    bool setFaults(const DtrxFaults &faults, QString *error = nullptr);
    DtrxTimings timings() const;
    bool setTimings(const DtrxTimings &timings, QString *error = nullptr);
    bool sendEmergency(quint16 code, quint8 errorRegister, const QByteArray &manufacturerBytes);
    bool sendModuleEmergency(int address, quint8 kind);
    bool sendBootup();

signals:
    void busJoined();
    void busError(const QString &message);
    void sdoServed(int index, int subIndex, quint32 abortCode);
    void cycleSent(qint64 cyclesSent);
    void bootupSent();
    void logMessage(const QString &message);

private:
    void runOnNodeThread(const std::function<void(DtrxNode &)> &task) const;

    std::unique_ptr<DtrxNode> m_node;
};

#endif
