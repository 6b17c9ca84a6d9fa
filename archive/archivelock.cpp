/*
 * Takes and gives back a non-blocking exclusive flock on the archive's name with "-lock" appended.
 * take() first drops any lock this object still holds, then opens or creates the file and tries
 * the lock once. A busy lock is InUse; any other error leaves a message for error(). The open
 * descriptor is the lock, so closing it in release() or the destructor frees it.
 */
#include "archivelock.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {
const char *const LockSuffix = "-lock";
constexpr mode_t LockFileMode = 0644;
} // namespace

ArchiveLock::~ArchiveLock()
{
    release();
}

QString ArchiveLock::lockFileName(const QString &archiveFileName)
{
    return archiveFileName + QLatin1String(LockSuffix);
}

ArchiveLock::Result ArchiveLock::take(const QString &archiveFileName)
{
    release();
    const QString name = lockFileName(archiveFileName);
    const QByteArray path = QFile::encodeName(name);
    // Read access is all flock needs, so a lock file another user made still serves.
    m_fd = ::open(path.constData(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, LockFileMode);
    if (m_fd < 0) {
        m_error = QStringLiteral("cannot open the lock file %1: %2")
                      .arg(name, QString::fromLocal8Bit(std::strerror(errno)));
        return Result::Failed;
    }
    int rc;
    // The call is repeated only when a signal interrupted it. With LOCK_NB it never waits for
    // another holder.
    do {
        rc = ::flock(m_fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0)
        return Result::Taken;
    // errno is saved before release(), whose close() may change it.
    const int reason = errno;
    release();
    if (reason == EWOULDBLOCK)
        return Result::InUse;
    m_error = QStringLiteral("cannot lock %1: %2")
                  .arg(name, QString::fromLocal8Bit(std::strerror(reason)));
    return Result::Failed;
}

void ArchiveLock::release()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}
