// The operations on the node's table: reading it, probing for modules, removing one, resetting
// the node. Each is a chain of transfers that waits for nothing; they run one after the other,
// so two of them never mix their transfers or their table.
#include "monitorsession.h"

#include "canmessage.h"
#include "canopennode.h"
#include "cobid.h"
#include "cyclepipeline.h"
#include "moduletablereader.h"
#include "nmt.h"
#include "nodetransfers.h"
#include "objectindex.h"

#include <QTimer>

#include <memory>

namespace {
// How often a reset looks for the node's boot-up message.
constexpr int BootupPollMs = 5;
} // namespace

void MonitorSession::setWaitingTransfers(bool waiting)
{
    // Kept as well, so transfers made later by setUpPort start in the same mode.
    m_waitingTransfers = waiting;
    if (m_transfers)
        m_transfers->setWaiting(waiting);
}

void MonitorSession::queueTableOperation(TableOperation operation)
{
    // Runs at once only when no operation is under way; otherwise the running one's finish starts
    // it.
    m_tableOperations.push_back(std::move(operation));
    if (!m_tableBusy)
        runNextTableOperation();
}

void MonitorSession::runNextTableOperation()
{
    // A loop, not a recursion: with waiting transfers every operation ends inside its call.
    enum class Phase { InCall, EndedInCall, Returned };
    while (!m_tableBusy && !m_tableOperations.empty()) {
        TableOperation operation = std::move(m_tableOperations.front());
        m_tableOperations.pop_front();
        m_tableBusy = true;
        // Shared: an operation that waits for nothing ends long after this call returned.
        const auto phase = std::make_shared<Phase>(Phase::InCall);
        // An operation given up may still call finished. With the generation moved on, that call
        // does nothing and cannot free the queue under a later operation.
        const quint64 generation = m_tableGeneration;
        operation([this, phase, generation] {
            if (generation != m_tableGeneration)
                return;
            m_tableBusy = false;
            if (*phase == Phase::InCall)
                *phase = Phase::EndedInCall;
            else
                runNextTableOperation();
        });
        // Still running: from here on, its finished starts the next operation.
        if (*phase != Phase::EndedInCall) {
            *phase = Phase::Returned;
            return;
        }
    }
}

void MonitorSession::abandonTableOperations()
{
    // The new generation turns every pending finished and boot-up poll into a no-op, and with the
    // flags cleared the next queued operation starts at once.
    ++m_tableGeneration;
    m_transfers->clear();
    m_tableOperations.clear();
    m_tableBusy = false;
    m_awaitingBootup = false;
}

void MonitorSession::readConfig(Done done)
{
    queueTableOperation([this, done](std::function<void()> finished) {
        readConfigNow([done, finished](bool ok) {
            // The queue is freed before done hears the result, so a command queued from done does
            // not wait behind this one.
            finished();
            if (done)
                done(ok);
        });
    });
}

void MonitorSession::readTable(Done done)
{
    queueTableOperation([this, done](std::function<void()> finished) {
        readTableNow([done, finished](bool ok) {
            finished();
            if (done)
                done(ok);
        });
    });
}

void MonitorSession::readConfigNow(Done done)
{
    // The table stays in force until its read begins: a read that fails early (no firmware
    // version) leaves it.
    emit tableCleared();
    if (!m_node) {
        done(false);
        return;
    }
    m_tableReader->readFirmwareVersion(m_node->nodeID(), [this, done](bool ok, const QString &text) {
        // Stored even on failure, when the text is the reader's unknown-version marker.
        m_firmwareVersion = text;
        emit firmwareVersionChanged(text);
        if (!ok) {
            publishConfigRead(false);
            done(false);
            return;
        }
        // One config-read result is published for the whole command, taken from the table's
        // outcome.
        readTableNow([this, done](bool tableOk) {
            publishConfigRead(tableOk);
            done(tableOk);
        });
    });
}

void MonitorSession::readTableNow(Done done)
{
    if (!m_node) {
        done(false);
        return;
    }
    // The reader writes m_config when it ends; tableRead is emitted only for a complete table.
    m_tableReader->readTable(&m_config, [this, done](bool ok) {
        if (ok)
            emit tableRead();
        done(ok);
    });
}

