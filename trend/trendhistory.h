#ifndef TRENDHISTORY_H
#define TRENDHISTORY_H

#include "completedcycle.h"
#include "monitorevent.h"
#include "trendsample.h"

#include <QString>

#include <functional>

// Where the trend view finds what happened before it opened. Calls come from the view's
// thread only. No exceptions: false plus error().
class TrendHistory
{
public:
    using SampleSink = std::function<bool(const TrendSample &)>;
    using EventSink = std::function<bool(const MonitorEvent &)>;

    virtual ~TrendHistory() = default;

    // The module's samples with timeMs in [fromMs, toMs], oldest first; stops early when the
    // sink returns false.
    virtual bool load(int address, qint64 fromMs, qint64 toMs, const SampleSink &sink) = 0;
    // The events with timeMs in [fromMs, toMs], oldest first.
    virtual bool events(qint64 fromMs, qint64 toMs, const EventSink &sink) = 0;
    // The time of the newest cycle held (-1: none), where a view away from the running
    // program ends its ranges.
    virtual qint64 lastTimeMs() = 0;
    virtual QString error() const = 0;

    // The cycles and events the view sees live. A history that is written elsewhere (an
    // archive) ignores them; one in memory keeps them, so panning back finds them again.
    virtual void takeLiveCycle(const CompletedCycle &) {}
    virtual void takeLiveEvent(const MonitorEvent &) {}
};

#endif
