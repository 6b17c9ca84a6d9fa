/*
 * Carries POSIX signals into the Qt event loop through a local socket pair. handleSignal() runs in
 * signal context and writes the signal's number as one byte to one end. A QSocketNotifier on the
 * other end calls readSignal(), which emits terminationRequested() from the event loop. The
 * descriptors are file-scope globals because a handler gets no object. m_notifier marks that
 * watch() has set up the sockets, and the destructor undoes the setup only then.
 */
#include "unixsignalwatcher.h"

#include <QSocketNotifier>
#include <QString>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Written by the signal handler, read by the event loop: the only things a handler may touch.
int g_signalSockets[2] = {-1, -1};
constexpr int WriteEnd = 0;
constexpr int ReadEnd = 1;

QString systemError(const char *what)
{
    return QStringLiteral("cannot watch for signals: %1: %2")
        .arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
}

} // namespace

UnixSignalWatcher::UnixSignalWatcher(QObject *parent) : QObject(parent) { }

UnixSignalWatcher::~UnixSignalWatcher()
{
    if (!m_notifier)
        return;
    // The former actions go back before the sockets close, so this class's handler is no longer
    // installed once the descriptors are gone.
    for (const Watched &watched : std::as_const(m_watched))
        sigaction(watched.signalNumber, &watched.former, nullptr);
    ::close(g_signalSockets[WriteEnd]);
    ::close(g_signalSockets[ReadEnd]);
    g_signalSockets[WriteEnd] = g_signalSockets[ReadEnd] = -1;
}

bool UnixSignalWatcher::watch(QString *error)
{
    return watch({SIGINT, SIGTERM}, error);
}

bool UnixSignalWatcher::watch(const QList<int> &signalNumbers, QString *error)
{
    if (m_notifier)
        return true;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalSockets) != 0) {
        *error = systemError("socketpair");
        return false;
    }
    // A burst of signals that fills the socket must not block the handler: the ones already
    // queued end the program anyway.
    ::fcntl(g_signalSockets[WriteEnd], F_SETFL,
            ::fcntl(g_signalSockets[WriteEnd], F_GETFL) | O_NONBLOCK);
    m_notifier = new QSocketNotifier(g_signalSockets[ReadEnd], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &UnixSignalWatcher::readSignal);

    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = &UnixSignalWatcher::handleSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART makes system calls interrupted by the signal resume instead of failing with
    // EINTR.
    action.sa_flags = SA_RESTART;
    for (const int signalNumber : signalNumbers) {
        Watched watched;
        watched.signalNumber = signalNumber;
        // Each signal's former action is kept so that the destructor can put it back.
        if (sigaction(signalNumber, &action, &watched.former) != 0) {
            *error = systemError("sigaction");
            return false;
        }
        m_watched.append(watched);
    }
    return true;
}

void UnixSignalWatcher::handleSignal(int signalNumber)
{
    // write() may change errno while the interrupted code sits between a call and its errno check,
    // so errno is restored afterwards.
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    [[maybe_unused]] const ssize_t written = ::write(g_signalSockets[WriteEnd], &byte, 1);
    errno = savedErrno;
}

void UnixSignalWatcher::readSignal()
{
    unsigned char byte = 0;
    // A read that does not return exactly one byte emits nothing.
    if (::read(g_signalSockets[ReadEnd], &byte, 1) == 1)
        emit terminationRequested(int(byte));
}
