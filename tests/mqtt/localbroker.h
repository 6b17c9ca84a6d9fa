#ifndef LOCALBROKER_H
#define LOCALBROKER_H

// A mosquitto broker of the test's own on a loopback port: started and stopped at will, so that
// a test can take it away under a running publisher. It keeps its log, where a test counts the
// connection attempts it saw, and on request the clients' sessions on disk across its restarts.

#include <QByteArray>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QProcess>
#include <QString>

#include <unistd.h>

class LocalBroker
{
public:
    static constexpr int ReadyTimeoutMs = 10000;
    static constexpr int StopTimeoutMs = 10000;
    // How mosquitto ends the line that says it serves (after its listeners are open).
    static constexpr const char *ReadyLine = " running\n";

    // Forgotten: a restarted broker knows no client. Kept: it saves the sessions (subscriptions
    // and the QoS 1 messages waiting for a subscriber that is away, without a bound) when
    // stopped and reads them back when started.
    enum class Sessions { Forgotten, Kept };

    // Configuration files go to folder; extraConfig is added to the listener's settings
    // (e.g. a password_file). Without one, anybody may connect.
    LocalBroker(const QString &folder, int port, const QString &extraConfig = QString(),
                Sessions sessions = Sessions::Forgotten)
        : m_config(QStringLiteral("%1/mosquitto-%2.conf").arg(folder).arg(port)), m_port(port)
    {
        QFile file(m_config);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            qFatal("cannot write %s", qPrintable(m_config));
        // Connections and refusals are notices, the readiness an information; nothing is
        // logged per message.
        QByteArray text = QStringLiteral("listener %1 127.0.0.1\nlog_dest stderr\n"
                                         "log_type error\nlog_type warning\nlog_type notice\n"
                                         "log_type information\n")
                              .arg(port)
                              .toUtf8();
        if (sessions == Sessions::Kept) {
            const QString store = QStringLiteral("%1/mosquitto-%2.db/").arg(folder).arg(port);
            if (!QDir().mkpath(store))
                qFatal("cannot make %s", qPrintable(store));
            text += QStringLiteral("persistence true\npersistence_location %1\n"
                                   "max_queued_messages 0\n")
                        .arg(store)
                        .toUtf8();
        } else {
            text += "persistence false\n";
        }
        // Started as root, mosquitto would become the user "mosquitto", who cannot enter the
        // test's private folder for the password file.
        if (::geteuid() == 0)
            text += "user root\n";
        text += extraConfig.isEmpty() ? QByteArray("allow_anonymous true\n") : extraConfig.toUtf8();
        file.write(text);
        m_process.setReadChannel(QProcess::StandardError);
        m_clock.start();
    }
    ~LocalBroker() { stop(); }

    LocalBroker(const LocalBroker &) = delete;
    LocalBroker &operator=(const LocalBroker &) = delete;

    int port() const { return m_port; }
    qint64 processId() const { return m_process.processId(); }

    // Returns once the broker says it runs, its listener open; false when it does not come up
    // (log() tells why).
    bool start()
    {
        m_log.clear();
        m_attemptTimes.clear();
        m_clock.start();
        m_process.start(QStringLiteral("/usr/sbin/mosquitto"), {QStringLiteral("-c"), m_config});
        if (!m_process.waitForStarted())
            return false;
        const QDeadlineTimer deadline(ReadyTimeoutMs);
        while (!log().contains(ReadyLine)) {
            if (deadline.hasExpired() || m_process.state() != QProcess::Running)
                return false;
            m_process.waitForReadyRead(int(deadline.remainingTime()));
        }
        return true;
    }

    // Stopped with SIGTERM, so that a broker keeping sessions saves them.
    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(StopTimeoutMs)) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }

    // What the broker logged since it was last started, as far as the event loop (or start())
    // has read it.
    QByteArray log()
    {
        const qsizetype before = attemptsIn(m_log);
        m_log += m_process.readAllStandardError();
        const qint64 now = m_clock.elapsed();
        for (qsizetype i = before; i < attemptsIn(m_log); ++i)
            m_attemptTimes << now;
        return m_log;
    }
    // When the connections that connectionAttempts() counts were read from the log, in ms
    // since the start: as early as the log was read, so a gap between two is never shorter
    // than the one between the attempts by more than the reading's lag.
    QList<qint64> attemptTimesMs()
    {
        log();
        return m_attemptTimes;
    }
    // Network connections the broker saw since it was last started, whether the client then
    // got in or not. A TLS handshake that fails while the broker accepts the connection is
    // logged as a failed "Client connection" instead of a "New connection".
    int connectionAttempts() { return int(attemptsIn(log())); }

private:
    static qsizetype attemptsIn(const QByteArray &text)
    {
        return text.count("New connection from") + text.count("Client connection from");
    }

    QString m_config;
    int m_port = 0;
    QProcess m_process;
    QByteArray m_log;
    // Restarted with the broker.
    QElapsedTimer m_clock;
    QList<qint64> m_attemptTimes;
};

#endif
