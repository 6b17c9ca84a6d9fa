#include "stdinreader.h"

#include <QSocketNotifier>
#include <QString>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int StdinFd = 0;
constexpr int ReadChunk = 4096;
constexpr qsizetype MaxLineLength = 4096; // longer lines are not commands; they are dropped

} // namespace

StdinReader::StdinReader(QObject *parent) : QObject(parent) { }

bool StdinReader::start()
{
    if (m_notifier || fcntl(StdinFd, F_GETFD) < 0)
        return false;
    m_notifier = new QSocketNotifier(StdinFd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &StdinReader::readAvailable);
    return true;
}

void StdinReader::readAvailable()
{
    char buffer[ReadChunk];
    const ssize_t count = ::read(StdinFd, buffer, sizeof buffer);
    if (count < 0 && (errno == EINTR || errno == EAGAIN))
        return;
    if (count <= 0) {
        // End of input (or an unreadable one, e.g. /dev/null keeps reporting "readable"):
        // stop watching so the event loop does not spin on it.
        m_notifier->setEnabled(false);
        if (!m_pending.isEmpty())
            emit lineRead(QString::fromLocal8Bit(m_pending));
        m_pending.clear();
        emit endOfInput();
        return;
    }
    m_pending.append(buffer, qsizetype(count));
    qsizetype newline;
    while ((newline = m_pending.indexOf('\n')) >= 0) {
        const QByteArray line = m_pending.left(newline);
        m_pending.remove(0, newline + 1);
        if (line.size() <= MaxLineLength)
            emit lineRead(QString::fromLocal8Bit(line));
    }
    if (m_pending.size() > MaxLineLength)
        m_pending.clear();
}
