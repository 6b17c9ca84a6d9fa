#ifndef SCRIPTEDPORT_H
#define SCRIPTEDPORT_H

#include "canmessage.h"
#include "canport.h"

#include <QByteArray>

#include <deque>
#include <map>
#include <utility>
#include <vector>

// A port that plays a script: it records every frame written and hands out queued
// frames per identifier. A waiting read with nothing queued stands for a time-out.
class ScriptedPort : public CanPort
{
public:
    ScriptedPort() : CanPort(QStringLiteral("SCRIPTED"), 0, 125) {}

    void queue(int identifier, const QByteArray &bytes, bool remote = false)
    {
        incoming[identifier].emplace_back(
            identifier, remote ? 1 : 0, static_cast<int>(bytes.size()),
            reinterpret_cast<const unsigned char *>(bytes.constData()));
    }

    int pending(int identifier) const
    {
        const auto it = incoming.find(identifier);
        return it == incoming.end() ? 0 : static_cast<int>(it->second.size());
    }

    bool write(const CanMessage &message) override
    {
        written.push_back(message);
        return writeSucceeds;
    }

    CanMessage *read() override
    {
        for (auto &entry : incoming) {
            if (!entry.second.empty())
                return take(entry.first);
        }
        return nullptr;
    }

    CanMessage *readSpecific(int identifier) override
    {
        ++nonWaitingReads;
        return take(identifier);
    }

    CanMessage *readSpecificWait(int identifier, int timeoutMs) override
    {
        waits.emplace_back(identifier, timeoutMs);
        return take(identifier);
    }

    int flushTxQueue() override { return 0; }
    QString errorText(const char *prefix) override
    {
        return QString::fromLatin1(prefix) + QStringLiteral(": scripted port");
    }

    bool writeSucceeds = true;
    std::vector<CanMessage> written;
    std::vector<std::pair<int, int>> waits;   // identifier, time-out
    int nonWaitingReads = 0;

private:
    // The caller owns the returned message, as with any port.
    CanMessage *take(int identifier)
    {
        const auto it = incoming.find(identifier);
        if (it == incoming.end() || it->second.empty())
            return nullptr;
        auto *message = new CanMessage(it->second.front());
        it->second.pop_front();
        return message;
    }

    std::map<int, std::deque<CanMessage>> incoming;
};

#endif
