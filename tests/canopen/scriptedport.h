#ifndef SCRIPTEDPORT_H
#define SCRIPTEDPORT_H

#include "canmessage.h"
#include "canopennode.h"
#include "canport.h"

#include <QByteArray>

#include <algorithm>
#include <deque>
#include <map>
#include <utility>
#include <vector>

// A port that plays a script: it records every frame written and hands out queued
// frames per identifier. A waiting read with nothing queued stands for a time-out.
// The script keeps its own clock (clock(), for the node handle): a frame queued with
// queueAt() arrives at that time, a waiting read moves the clock on to the frame it
// hands out or, when none arrives within the read's time-out, by the whole time-out.
// Frames queued without a time are there from the start.
class ScriptedPort : public CanPort
{
public:
    ScriptedPort() : CanPort(QStringLiteral("SCRIPTED"), 0, 125) { }

    void queue(int identifier, const QByteArray &bytes, bool remote = false)
    {
        queueAt(0, identifier, bytes, remote);
    }

    void queueAt(qint64 atMs, int identifier, const QByteArray &bytes, bool remote = false)
    {
        incoming[identifier].push_back(
            {atMs, CanMessage(identifier, remote ? 1 : 0, static_cast<int>(bytes.size()),
                              reinterpret_cast<const unsigned char *>(bytes.constData()))});
    }

    // An error frame, handed out by a read of this identifier as a port may do.
    void queueErrorFrame(int identifier) { incoming[identifier].push_back({0, CanMessage()}); }

    int pending(int identifier) const
    {
        const auto it = incoming.find(identifier);
        return it == incoming.end() ? 0 : static_cast<int>(it->second.size());
    }

    CanOpenNode::Clock clock()
    {
        return [this] { return nowMs; };
    }

    bool write(const CanMessage &message) override
    {
        written.push_back(message);
        return writeSucceeds;
    }

    CanMessage *read() override
    {
        for (auto &entry : incoming) {
            if (arrived(entry.first, nowMs))
                return take(entry.first);
        }
        return nullptr;
    }

    CanMessage *readSpecific(int identifier) override
    {
        ++nonWaitingReads;
        return arrived(identifier, nowMs) ? take(identifier) : nullptr;
    }

    CanMessage *readSpecificWait(int identifier, int timeoutMs) override
    {
        waits.emplace_back(identifier, timeoutMs);
        const qint64 until = nowMs + std::max(timeoutMs, 0);
        if (!arrived(identifier, until)) {
            nowMs = until;
            return nullptr;
        }
        nowMs = std::max(nowMs, incoming[identifier].front().atMs);
        return take(identifier);
    }

    int flushTxQueue() override { return 0; }
    QString errorText(const char *prefix) override
    {
        return QString::fromLatin1(prefix) + QStringLiteral(": scripted port");
    }

    bool writeSucceeds = true;
    std::vector<CanMessage> written;
    std::vector<std::pair<int, int>> waits; // identifier, time-out
    int nonWaitingReads = 0;
    qint64 nowMs = 0;

private:
    struct Queued
    {
        qint64 atMs;
        CanMessage message;
    };

    bool arrived(int identifier, qint64 byMs) const
    {
        const auto it = incoming.find(identifier);
        return it != incoming.end() && !it->second.empty() && it->second.front().atMs <= byMs;
    }

    // The caller owns the returned message, as with any port.
    CanMessage *take(int identifier)
    {
        auto &frames = incoming[identifier];
        auto *message = new CanMessage(frames.front().message);
        frames.pop_front();
        return message;
    }

    std::map<int, std::deque<Queued>> incoming;
};

#endif
