#ifndef SCRIPTEDPORT_H
#define SCRIPTEDPORT_H

#include "canmessage.h"
#include "canopennode.h"
#include "canport.h"

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <utility>
#include <vector>

// A port that plays a script: it records every frame written and every wait it was asked
// for, and hands out queued frames per identifier. A waiting read with nothing to hand out
// stands for a time-out; it returns at once, so no test waits out real time.
//
// The script keeps its own clock (clock(), for the node handle): a frame queued with
// queueAt() arrives at that time, a waiting read moves the clock on to the frame it hands
// out or, when none arrives within the read's time-out, by the whole time-out. Frames queued
// without a time are there from the start.
//
// Frames of the common script (queueScript()) answer a read of any identifier once that
// identifier's own queue is empty, and take on the identifier that was asked for; with
// echoObject they also take bytes 1 to 3 (index and sub-index) of the last frame written,
// so that a reply names the request it answers. A read budget ends runaway loops: once it
// is spent, every read finds nothing.
class ScriptedPort : public CanPort
{
public:
    // A frame as a port hands it out; an error frame carries no identifier of its own.
    struct Frame
    {
        bool errorFrame = false;
        bool remote = false;
        int length = 0; // any value: the message clips it to 0..8
        unsigned char data[CanMessage::MaxLength] = {};
        bool echoObject = false;
        qint64 atMs = 0;
    };

    static constexpr int Unlimited = -1;

    ScriptedPort() : CanPort(QStringLiteral("SCRIPTED"), 0, 125) { }

    void queue(int identifier, const QByteArray &bytes, bool remote = false)
    {
        queueAt(0, identifier, bytes, remote);
    }

    void queueAt(qint64 atMs, int identifier, const QByteArray &bytes, bool remote = false)
    {
        Frame frame;
        frame.remote = remote;
        frame.atMs = atMs;
        frame.length = static_cast<int>(bytes.size());
        std::memcpy(frame.data, bytes.constData(),
                    static_cast<std::size_t>(std::min(frame.length, CanMessage::MaxLength)));
        queue(identifier, frame);
    }

    // An error frame, handed out by a read of this identifier as a port may do.
    void queueErrorFrame(int identifier)
    {
        Frame frame;
        frame.errorFrame = true;
        queue(identifier, frame);
    }

    void queue(int identifier, const Frame &frame) { m_incoming[identifier].push_back(frame); }
    void queueScript(const Frame &frame) { m_script.push_back(frame); }

    int pending(int identifier) const
    {
        const auto it = m_incoming.find(identifier);
        return it == m_incoming.end() ? 0 : static_cast<int>(it->second.size());
    }
    // Queued frames of the identifier that a reader takes as data: neither remote nor error
    // frames.
    int pendingData(int identifier) const
    {
        const auto it = m_incoming.find(identifier);
        if (it == m_incoming.end())
            return 0;
        return static_cast<int>(
            std::count_if(it->second.begin(), it->second.end(),
                          [](const Frame &frame) { return !frame.remote && !frame.errorFrame; }));
    }
    int scriptPending() const { return static_cast<int>(m_script.size()); }

    void setStatus(int status) { m_status = status; }
    // Whether the reads by identifier would drop the frames queued before the one taken.
    bool skipMode() const { return m_skipMode; }

    CanOpenNode::Clock clock()
    {
        return [this] { return nowMs; };
    }

    // Back to a port fresh from construction, for a harness that keeps one port.
    void reset()
    {
        m_incoming.clear();
        m_script.clear();
        m_status = 0;
        m_errorFlags = 0;
        writeSucceeds = true;
        written.clear();
        waits.clear();
        nonWaitingReads = 0;
        reads = 0;
        readBudget = Unlimited;
        nowMs = 0;
    }

    bool write(const CanMessage &message) override
    {
        written.push_back(message);
        return writeSucceeds;
    }
    int writeCount() const { return static_cast<int>(written.size()); }
    const CanMessage *lastWritten() const { return written.empty() ? nullptr : &written.back(); }

    CanMessage *readSpecific(int identifier) override
    {
        ++nonWaitingReads;
        if (!spend())
            return nullptr;
        return arrived(identifier, nowMs) || !m_script.empty() ? take(identifier) : nullptr;
    }

    CanMessage *readSpecificWait(int identifier, int timeoutMs) override
    {
        waits.emplace_back(identifier, timeoutMs);
        const qint64 until = nowMs + std::max(timeoutMs, 0);
        if (spend()) {
            if (arrived(identifier, until)) {
                nowMs = std::max(nowMs, m_incoming[identifier].front().atMs);
                return take(identifier);
            }
            if (!m_script.empty())
                return take(identifier);
        }
        nowMs = until;
        return nullptr;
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
    int reads = 0; // reads of the budget spent so far
    int readBudget = Unlimited;
    qint64 nowMs = 0;

private:
    static constexpr int EchoFirst = 1;
    static constexpr int EchoLast = 3;

    bool arrived(int identifier, qint64 byMs) const
    {
        const auto it = m_incoming.find(identifier);
        return it != m_incoming.end() && !it->second.empty() && it->second.front().atMs <= byMs;
    }

    bool spend()
    {
        if (readBudget != Unlimited && reads >= readBudget)
            return false;
        ++reads;
        return true;
    }

    // The caller owns the returned message, as with any port.
    CanMessage *take(int identifier)
    {
        Frame frame;
        const auto it = m_incoming.find(identifier);
        if (it != m_incoming.end() && !it->second.empty()) {
            frame = it->second.front();
            it->second.pop_front();
        } else if (!m_script.empty()) {
            frame = m_script.front();
            m_script.pop_front();
        } else {
            return nullptr;
        }
        if (frame.errorFrame)
            return new CanMessage();
        if (frame.echoObject && !written.empty()) {
            const CanMessage &request = written.back();
            for (int i = EchoFirst; i <= EchoLast && i < request.length(); ++i)
                frame.data[i] = request.data()[i];
        }
        return new CanMessage(identifier, frame.remote ? 1 : 0, frame.length, frame.data);
    }

    std::map<int, std::deque<Frame>> m_incoming;
    std::deque<Frame> m_script;
};

#endif
