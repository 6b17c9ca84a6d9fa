/*
 * Turns SIGINT and SIGTERM into a Qt signal. The handler only writes the signal number as one byte
 * into a socket pair. A QSocketNotifier on the other socket lets readSignal emit
 * terminationRequested from the event loop. Nothing happens until watch() succeeds, and the
 * sockets are global because a handler has no object to reach.
 */
#include "unixsignalwatcher.h"

#include <QSocketNotifier>
#include <QString>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Written by the signal handler, read by the event loop: the only things a handler may touch.
int g_signalSockets[2] = {-1, -1};
constexpr int WriteEnd = 0;
constexpr int ReadEnd = 1;

} // namespace

UnixSignalWatcher::UnixSignalWatcher(QObject *parent)
    : QObject(parent)
{
}

UnixSignalWatcher::~UnixSignalWatcher()
{
    // Without a successful watch() no handler or sockets were set up, so there is nothing to undo.
    if (!m_notifier)
        return;
    // Handlers return to the default before the sockets close, so a late signal cannot write to a
    // closed descriptor.
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    ::close(g_signalSockets[WriteEnd]);
    ::close(g_signalSockets[ReadEnd]);
    g_signalSockets[WriteEnd] = g_signalSockets[ReadEnd] = -1;
}

bool UnixSignalWatcher::watch(QString *error)
{
    if (m_notifier)
        return true;
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalSockets) != 0) {
        *error = QStringLiteral("cannot watch for signals: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    m_notifier = new QSocketNotifier(g_signalSockets[ReadEnd], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &UnixSignalWatcher::readSignal);

    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = &UnixSignalWatcher::handleSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART makes system calls interrupted by these signals resume instead of failing with
    // EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    return true;
}

void UnixSignalWatcher::handleSignal(int signalNumber)
{
    // Both signal numbers fit in one byte, and readSignal passes that byte on as the number.
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    [[maybe_unused]] const ssize_t written = ::write(g_signalSockets[WriteEnd], &byte, 1);
}

void UnixSignalWatcher::readSignal()
{
    unsigned char byte = 0;
    // One byte is one signal; each activation reads one byte and emits one request.
    if (::read(g_signalSockets[ReadEnd], &byte, 1) == 1)
        emit terminationRequested(int(byte));
}
