#ifndef ARCHIVEWRITER_H
#define ARCHIVEWRITER_H

#include "archivelock.h"
#include "archivesettings.h"
#include "cyclecodec.h"
#include "cycleoutput.h"
#include "sqlitedatabase.h"

#include <QElapsedTimer>

class QTimer;

// Keeps every completed cycle and event in an SQLite file (WAL, so readers may read while it
// writes), committing at least every CommitIntervalMs so that a crash loses no more than
// that. Prunes the oldest data in small steps, one keyframe group of cycles at most per
// cycle, so pruning never holds up writing. Freed pages are reused, the file does not
// shrink. The database and its write-ahead log together stay under the size bound: the log
// gets a share of it (WalShareDivisor), is copied back and cut short once it outgrows an
// eighth of that, and a transaction is committed early before it alone would fill the
// log. One writer a file: a second program finds it locked and goes on without it. When a
// write fails (a full disk) it says so once, drops the cycles it cannot write (counted) and
// tries again with the next one.
class ArchiveWriter : public CycleOutput
{
    Q_OBJECT

public:
    static constexpr int CommitIntervalMs = 500;
    // Events older than the retention go this many per cycle.
    static constexpr int EventsPrunedPerStep = 256;
    // The write-ahead log may take this share of --archive-max-size (1/4), at most
    // MaxWalBytes; the database the rest.
    static constexpr qint64 WalShareDivisor = 4;
    static constexpr qint64 MaxWalBytes = qint64(16) << 20;
    // The log is copied back and cut short past this share of its own share; a transaction
    // is committed early at half of that. The rest is room for the times readers keep the
    // log from starting over.
    static constexpr qint64 UsualLogDivisor = 8;

    explicit ArchiveWriter(const ArchiveSettings &settings, QObject *parent = nullptr);
    ~ArchiveWriter() override;

    void start() override;
    void takeCycle(const CompletedCycle &cycle) override;
    void takeEvent(const MonitorEvent &event) override;
    void finish() override;

public slots:
    // Caps the file at `pages` database pages (0: no cap) as a full disk would; the
    // full-disk path can be exercised with it.
    void setPageLimit(qint64 pages);

private:
    bool open(QString *error);
    bool boundLog();
    // Copies the log into the database and cuts it to nothing when no reader is in the way;
    // never waits.
    void checkpointIfLong();
    bool prepareStatements();
    QString startLine();
    bool begin();
    void commit();
    void commitLater();
    // Rolls the open transaction back and reports the failure once per episode.
    void fail();
    qint64 layoutId(const QVector<ModuleReading> &modules, bool *ok);
    bool pruneStep(qint64 nowMs);
    void publishFigures();

    ArchiveSettings m_settings;
    QString m_fileName;
    ArchiveLock m_lock;
    SqliteDatabase m_db;
    CycleCodec m_codec;
    QTimer *m_commitTimer = nullptr;
    QElapsedTimer m_transactionAge;
    bool m_inTransaction = false;
    bool m_failing = false;
    int m_cyclesInTransaction = 0;
    qint64 m_bytesInTransaction = 0;
    qint64 m_walBytes = 0;
    qint64 m_databaseBytes = 0;
    qint64 m_pageSize = 0;
    qint64 m_currentLayout = -1;
    // The id of the cycle this writer wrote last; -1 before the first.
    qint64 m_lastCycleId = -1;
    QByteArray m_currentLayoutBytes;

    qint64 m_cyclesWritten = 0;
    qint64 m_cyclesDropped = 0;
    qint64 m_failures = 0;
    qint64 m_lostSinceFailure = 0;
    qint64 m_bytes = 0;

    SqliteStatement m_insertCycle;
    SqliteStatement m_insertEvent;
    SqliteStatement m_findLayout;
    SqliteStatement m_insertLayout;
    SqliteStatement m_touchLayout;
    SqliteStatement m_oldestCycle;
    SqliteStatement m_lastCycle;
    SqliteStatement m_nextKeyframe;
    SqliteStatement m_deleteCycles;
    SqliteStatement m_deleteOldEvents;
    SqliteStatement m_deleteOldLayouts;
};

#endif
