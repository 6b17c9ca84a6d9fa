#ifndef FUZZPORT_H
#define FUZZPORT_H

#include "canmessage.h"
#include "canport.h"

#include <QString>

#include <algorithm>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>

// A CAN port that plays frames made from fuzz input. Frames queued on an identifier are
// handed out by reads of that identifier, as a real port would; frames of the common script
// answer a read of any identifier once that identifier's own queue is empty, and take on the
// identifier that was asked for. A read with nothing to hand out stands for a time-out.
class FuzzPort : public CanPort
{
public:
    // More reads than this in one input are a runaway loop: the port stops answering.
    static constexpr int DefaultReadBudget = 4096;

    FuzzPort() : CanPort(QStringLiteral("FUZZ"), 0, 125) { }

    // A frame as a port hands it out; an error frame carries no identifier of its own.
    struct Frame
    {
        bool errorFrame = false;
        bool remote = false;
        int length = 0; // any value: the message clips it to 0..8
        unsigned char data[CanMessage::MaxLength] = {};
        // Bytes 1 to 3 (index and sub-index) are those of the last frame written when the
        // frame is taken, so that a reply names the request it answers.
        bool echoObject = false;
    };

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

    bool write(const CanMessage &message) override
    {
        ++writeCount;
        m_lastWritten = std::make_unique<CanMessage>(message);
        return writeSucceeds;
    }

    CanMessage *read() override
    {
        for (auto &entry : m_incoming) {
            if (!entry.second.empty())
                return take(entry.first);
        }
        return nullptr;
    }

    CanMessage *readSpecific(int identifier) override { return take(identifier); }
    CanMessage *readSpecificWait(int identifier, int /*timeoutMs*/) override
    {
        return take(identifier);
    }

    int flushTxQueue() override { return 0; }
    QString errorText(const char *prefix) override
    {
        return QString::fromLatin1(prefix) + QStringLiteral(": fuzz port");
    }

    const CanMessage *lastWritten() const { return m_lastWritten.get(); }

    bool writeSucceeds = true;
    int writeCount = 0;
    int readBudget = DefaultReadBudget;

private:
    // The caller owns the returned message, as with any port.
    CanMessage *take(int identifier)
    {
        if (readBudget <= 0)
            return nullptr;
        --readBudget;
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
        if (frame.echoObject && m_lastWritten) {
            for (int i = EchoFirst; i <= EchoLast && i < m_lastWritten->length(); ++i)
                frame.data[i] = m_lastWritten->data()[i];
        }
        return new CanMessage(identifier, frame.remote ? 1 : 0, frame.length, frame.data);
    }

    static constexpr int EchoFirst = 1;
    static constexpr int EchoLast = 3;

    std::map<int, std::deque<Frame>> m_incoming;
    std::deque<Frame> m_script;
    std::unique_ptr<CanMessage> m_lastWritten;
};

#endif
