#ifndef SIMPROCESS_H
#define SIMPROCESS_H

#include <QObject>
#include <QProcess>
#include <QStringList>

#include <functional>

// The counters a "stats" command of dtrx-sim reports.
struct SimStats
{
    QString state;
    int eventTimerSeconds = 0;
    qint64 cyclesSent = 0;
    qint64 framesSent = 0;
    qint64 measurementFrames = 0;
    qint64 emergencies = 0;
    qint64 floodEmergencies = 0;
    qint64 bootups = 0;
    qint64 writeFailures = 0;
};

// dtrx-sim as a separate process: started on a channel, told what to do through its
// standard input, asked for its counters. Waits run the caller's event loop, so a dialog
// in the same thread goes on working meanwhile.
class SimProcess : public QObject
{
    Q_OBJECT

public:
    static constexpr int DefaultTimeoutMs = 10000;

    explicit SimProcess(const QString &program, QObject *parent = nullptr);
    ~SimProcess() override; // quits the node, kills it if it does not go

    SimProcess(const SimProcess &) = delete;
    SimProcess &operator=(const SimProcess &) = delete;

    // Starts dtrx-sim and waits for its "joined" line; false with a reason otherwise.
    bool start(const QStringList &arguments, QString *error, int timeoutMs = DefaultTimeoutMs);
    bool isRunning() const;
    qint64 processId() const;

    // Sends one command line and waits for the node's one-line answer (the reply of
    // "stats", "bootup", "emcy", ...); empty when none came in time.
    QString command(const QString &line, int timeoutMs = DefaultTimeoutMs);
    bool stats(SimStats *stats, int timeoutMs = DefaultTimeoutMs);

    // "quit", then a wait for the end; false when the process had to be killed.
    bool quit(int timeoutMs = DefaultTimeoutMs);
    // Ends the process at once, as a crash or a pulled plug would.
    void kill();

    // Everything the process wrote so far, for failure reports.
    QString output() const;

private:
    void readOutput();
    void keep(const QString &text);
    bool waitFor(const std::function<bool()> &done, int timeoutMs);

    QProcess m_process;
    QByteArray m_pending;
    QString m_output;
    // Set while a command waits for its answer: the next line on standard output that is
    // not a status line ("dtrx-sim: ..."); warnings and errors go to standard error.
    bool m_awaitingReply = false;
    QString m_reply;
};

// Parses the reply of "stats"; false when it is not one.
bool parseSimStats(const QString &line, SimStats *stats);

#endif
