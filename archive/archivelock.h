#ifndef ARCHIVELOCK_H
#define ARCHIVELOCK_H

#include <QString>

// Keeps a second program from writing the same archive: an exclusive flock on a file beside
// it (FILE-lock). The kernel lets go of it when the holder ends, however it ends, so a crash
// leaves nothing stale behind; the file itself stays, empty. SQLite's own locks cannot serve:
// its exclusive mode would shut out the readers too, and a second descriptor on the database
// itself would drop SQLite's POSIX locks when closed.
class ArchiveLock
{
public:
    enum class Result { Taken, InUse, Failed };

    ArchiveLock() = default;
    ~ArchiveLock();
    ArchiveLock(const ArchiveLock &) = delete;
    ArchiveLock &operator=(const ArchiveLock &) = delete;

    // Never waits; Failed with error() when the lock file cannot be made.
    Result take(const QString &archiveFileName);
    void release();
    QString error() const { return m_error; }

    static QString lockFileName(const QString &archiveFileName);

private:
    int m_fd = -1;
    QString m_error;
};

#endif
