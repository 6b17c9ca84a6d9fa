// Replies of any content to the node handle's SDO uploads and downloads, boot-up waits and
// non-waiting receptions.
//
// Input: byte 0 node ID, then records; the first byte of a record picks what it does
// (mod 12), the bytes after it are its arguments:
//    0, 1  queue a reply: a flags byte (bit 0 remote, bit 1 error frame, bit 2 index and
//          sub-index taken from the request it answers, bits 3-6 length 0..15), 8 data bytes
//    2     sdoUpload(index high, index low, sub-index)
//    3     sdoDownload(index high, index low, sub-index, size (signed), 4 value bytes)
//    4     sdoDownloadBytes(index high, index low, sub-index, size (signed)) with exactly
//          min(size, 4) bytes (a null pointer for size 0)
//    5     firmwareVersion(char *)
//    6     firmwareVersion(QString &)
//    7     waitBootup(time-out byte)
//    8     receive(one of the COB-ID bases, or any 11 bits)
//    9     sendNmt(command byte)
//   10     setNodeID(signed byte)
//   11     the port's writes fail (bit 0 of the next byte)
// Replies form one script: each read of the port, on any identifier, takes the next.
// The node handle's clock is the port's read count: every read stands for a millisecond, so
// a wait that outlives its time-out shows as more reads than the time-out allows.
#include "canopennode.h"
#include "cobid.h"
#include "fuzzinput.h"
#include "scriptedport.h"
#include "sdo.h"

#include <QString>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr int RecordKinds = 12;
constexpr int MaxOperations = 64;
constexpr unsigned char Canary = 0xA5;
// On the read-count clock: long enough for a reply to follow a few for other objects.
constexpr int TransferTimeoutMs = 24;

void fail(const char *what)
{
    std::fprintf(stderr, "fuzz_sdoreplies: invariant broken: %s\n", what);
    std::abort();
}

// The outcome codes the handle documents: not sent, or the top three bits of a reply.
void checkOutcome(const CanOpenNode &node)
{
    const int last = node.lastSdoCommand();
    if (last != CanOpenNode::SdoNotSent && (last & ~Sdo::CommandSpecifierMask) != 0)
        fail("lastSdoCommand outside the documented set");
}

// The request a transfer wrote: to the node's request identifier, 8 bytes, naming the object.
void checkRequest(const ScriptedPort &port, const CanOpenNode &node, int writesBefore, int command,
                  quint16 index, int subIndex)
{
    if (port.writeCount() != writesBefore + 1 || !port.lastWritten())
        fail("a transfer did not write exactly one request");
    const CanMessage &request = *port.lastWritten();
    const unsigned char *bytes = request.data();
    if (request.id() != (CobId::SdoRequest | node.nodeID()) || request.length() != Sdo::FrameLength
        || request.isRemote() || bytes[Sdo::CommandByte] != command
        || !Sdo::names(bytes, request.length(), index, quint8(subIndex & 0xFF)))
        fail("malformed SDO request");
}

int readsSoFar(const ScriptedPort &port)
{
    return port.reads;
}

// However the replies go, a wait reads the port at most once for each millisecond of its
// time-out, and at least once.
void checkWaitBounded(const ScriptedPort &port, int readsBefore, int timeoutMs)
{
    if (readsSoFar(port) - readsBefore > std::max(timeoutMs, 1))
        fail("a wait went on past its time-out");
}

void queueReply(FuzzInput &in, ScriptedPort &port)
{
    const std::uint8_t flags = in.byte();
    ScriptedPort::Frame frame;
    frame.remote = (flags & 0x01) != 0;
    frame.errorFrame = (flags & 0x02) != 0;
    frame.echoObject = (flags & 0x04) != 0;
    frame.length = (flags >> 3) & 0x0F;
    in.copy(frame.data, sizeof frame.data);
    port.queueScript(frame);
}

