#ifndef LOCALBROKER_H
#define LOCALBROKER_H

// A mosquitto broker of the test's own on a loopback port, keeping nothing on disk: started
// and stopped at will, so that a test can take it away under a running publisher.

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QTcpSocket>
#include <QThread>

#include <unistd.h>

class LocalBroker
{
public:
    static constexpr int ReadyTimeoutMs = 10000;
    static constexpr int ProbeMs = 200;
    static constexpr int StopTimeoutMs = 10000;

    // Configuration files go to folder; extraConfig is added to the listener's settings
    // (e.g. a password_file). Without one, anybody may connect.
    LocalBroker(const QString &folder, int port, const QString &extraConfig = QString())
        : m_config(QStringLiteral("%1/mosquitto-%2.conf").arg(folder).arg(port)), m_port(port)
    {
        QFile file(m_config);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            qFatal("cannot write %s", qPrintable(m_config));
        QByteArray text = QStringLiteral("listener %1 127.0.0.1\npersistence false\n"
                                         "log_dest stderr\nlog_type error\n")
                              .arg(port)
                              .toUtf8();
        // Started as root, mosquitto would become the user "mosquitto", who cannot enter the
        // test's private folder for the password file.
        if (::geteuid() == 0)
            text += "user root\n";
        text += extraConfig.isEmpty() ? QByteArray("allow_anonymous true\n") : extraConfig.toUtf8();
        file.write(text);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    }
    ~LocalBroker() { stop(); }

    LocalBroker(const LocalBroker &) = delete;
    LocalBroker &operator=(const LocalBroker &) = delete;

    int port() const { return m_port; }

    // Returns once the broker takes connections; false when it does not come up.
    bool start()
    {
        m_process.start(QStringLiteral("/usr/sbin/mosquitto"), {QStringLiteral("-c"), m_config});
        if (!m_process.waitForStarted())
            return false;
        const QDeadlineTimer deadline(ReadyTimeoutMs);
        while (!deadline.hasExpired() && m_process.state() == QProcess::Running) {
            QTcpSocket probe;
            probe.connectToHost(QStringLiteral("127.0.0.1"), quint16(m_port));
            if (probe.waitForConnected(ProbeMs))
                return true;
            QThread::msleep(ProbeMs);
        }
        return false;
    }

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

private:
    QString m_config;
    int m_port = 0;
    QProcess m_process;
};

#endif