void MonitorSession::runTableChange(quint16 index, int subIndex, int timeoutMs,
                                    const QString &what, const QString &addressLine,
                                    std::function<void()> finished)
{
    // Every probe or remove ends with the table read again and published, even when the node is
    // missing or the upload failed. The queue is freed only after that read.
    const auto readAgain = [this, what, finished] {
        // Any what other than probe is named Remove.
        say(QStringLiteral("%1 operation finished").arg(what == QLatin1String("probe")
                                                            ? QStringLiteral("Probe")
                                                            : QStringLiteral("Remove")));
        readTableNow([this, finished](bool ok) {
            publishConfigRead(ok);
            finished();
        });
    };
    if (!m_node) {
        say(QStringLiteral("###Error in B-sensor %1 op").arg(what));
        if (!addressLine.isEmpty())
            say(addressLine);
        readAgain();
        return;
    }
    // The uploaded value is not used; only whether the node confirmed decides the lines.
    m_transfers->upload(index, quint8(subIndex), timeoutMs,
                        [this, what, addressLine, readAgain](const NodeTransfers::Result &result) {
        if (!result.confirmed()) {
            // The abort code goes under the last of the failure's lines.
            const QString abort = NodeTransfers::abortLine(result);
            const QString failure = result.outcome == SdoClient::Outcome::TimedOut
                                        ? QStringLiteral("###Time-out on B-sensor %1 op")
                                        : QStringLiteral("###Error in B-sensor %1 op");
            // Example: a remove of address 5 that is aborted gives the failure line bare, then the
            // address line with the abort code under it. Without an address line, the code goes
            // under the failure line.
            say(failure.arg(what), true, addressLine.isEmpty() ? abort : QString());
            if (!addressLine.isEmpty())
                say(addressLine, true, abort);
        }
        readAgain();
    });
}

void MonitorSession::probe(bool all, int address)
{
    queueTableOperation([this, all, address](std::function<void()> finished) {
        emit tableCleared();
        say(QStringLiteral("Start probe operation"));
        // ProbeAll uses sub-index 0; ProbeOne takes the address as sub-index, cut to its low byte
        // by runTableChange.
        if (all)
            runTableChange(ObjectIndex::ProbeAll, 0, m_timeouts.probeAllMs,
                           QStringLiteral("probe"), QString(), finished);
        else
            runTableChange(ObjectIndex::ProbeOne, address, m_timeouts.probeOneMs,
                           QStringLiteral("probe"),
                           address != 0 ? QStringLiteral("###while probing for B-sensor addr ")
                                              + QString::number(address)
                                        : QString(),
                           finished);
    });
}

void MonitorSession::remove(int address)
{
    queueTableOperation([this, address](std::function<void()> finished) {
        emit tableCleared();
        say(QStringLiteral("Start remove single B-sensor operation"));
        runTableChange(ObjectIndex::Remove, address, m_timeouts.removeMs, QStringLiteral("remove"),
                       address != 0 ? QStringLiteral("###while removing B-sensor addr ")
                                          + QString::number(address)
                                    : QString(),
                       finished);
    });
}

void MonitorSession::resetNode()
{
    // Without a node, nothing is queued and nothing is said.
    if (!m_node)
        return;
    queueTableOperation([this](std::function<void()> finished) {
        // The configuration is read again whatever became of the reset, and the queue is freed
        // whatever that read gives.
        const auto readAgain = [this, finished](bool) {
            readConfigNow([finished](bool) { finished(); });
        };
        m_port->flushTxQueue();
        if (!m_node->sendNmt(CanOpenNode::NmtResetNode)) {
            say(QStringLiteral("###Failed to send NMT-Reset"));
            readAgain(false);
            return;
        }
        say(QStringLiteral("Sent NMT-Reset"));
        waitBootup([this, readAgain](bool bootedUp) {
            if (bootedUp)
                say(QStringLiteral("Received BOOTUP message"));
            else
                say(QStringLiteral("###Failed to receive (proper) BOOTUP message"));
            readAgain(bootedUp);
        });
    });
}

// The first data frame on the node's boot-up identifier decides; node-guarding requests of
// another master share the identifier and are passed over.
void MonitorSession::waitBootup(Done done)
{
    if (m_waitingTransfers) {
        // With waiting transfers, the node handle waits for the boot-up itself.
        done(m_node->waitBootup(m_timeouts.bootupMs));
        return;
    }
    m_awaitingBootup = true;
    // The deadline is fixed once on the node's clock: with bootupMs 2000 at 10000 ms, polling ends
    // after 12000.
    pollBootup(m_node->nowMs() + m_timeouts.bootupMs, m_tableGeneration, [this, done](bool ok) {
        m_awaitingBootup = false;
        done(ok);
    });
}

void MonitorSession::pollBootup(qint64 deadlineMs, quint64 generation, Done done)
{
    // A reset given up stops polling here, and its done is never called.
    if (generation != m_tableGeneration)
        return;
    for (;;) {
        const std::unique_ptr<CanMessage> frame(
            m_port->readSpecific(CobId::ErrorControl | m_node->nodeID()));
        if (!frame)
            break;
        if (!frame->isRemote() && !frame->isErrorFrame()) {
            // The first data byte decides at once: the boot-up state is success, and any other
            // state is a failure without further waiting.
            done(frame->data()[0] == Nmt::StateBootup);
            return;
        }
    }
    // Checked only after the waiting frames are drained, so a boot-up already received when the
    // deadline passes still counts.
    if (m_node->nowMs() >= deadlineMs) {
        done(false);
        return;
    }
    QTimer::singleShot(BootupPollMs, this, [this, deadlineMs, generation, done] {
        pollBootup(deadlineMs, generation, done);
    });
}