void upload(FuzzInput &in, ScriptedPort &port, CanOpenNode &node)
{
    // The fuzz input names the index high byte first.
    const int indexHigh = in.byte();
    const auto index = quint16((indexHigh << 8) | in.byte());
    const int subIndex = in.byte();
    const int writes = port.writeCount();
    const int reads = readsSoFar(port);
    int size = -1;
    int value = 0;
    const bool ok = node.sdoUpload(index, subIndex, size, value, TransferTimeoutMs);
    checkOutcome(node);
    checkWaitBounded(port, reads, TransferTimeoutMs);
    if (port.writeSucceeds)
        checkRequest(port, node, writes, Sdo::ClientUploadInitiate, index, subIndex);
    if (!ok)
        return;
    if (node.lastSdoCommand() != CanOpenNode::SdoUploadReply)
        fail("upload succeeded without an upload reply");
    if (size < 1 || size > Sdo::MaxExpeditedSize)
        fail("upload size outside 1..4");
    // Bytes the reply marks as unused do not reach the value.
    if (size < Sdo::MaxExpeditedSize && (static_cast<std::uint32_t>(value) >> (8 * size)) != 0)
        fail("upload value has bits beyond its size");
}

void download(FuzzInput &in, ScriptedPort &port, CanOpenNode &node, bool asBytes)
{
    // The fuzz input names the index high byte first.
    const int indexHigh = in.byte();
    const auto index = quint16((indexHigh << 8) | in.byte());
    const int subIndex = in.byte();
    const int size = static_cast<std::int8_t>(in.byte());
    const int writes = port.writeCount();
    const int reads = readsSoFar(port);
    const int sent = std::clamp(size, 0, Sdo::MaxExpeditedSize);
    std::array<unsigned char, Sdo::MaxExpeditedSize> value{};
    bool ok = false;
    if (asBytes) {
        // Exactly as many bytes as the transfer may read, on the heap so that a read past
        // them is caught.
        std::unique_ptr<unsigned char[]> bytes;
        if (sent > 0) {
            bytes = std::make_unique<unsigned char[]>(static_cast<std::size_t>(sent));
            in.copy(bytes.get(), static_cast<std::size_t>(sent));
            std::copy(bytes.get(), bytes.get() + sent, value.begin());
        }
        ok = node.sdoDownloadBytes(index, subIndex, size, bytes.get(), TransferTimeoutMs);
    } else {
        const std::uint32_t bits = in.dword();
        for (int i = 0; i < Sdo::MaxExpeditedSize; ++i)
            value[static_cast<std::size_t>(i)] = static_cast<unsigned char>(bits >> (8 * i));
        ok = node.sdoDownload(index, subIndex, size, static_cast<int>(bits), TransferTimeoutMs);
    }
    checkOutcome(node);
    checkWaitBounded(port, reads, TransferTimeoutMs);
    if (sent == 0) {
        // Nothing to send: nothing goes on the bus.
        if (ok || port.writeCount() != writes || node.lastSdoCommand() != CanOpenNode::SdoNotSent)
            fail("a download of no bytes was sent");
        return;
    }
    if (port.writeSucceeds) {
        const int command = Sdo::ExpeditedDownloadRequest
                            | ((Sdo::MaxExpeditedSize - sent) << Sdo::UnusedBytesShift);
        checkRequest(port, node, writes, command, index, subIndex);
        const unsigned char *data = port.lastWritten()->data();
        for (int i = 0; i < Sdo::MaxExpeditedSize; ++i) {
            const unsigned char expected = i < sent ? value[static_cast<std::size_t>(i)] : 0;
            if (data[Sdo::DataByte + i] != expected)
                fail("download request carries other data than given");
        }
    } else if (ok || node.lastSdoCommand() != CanOpenNode::SdoNotSent) {
        fail("a download that could not be sent reports otherwise");
    }
    if (ok && node.lastSdoCommand() != CanOpenNode::SdoDownloadConfirm)
        fail("download succeeded without a confirmation");
}

void firmwareText(ScriptedPort &port, CanOpenNode &node)
{
    // Exactly the documented buffer, on the heap, filled with a marker so that a missing
    // terminator shows.
    auto text = std::make_unique<char[]>(CanOpenNode::FirmwareVersionBufferSize);
    std::memset(text.get(), Canary, CanOpenNode::FirmwareVersionBufferSize);
    const bool ok = node.firmwareVersion(text.get());
    checkOutcome(node);
    const void *end = std::memchr(text.get(), '\0', CanOpenNode::FirmwareVersionBufferSize);
    if (!end)
        fail("firmware text not terminated within its buffer");
    if (!ok && text[0] != '\0')
        fail("failed firmware read left text behind");
    Q_UNUSED(port);
}

