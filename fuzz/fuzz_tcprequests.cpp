// Bytes from a TCP client through the data server's request handling into the session: a
// client socket in this process writes the input in chunks to the server the session serves
// from, and the session takes each request. Each chunk is sent once the previous one has been
// taken, so each is one burst and brings exactly one request: its first byte.
//
// Input layout:
//   byte 0     settings: bit 0 pull mode, bit 1 read-out running
//   bytes 1..  module table, see fuzzsupport::readModuleTable
//   then chunks: a length byte (1 + value mod 64) and that many bytes (fewer at the end)
//
// A pull request (0) with a valid table must bring the client one data frame: per stored
// module its address and four readings, 32-bit big-endian. The port under the session answers
// nothing, so no SDO transfer changes the table in between.
#include "dataframe.h"
#include "fuzzsession.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpSocket>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

constexpr int NodeId = 24;
constexpr int MaxChunks = 16;
constexpr int MaxChunkLength = 64;
constexpr int DeadlineMs = 5000;

void fail(const char *what)
{
    std::fprintf(stderr, "fuzz_tcprequests: invariant broken: %s\n", what);
    std::abort();
}

struct TcpRig
{
    fuzzsupport::SessionRig session;
    std::unique_ptr<QTcpSocket> client;
    std::vector<int> codes;
    QByteArray received;
};

std::unique_ptr<TcpRig> rig;

// Runs the event loop until the condition holds; false when the deadline passes first.
template<typename Condition>
bool pumpUntil(Condition condition)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > DeadlineMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    return true;
}

void connectClient()
{
    MyServerSocket &server = rig->session.server();
    rig->client = std::make_unique<QTcpSocket>();
    QObject::connect(rig->client.get(), &QTcpSocket::readyRead, rig->client.get(),
                     [] { rig->received += rig->client->readAll(); });
    rig->client->connectToHost(QHostAddress::LocalHost, server.serverPort());
    if (!pumpUntil([&] {
            return rig->client->state() == QAbstractSocket::ConnectedState
                   && server.connectionCount() == 1;
        }))
        fail("the client could not connect to the data server");
    // Without this a small chunk waits for the server's delayed acknowledgement of the one
    // before, some 40 ms. It takes effect only on a connected socket.
    rig->client->setSocketOption(QAbstractSocket::LowDelayOption, 1);
}

QByteArray expectedFrame(const ModuleConfig &config)
{
    QByteArray frame;
    // A fresh table has no completed cycle: every reading is 0.
    const int noReadings[ChannelsPerModule] = {};
    for (int s = 0; s < MaxStrings; ++s) {
        for (int j = 0; j < config.storedCount(s); ++j)
            DataFrame::appendRecord(&frame, config.moduleAddress[s][j], noReadings);
    }
    return frame;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzsupport::startApplication();
    rig = std::make_unique<TcpRig>();
    fuzzsupport::tearDownAtExit([] { rig.reset(); });
    QObject::connect(&rig->session.server(), &MyServerSocket::request,
                     [](int code) { rig->codes.push_back(code); });
    connectClient();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput in(data, size);
    MonitorSession &session = rig->session.session();
    const std::uint8_t settings = in.byte();
    rig->session.reset(NodeId);
    session.setPullMode((settings & 0x01) != 0);
    session.followReadoutState((settings & 0x02) != 0);
    ModuleConfig table;
    fuzzsupport::readModuleTable(in, &table);
    session.adoptTable(table);

    if (!rig->client || rig->client->state() != QAbstractSocket::ConnectedState)
        connectClient();
    QCoreApplication::processEvents();
    rig->codes.clear();
    rig->received.clear();

    const QByteArray frame = expectedFrame(session.config());
    QByteArray expected;
    for (int chunk = 0; chunk < MaxChunks && !in.atEnd(); ++chunk) {
        const int wanted = in.byte() % MaxChunkLength + 1;
        QByteArray bytes(wanted, '\0');
        const auto length = static_cast<qsizetype>(in.copy(
            reinterpret_cast<std::uint8_t *>(bytes.data()), static_cast<std::size_t>(wanted)));
        if (length == 0)
            break;
        bytes.truncate(length);
        const int code = static_cast<std::uint8_t>(bytes.front());
        if (code == DataFrame::RequestData && session.pullMode() && session.config().configValid)
            expected += frame;

        const std::size_t before = rig->codes.size();
        if (rig->client->write(bytes) != bytes.size() || !rig->client->flush())
            fail("the client could not write");
        if (!pumpUntil([&] { return rig->codes.size() > before; }))
            fail("a burst brought no request");
        if (rig->codes.size() != before + 1 || rig->codes.back() != code)
            fail("a burst did not bring exactly one request with its first byte");
    }

    if (!pumpUntil([&] { return rig->received.size() >= expected.size(); }))
        fail("the client did not get the data frames it asked for");
    if (rig->received != expected)
        fail("the client got other data than the frames it asked for");
    return 0;
}
