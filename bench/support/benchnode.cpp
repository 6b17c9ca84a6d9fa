/*
 * Builds module tables and starts the simulated node for the benchmarks. spreadTable lays modules
 * evenly over the strings. start fills a DtrxNodeConfig, starts a DtrxNodeRunner and waits for it
 * to join the bus. With a clock, it also hooks the node's cycleSent signal so that each sent cycle
 * is timed, and zeroes the node's event timer once the clock reaches its goal.
 */
#include "benchnode.h"

#include "benchenvironment.h"

#include "cycleclock.h"
#include "dtrxnode.h"
#include "dtrxnodeconfig.h"
#include "dtrxnoderunner.h"
#include "modulelayout.h"

namespace {

constexpr double UsPerSecond = 1000000.0;
constexpr int JoinTimeoutMs = 10000;

} // namespace

QList<DtrxModule> BenchNode::spreadTable(int count)
{
    QList<DtrxModule> table;
    for (int i = 0; i < count; ++i)
        table.append(DtrxModule{i + 1, i * MaxStrings / count, 0});
    return table;
}

std::unique_ptr<DtrxNodeRunner> BenchNode::start(const QString &busUrl,
                                                 const QList<DtrxModule> &modules, int periodUs,
                                                 CycleClock *clock, QString *error)
{
    auto runner = std::make_unique<DtrxNodeRunner>();
    DtrxNodeConfig config;
    config.channel = BenchEnvironment::busPlugin() + QLatin1Char(':') + busUrl;
    config.nodeId = NodeId;
    config.powerOnBootup = false;
    config.layout.modules = modules;
    config.layout.spares.clear();
    if (periodUs > 0)
        config.layout.timings.intervalScale = periodUs / UsPerSecond;
    // Both starting and joining within JoinTimeoutMs are required. A runner that started but did
    // not join is destroyed on return.
    if (!runner->start(config, error) || !runner->waitJoined(JoinTimeoutMs))
        return nullptr;
    if (clock) {
        // DirectConnection runs the lambda on the node's thread as cycleSent fires, so the
        // recorded time is the send time. Zeroing the event timer once record() returns true is
        // what stops the node.
        runner->call([clock](DtrxNode &node) {
            QObject::connect(
                &node, &DtrxNode::cycleSent, &node,
                [clock, &node](qint64) {
                    if (clock->record())
                        node.setEventTimerSeconds(0);
                },
                Qt::DirectConnection);
        });
    }
    return runner;
}