void firmwareString(CanOpenNode &node)
{
    QString text = QStringLiteral("marker");
    const bool ok = node.firmwareVersion(text);
    checkOutcome(node);
    if (text.size() >= CanOpenNode::FirmwareVersionBufferSize)
        fail("firmware text longer than its buffer");
    if (!ok && !text.isEmpty())
        fail("failed firmware read gave text");
}

void receive(FuzzInput &in, CanOpenNode &node)
{
    static constexpr std::array<int, 6> bases = {CobId::Nmt,          CobId::Emergency,
                                                 CobId::TxPdo4,       CobId::SdoResponse,
                                                 CobId::ErrorControl, CobId::SdoRequest};
    const std::uint8_t pick = in.byte();
    const int base = pick < 0xF0 ? bases[pick % bases.size()] : (in.word() & CanMessage::IdMask);
    auto data = std::make_unique<unsigned char[]>(CanMessage::MaxLength);
    std::memset(data.get(), Canary, CanMessage::MaxLength);
    int length = -1;
    if (!node.receive(base, length, data.get())) {
        if (length != -1)
            fail("a failed receive set the length");
        return;
    }
    if (length < 0 || length > CanMessage::MaxLength)
        fail("received length outside 0..8");
    for (int i = length; i < CanMessage::MaxLength; ++i) {
        if (data[static_cast<std::size_t>(i)] != Canary)
            fail("receive wrote past the frame's length");
    }
}

void nmt(FuzzInput &in, ScriptedPort &port, CanOpenNode &node)
{
    const int command = in.byte();
    const int writes = port.writeCount();
    const bool known = command == CanOpenNode::NmtStartRemoteNode
                       || command == CanOpenNode::NmtStopRemoteNode
                       || command == CanOpenNode::NmtEnterPreOperational
                       || command == CanOpenNode::NmtResetNode
                       || command == CanOpenNode::NmtResetCommunication;
    const bool ok = node.sendNmt(command);
    if (!known && (ok || port.writeCount() != writes))
        fail("an unknown NMT command was sent");
    if (known && port.writeCount() != writes + 1)
        fail("an NMT command was not written once");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput in(data, size);
    ScriptedPort port;
    port.readBudget = FuzzReadBudget;
    CanOpenNode node(&port, in.byte());
    node.setClock([&port] { return static_cast<qint64>(readsSoFar(port)); });
    if (node.nodeID() < 0 || node.nodeID() > CanOpenNode::MaxNodeId)
        fail("node ID outside 0..127");

    for (int operation = 0; operation < MaxOperations && !in.atEnd(); ++operation) {
        switch (in.byte() % RecordKinds) {
        case 0:
        case 1:
            queueReply(in, port);
            --operation; // replies are not operations
            break;
        case 2:
            upload(in, port, node);
            break;
        case 3:
            download(in, port, node, false);
            break;
        case 4:
            download(in, port, node, true);
            break;
        case 5:
            firmwareText(port, node);
            break;
        case 6:
            firmwareString(node);
            break;
        case 7: {
            const int timeoutMs = in.byte();
            const int reads = readsSoFar(port);
            node.waitBootup(timeoutMs);
            checkWaitBounded(port, reads, timeoutMs);
            break;
        }
        case 8:
            receive(in, node);
            break;
        case 9:
            nmt(in, port, node);
            break;
        case 10: {
            const int before = node.nodeID();
            const int wanted = static_cast<std::int8_t>(in.byte());
            const bool ok = node.setNodeID(wanted);
            if (ok != (wanted >= 0 && wanted <= CanOpenNode::MaxNodeId)
                || node.nodeID() != (ok ? wanted : before))
                fail("setNodeID accepted an ID outside 0..127 or changed it on refusal");
            break;
        }
        default:
            port.writeSucceeds = !in.flag();
            break;
        }
    }
    return 0;
}
