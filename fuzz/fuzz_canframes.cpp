// CAN frames of any identifier, length and content through the port into the read-out's poll
// and the watch of the session.
//
// Input layout:
//   byte 0      settings: bit 0 Gauss, bits 1-2 full scale (mod 3), bit 3 pull mode,
//               bit 4 read-out running, bit 5 the watch held (the start/stop button held
//               down), bits 6-7 unused (the string a window showed)
//   byte 1      node ID (7 bits)
//   byte 2      port status (signed)
//   bytes 3..   module table, see fuzzsupport::readModuleTable
//   then frames, each a header byte and its data bytes:
//               bits 0-2 where it goes: 0, 1 measurement PDO; 2 emergency; 3 boot-up;
//                        4 SDO reply; 5 any identifier (two more bytes, 11 bits);
//                        6 measurement PDO of the next node; 7 error frame (one more byte
//                        picks the identifier it is read on)
//               bit 3    remote frame
//               bits 4-7 length 0..15 (the message clips it to 8), then that many data bytes
#include "cobid.h"
#include "fuzzsession.h"

#include <QCoreApplication>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

constexpr int FrameTargetMask = 0x07;
constexpr int RemoteBit = 0x08;
constexpr int LengthShift = 4;
constexpr int ErrorFrameTargets = 4;

void fail(const char *what)
{
    std::fprintf(stderr, "fuzz_canframes: invariant broken: %s\n", what);
    std::abort();
}

int frameIdentifier(FuzzInput &in, int target, int nodeId, bool *errorFrame)
{
    *errorFrame = false;
    switch (target) {
    case 0:
    case 1:
        return CobId::TxPdo4 | nodeId;
    case 2:
        return CobId::Emergency | nodeId;
    case 3:
        return CobId::ErrorControl | nodeId;
    case 4:
        return CobId::SdoResponse | nodeId;
    case 5:
        return in.word() & CanMessage::IdMask;
    case 6:
        return CobId::TxPdo4 | ((nodeId + 1) & CanOpenNode::MaxNodeId);
    default: {
        *errorFrame = true;
        static constexpr std::array<int, ErrorFrameTargets> bases = {
            CobId::TxPdo4, CobId::Emergency, CobId::ErrorControl, CobId::SdoResponse};
        return bases[in.byte() % ErrorFrameTargets] | nodeId;
    }
    }
}

std::unique_ptr<fuzzsupport::SessionRig> rig;
// For looking at a reproducer: the session's lines after each input go to stderr.
bool verbose = false;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzsupport::startApplication();
    verbose = qEnvironmentVariableIsSet("BSENSOR_FUZZ_VERBOSE");
    rig = std::make_unique<fuzzsupport::SessionRig>();
    fuzzsupport::tearDownAtExit([] { rig.reset(); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput in(data, size);
    MonitorSession &session = rig->session();

    const std::uint8_t settings = in.byte();
    const int nodeId = in.byte() & CanOpenNode::MaxNodeId;
    ScriptedPort *port = rig->reset(nodeId);
    port->setStatus(static_cast<std::int8_t>(in.byte()));
    rig->setFullScale((settings & 0x01) != 0, (settings >> 1) & 0x03);
    session.setPullMode((settings & 0x08) != 0);
    session.followReadoutState((settings & 0x10) != 0);
    session.setWatchHeld((settings & 0x20) != 0);
    ModuleConfig table;
    fuzzsupport::readModuleTable(in, &table);
    session.adoptTable(table);

    while (!in.atEnd()) {
        const std::uint8_t header = in.byte();
        ScriptedPort::Frame frame;
        const int identifier = frameIdentifier(in, header & FrameTargetMask, nodeId,
                                               &frame.errorFrame);
        frame.remote = (header & RemoteBit) != 0;
        frame.length = header >> LengthShift;
        in.copy(frame.data,
                static_cast<std::size_t>(std::min(frame.length, CanMessage::MaxLength)));
        port->queue(identifier, frame);
    }

    const int measurementId = CobId::TxPdo4 | nodeId;
    const int emergencyId = CobId::Emergency | nodeId;
    // Remote and error frames on the identifier are passed over, not reported.
    const int emergencies = port->pendingData(emergencyId);
    const ModuleConfig before = session.config();
    const quint64 emergenciesBefore = session.counters().emergencies;

    // A run takes a bounded share; runs that follow take the rest. Any frame is taken by
    // some run, so as many runs as frames always do.
    const int frames = port->pending(measurementId) + port->pending(emergencyId);
    for (int run = 0; run <= frames; ++run) {
        session.pollReadout();
        if (port->pending(measurementId) == 0 && port->pending(emergencyId) == 0)
            break;
    }

    // Every measurement and emergency frame is taken, and each emergency is counted once;
    // repeats are folded, so the session never tells more lines than frames came.
    if (port->pending(measurementId) != 0 || port->pending(emergencyId) != 0)
        fail("the poll left measurement or emergency frames behind");
    if (session.counters().emergencies - emergenciesBefore != quint64(emergencies))
        fail("emergency frames and counted emergencies differ in number");
    const QStringList &lines = rig->lines();
    const auto emergencyLines = std::count_if(lines.begin(), lines.end(), [](const QString &line) {
        return line.startsWith(QLatin1String("###EMERGENCY message received"));
    });
    if (emergencyLines > emergencies + 1)
        fail("more emergency messages than emergency frames");

    // Nothing lands in a slot that holds no module: the cycle holds the table's modules only.
    for (const ModuleReading &module : session.completedCycle().modules)
        if (module.slot >= before.storedCount(module.string))
            fail("a reading was stored in a slot without a module");
    for (int s = 0; s < MaxStrings; ++s) {
        const int stored = before.storedCount(s);
        for (int j = 0; j < MaxModulesPerString; ++j) {
            if (j >= stored) {
                if (session.config().moduleStatus[s][j] != before.moduleStatus[s][j])
                    fail("the status of a slot without a module changed");
            } else if ((session.config().moduleStatus[s][j] & ~1)
                           != (before.moduleStatus[s][j] & ~1)
                       || (session.config().moduleStatus[s][j] & 1)
                              < (before.moduleStatus[s][j] & 1)) {
                // An emergency only marks a module; it never clears or changes other bits.
                fail("an emergency changed a module status other than by marking it");
            }
        }
        if (session.config().moduleCount[s] != before.moduleCount[s]
            || session.config().highestAddress != before.highestAddress)
            fail("the read-out changed the module table");
    }

    session.watchNode();
    if (verbose)
        std::fprintf(stderr, "%s\n", qPrintable(rig->lines().join(QLatin1Char('\n'))));

    // Objects posted for later deletion would pile up without a loop.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}
