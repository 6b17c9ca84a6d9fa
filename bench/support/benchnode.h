#ifndef BENCHNODE_H
#define BENCHNODE_H

#include "dtrxmodule.h"

#include <QList>
#include <QString>

#include <memory>

class CycleClock;
class DtrxNodeRunner;

// The simulated node the benchmarks read from, on the private bus, without a power-on boot-up.
class BenchNode
{
public:
    static constexpr int NodeId = 24;

    // Modules 1..count spread over the strings, first slot each.
    static QList<DtrxModule> spreadTable(int count);

    // Joined to virtualcan:busUrl; null with the reason in error. With periodUs > 0 the node
    // ends a cycle every periodUs microseconds (a 1 s interval scaled down). With a clock, each
    // cycle the node sends is recorded there, and the node stops once the clock has its goal;
    // the clock must outlive the node.
    static std::unique_ptr<DtrxNodeRunner> start(const QString &busUrl,
                                                 const QList<DtrxModule> &modules, int periodUs,
                                                 CycleClock *clock, QString *error);
};

#endif
