// What leaves the program: the data log file, the TCP server's reports, the data frame
// and the one-byte requests, over real loopback sockets with the real dialog.
#include "commandlineoptions.h"
#include "dataframe.h"
#include "dialogfixture.h"
#include "logrecord.h"
#include "metricsserver.h"
#include "monotonicclock.h"
#include "myserversocket.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QtEndian>

#include <functional>

using fixture::messages;
using fixture::setTable;

namespace {

// Moves the dialog's server to a free port, so parallel test programs do not meet.
int restartServerOnFreePort(VorezuveDerare &dialog)
{
    const int port = fixture::freeServerPort();
    dialog.PushButtonStartStopServer->click();
    dialog.SpinBoxServerPortNo->setValue(port);
    dialog.PushButtonStartStopServer->click();
    dialog.session()->tcpService()->server()->setDisplaceDelay(50);
    dialog.clearDiagnostic();
    return port;
}

std::unique_ptr<QTcpSocket> connectClient(VorezuveDerare &dialog, int port,
                                          const QHostAddress &from = QHostAddress::Any)
{
    const int opened = messages(dialog).count(QStringLiteral("TCP connection opened"));
    auto client = std::make_unique<QTcpSocket>();
    if (from != QHostAddress::Any && !client->bind(from, 0))
        return nullptr;
    client->connectToHost(QHostAddress::LocalHost, quint16(port));
    if (!client->waitForConnected(5000))
        return nullptr;
    QElapsedTimer timer;
    timer.start();
    while (messages(dialog).count(QStringLiteral("TCP connection opened")) == opened) {
        if (timer.elapsed() > 5000)
            return nullptr;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return client;
}

QByteArray receive(QTcpSocket &client, int bytes)
{
    QByteArray data;
    QElapsedTimer timer;
    timer.start();
    while (data.size() < bytes && timer.elapsed() < 5000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        data += client.readAll();
    }
    return data;
}

// Nothing more arrives within a short quiet time.
QByteArray drain(QTcpSocket &client)
{
    QByteArray data;
    for (int i = 0; i < 10; ++i) {
        QTest::qWait(10);
        data += client.readAll();
    }
    return data;
}

QByteArray record(qint32 address, qint32 x, qint32 y, qint32 z, qint32 t)
{
    QByteArray bytes;
    const int values[ChannelsPerModule] = {x, y, z, t};
    DataFrame::appendRecord(&bytes, address, values);
    return bytes;
}

// Answers the modal dialogs that the log button opens: the file dialog gets the name, the
// question gets the button with the given text.
class ModalAnswerer : public QObject
{
public:
    ModalAnswerer(const QString &fileName, const QString &button)
        : m_fileName(fileName), m_button(button)
    {
        connect(&m_timer, &QTimer::timeout, this, &ModalAnswerer::answer);
        m_timer.start(10);
    }
    bool sawQuestion = false;
    bool sawCritical = false;

private:
    void answer()
    {
        QWidget *modal = QApplication::activeModalWidget();
        if (auto *files = qobject_cast<QFileDialog *>(modal)) {
            QCOMPARE(files->objectName(), QStringLiteral("logfiledialog"));
            QCOMPARE(files->windowTitle(), QStringLiteral("Select file for data logging"));
            if (m_fileName.isEmpty()) {
                files->reject();
            } else {
                // selectFile() leaves a focused name field alone, so type into it.
                auto *nameEdit = files->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
                QVERIFY(nameEdit);
                nameEdit->setText(m_fileName);
                static_cast<QDialog *>(files)->accept();
            }
        } else if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            if (box->windowTitle() == QLatin1String("Data file")) {
                sawQuestion = true;
                QCOMPARE(box->text(), QStringLiteral("File exists, what would you like to do?"));
                QCOMPARE(box->defaultButton()->text(), QStringLiteral("Append"));
                for (QAbstractButton *button : box->buttons()) {
                    if (button->text() == m_button)
                        button->click();
                }
            } else {
                sawCritical = box->windowTitle() == QLatin1String("Opening data file")
                              && box->text() == QLatin1String("Failed to open file");
                box->accept();
            }
        }
    }

    QString m_fileName;
    QString m_button;
    QTimer m_timer;
};

QByteArray fileContent(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestOutput : public QObject
{
    Q_OBJECT

private slots:
    void frames_data();
    void frames();
    void frameAfterTableChange();
    void frameWithoutTable();
    void requests_data();
    void requests();
    void burstServesFirstByte();
    void commandsFromClients_data();
    void commandsFromClients();
    void stoppedReadoutMakesHealthFail_data();
    void stoppedReadoutMakesHealthFail();
    void accessRulesHoldAcrossRestart();
    void serverReports();
    void failedListenReported();

    void logRecordFormat_data();
    void logRecordFormat();
    void logFileChoices_data();
    void logFileChoices();
    void logFileFailures();
    void logWriteFailureReportedOnce();
    void endToEnd();
};

void TestOutput::frames_data()
{
    QTest::addColumn<QList<QList<int>>>("strings");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("one module") << QList<QList<int>>{{1}}
                                << QByteArray::fromHex("00000001"
                                                       "0000007B"
                                                       "FFFFFFC8"
                                                       "00000315"
                                                       "000000EB");
    QByteArray ordered;
    const QList<QList<int>> strings{{10, 11}, {}, {30, 31, 32}, {40}};
    for (const QList<int> &string : strings)
        for (int address : string)
            ordered += record(address, address, -address, 2 * address, 100 + address);
    QTest::newRow("2, 0, 3, 1 modules") << strings << ordered;
}

void TestOutput::frames()
{
    QFETCH(QList<QList<int>>, strings);
    QFETCH(QByteArray, expected);

    auto dialog = fixture::makeScriptedDialog();
    const int port = restartServerOnFreePort(*dialog);
    auto first = connectClient(*dialog, port);
    auto second = connectClient(*dialog, port);
    QVERIFY(first && second);
    setTable(*dialog, strings);
    for (int s = 0; s < strings.size(); ++s)
        for (int j = 0; j < strings[s].size(); ++j) {
            const int a = strings[s][j];
            const int values[] = {a, -a, 2 * a, 100 + a};
            for (int c = 0; c < 4; ++c)
                fixture::collect(*dialog->session(), s, j, c, values[c]);
        }
    if (strings.size() == 1) {
        const int values[] = {123, -56, 789, 235};
        for (int c = 0; c < 4; ++c)
            fixture::collect(*dialog->session(), 0, 0, c, values[c]);
    }
    fixture::serveCollected(*dialog->session());

    first->write(QByteArray(1, '\0'));
    QCOMPARE(receive(*first, int(expected.size())), expected);
    QCOMPARE(receive(*second, int(expected.size())), expected);
    QCOMPARE(messages(*dialog).constLast(), QStringLiteral("TCP request for data"));

    // The cycle goes out once: a second request sends the addresses with zero readings.
    second->write(QByteArray(1, '\0'));
    const QByteArray again = receive(*first, int(expected.size()));
    QCOMPARE(again.size(), expected.size());
    for (int offset = 0; offset < again.size(); offset += 20) {
        QCOMPARE(again.mid(offset, 4), expected.mid(offset, 4));
        QCOMPARE(again.mid(offset + 4, 16), QByteArray(16, '\0'));
    }
}

// A table read between a cycle and the request: the frame follows the table, and a module
// that took another's string and slot does not get the readings that were that module's.
void TestOutput::frameAfterTableChange()
{
    auto dialog = fixture::makeScriptedDialog();
    const int port = restartServerOnFreePort(*dialog);
    auto client = connectClient(*dialog, port);
    QVERIFY(client);
    setTable(*dialog, {{1, 2}, {5}});
    for (int c = 0; c < 4; ++c) {
        fixture::collect(*dialog->session(), 0, 0, c, 10 + c);
        fixture::collect(*dialog->session(), 0, 1, c, 20 + c);
        fixture::collect(*dialog->session(), 1, 0, c, 50 + c);
    }
    fixture::serveCollected(*dialog->session());
    setTable(*dialog, {{1, 3, 4}, {5}});

    client->write(QByteArray(1, '\0'));
    const QByteArray expected = record(1, 10, 11, 12, 13) + record(3, 0, 0, 0, 0)
                                + record(4, 0, 0, 0, 0) + record(5, 50, 51, 52, 53);
    QCOMPARE(receive(*client, int(expected.size())), expected);
}

void TestOutput::frameWithoutTable()
{
    auto dialog = fixture::makeScriptedDialog();
    const int port = restartServerOnFreePort(*dialog);
    auto client = connectClient(*dialog, port);
    QVERIFY(client);

    client->write(QByteArray(1, '\0'));
    QTRY_COMPARE(messages(*dialog).constLast(), QStringLiteral("TCP request for data"));
    QCOMPARE(messages(*dialog).mid(1), (QStringList{"###No valid B-sensor configuration read (yet)",
                                                    "TCP request for data"}));

    // A valid but empty table sends nothing and says nothing.
    setTable(*dialog, {});
    dialog->clearDiagnostic();
    client->write(QByteArray(1, '\0'));
    QTRY_COMPARE(messages(*dialog), QStringList{"TCP request for data"});
    QVERIFY(drain(*client).isEmpty());
}

void TestOutput::requests_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("running");
    QTest::addColumn<bool>("pullMode");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<bool>("runningAfter");
    QTest::addColumn<int>("interval");

    QTest::newRow("data, push mode")
        << 0 << false << false << QStringList{"TCP request for data ignored"} << false << 1;
    QTest::newRow("start while stopped")
        << 253 << false << true << QStringList{"TCP request to start", "Start read-out"} << true
        << 1;
    QTest::newRow("start while running")
        << 253 << true << true << QStringList{"TCP request to start ignored"} << true << 1;
    QTest::newRow("stop while running")
        << 254 << true << true << QStringList{"TCP request to stop", "Stop read-out"} << false << 1;
    QTest::newRow("stop while stopped")
        << 254 << false << true << QStringList{"TCP request to stop ignored"} << false << 1;
    QTest::newRow("interval while running")
        << 10 << true << true
        << QStringList{"Stop read-out", "Start read-out", "TCP request for setting"} << true << 10;
    QTest::newRow("interval while stopped")
        << 255 << false << false << QStringList{"TCP request for setting"} << false << 255;
}

void TestOutput::requests()
{
    QFETCH(int, code);
    QFETCH(bool, running);
    QFETCH(bool, pullMode);
    QFETCH(QStringList, expected);
    QFETCH(bool, runningAfter);
    QFETCH(int, interval);

    auto dialog = fixture::makeScriptedDialog();
    ScriptedPort *port = fixture::scriptedPort(*dialog);
    setTable(*dialog, {{1}});
    dialog->CheckBoxPullMode->setChecked(pullMode);
    if (running)
        dialog->PushButtonStartStopReadout->click();
    const std::size_t sentBefore = port->written.size();
    dialog->clearDiagnostic();

    dialog->tcpRequest(code);
    QCOMPARE(messages(*dialog), expected);
    QCOMPARE(dialog->PushButtonStartStopReadout->isChecked(), runningAfter);
    QCOMPARE(dialog->SpinBoxInterval->value(), interval);
    if (code == 10) {
        // The restart hands the new interval to the node.
        const CanMessage &last = port->written.back();
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(last.data()), 8),
                 QByteArray::fromHex("2B0318050A000000"));
        QCOMPARE(port->written.size(), sentBefore + 3);
    }
    if (dialog->PushButtonStartStopReadout->isChecked())
        dialog->PushButtonStartStopReadout->click();
}

void TestOutput::burstServesFirstByte()
{
    auto dialog = fixture::makeScriptedDialog();
    const int port = restartServerOnFreePort(*dialog);
    auto client = connectClient(*dialog, port);
    QVERIFY(client);
    dialog->clearDiagnostic();
    client->write(QByteArray::fromHex("00FDFE"));
    QTRY_VERIFY(!messages(*dialog).isEmpty());
    QTest::qWait(100);
    QCOMPARE(messages(*dialog), (QStringList{"###No valid B-sensor configuration read (yet)",
                                             "TCP request for data"}));
    QVERIFY(!dialog->PushButtonStartStopReadout->isChecked());
}

void TestOutput::commandsFromClients_data()
{
    QTest::addColumn<bool>("readOnly");
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("running");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<bool>("runningAfter");
    QTest::addColumn<int>("interval");

    // %1 stands for the client's address and port.
    QTest::newRow("start") << false << 253 << false
                           << QStringList{"TCP request to start from %1", "Start read-out"} << true
                           << 1;
    QTest::newRow("stop ignored") << false << 254 << false
                                  << QStringList{"TCP request to stop from %1 ignored"} << false
                                  << 1;
    QTest::newRow("setting") << false << 10 << false
                             << QStringList{"TCP request for setting from %1"} << false << 10;
    QTest::newRow("read-only start")
        << true << 253 << false << QStringList{"TCP request to start from %1 refused (read-only)"}
        << false << 1;
    QTest::newRow("read-only stop")
        << true << 254 << true << QStringList{"TCP request to stop from %1 refused (read-only)"}
        << true << 1;
    QTest::newRow("read-only setting")
        << true << 10 << true << QStringList{"TCP request for setting from %1 refused (read-only)"}
        << true << 1;
    QTest::newRow("read-only data")
        << true << 0 << false << QStringList{"TCP request for data"} << false << 1;
}

void TestOutput::commandsFromClients()
{
    QFETCH(bool, readOnly);
    QFETCH(int, code);
    QFETCH(bool, running);
    QFETCH(QStringList, expected);
    QFETCH(bool, runningAfter);
    QFETCH(int, interval);

    ServerAccess access;
    access.readOnly = readOnly;
    const int port = fixture::freeServerPort();
    VorezuveDerare dialog(std::make_unique<ScriptedPort>(), OperationTimeouts(), port, access,
                          nullptr, nullptr, true);
    setTable(dialog, {{1}});
    fixture::collect(*dialog.session(), 0, 0, 0, 7);
    fixture::serveCollected(*dialog.session());
    if (running)
        dialog.PushButtonStartStopReadout->click();
    auto client = connectClient(dialog, port);
    QVERIFY(client);
    dialog.clearDiagnostic();

    client->write(QByteArray(1, char(code)));
    const QString peer = QStringLiteral("127.0.0.1:%1").arg(client->localPort());
    for (QString &line : expected)
        line = line.arg(peer);
    QTRY_COMPARE(messages(dialog), expected);
    QCOMPARE(dialog.PushButtonStartStopReadout->isChecked(), runningAfter);
    QCOMPARE(dialog.SpinBoxInterval->value(), interval);
    if (code == 0)
        QCOMPARE(receive(*client, 20), record(1, 7, 0, 0, 0));
    if (dialog.PushButtonStartStopReadout->isChecked())
        dialog.PushButtonStartStopReadout->click();
}

void TestOutput::stoppedReadoutMakesHealthFail_data()
{
    QTest::addColumn<bool>("startOption");
    QTest::addColumn<bool>("byClient");
    QTest::addColumn<bool>("healthy");
    // %1 stands for the client's address and port.
    QTest::addColumn<QString>("health");

    QTest::newRow("--start, stopped by a client")
        << true << true << false << "read-out stopped (by %1)";
    QTest::newRow("--start, stopped by the operator")
        << true << false << false << "read-out stopped (by the operator)";
    QTest::newRow("no --start: stopping is a choice")
        << false << true << true << "ok: read-out stopped";
}

void TestOutput::stoppedReadoutMakesHealthFail()
{
    QFETCH(bool, startOption);
    QFETCH(bool, byClient);
    QFETCH(bool, healthy);
    QFETCH(QString, health);

    const int port = fixture::freeServerPort();
    VorezuveDerare dialog(std::make_unique<ScriptedPort>(), OperationTimeouts(), port,
                          ServerAccess(), nullptr, nullptr, true);
    setTable(dialog, {{1}});
    CommandLineOptions options;
    options.start = startOption;
    QString error;
    QVERIFY(dialog.applyOptions(options, &error));
    if (!startOption)
        dialog.PushButtonStartStopReadout->click();
    QTRY_VERIFY(dialog.PushButtonStartStopReadout->isChecked());
    QVERIFY(MetricsServer::health(dialog.status(), monotonicMs()).ok);

    auto client = connectClient(dialog, port);
    QVERIFY(client);
    if (byClient) {
        client->write(QByteArray(1, char(DataFrame::RequestStop)));
        QTRY_VERIFY(!dialog.PushButtonStartStopReadout->isChecked());
    } else {
        dialog.PushButtonStartStopReadout->click();
    }
    const MetricsServer::Health result = MetricsServer::health(dialog.status(), monotonicMs());
    QCOMPARE(result.ok, healthy);
    QCOMPARE(result.text, health.arg(QStringLiteral("127.0.0.1:%1").arg(client->localPort())));

    // Started again, by whoever: healthy again.
    dialog.PushButtonStartStopReadout->click();
    QVERIFY(MetricsServer::health(dialog.status(), monotonicMs()).ok);
    dialog.PushButtonStartStopReadout->click();
}

void TestOutput::accessRulesHoldAcrossRestart()
{
    ServerAccess access;
    access.listenAddress = QHostAddress(QStringLiteral("127.0.0.1"));
    access.allowed = {QHostAddress::parseSubnet(QStringLiteral("127.0.0.1/32"))};
    const int port = fixture::freeServerPort();
    VorezuveDerare dialog(std::make_unique<ScriptedPort>(), OperationTimeouts(), port, access,
                          nullptr, nullptr, true);

    for (int round = 0; round < 2; ++round) {
        QCOMPARE(dialog.session()->tcpService()->server()->serverAddress(), access.listenAddress);
        dialog.clearDiagnostic();
        QTcpSocket outsider;
        QVERIFY(outsider.bind(QHostAddress(QStringLiteral("127.0.0.2")), 0));
        outsider.connectToHost(QHostAddress::LocalHost, quint16(port));
        QTRY_COMPARE(messages(dialog),
                     QStringList{"TCP connection from 127.0.0.2 refused (not allowed)"});
        QTRY_COMPARE(outsider.state(), QAbstractSocket::UnconnectedState);
        auto insider = connectClient(dialog, port, QHostAddress(QStringLiteral("127.0.0.1")));
        QVERIFY(insider);
        QCOMPARE(messages(dialog).constLast(), QStringLiteral("TCP connection opened"));
        // The rules come with every new start of the server.
        dialog.PushButtonStartStopServer->click();
        dialog.PushButtonStartStopServer->click();
    }
}

void TestOutput::serverReports()
{
    auto dialog = fixture::makeScriptedDialog();
    const int port = restartServerOnFreePort(*dialog);

    dialog->showServerInfo();
    QCOMPARE(messages(*dialog), QStringList{"TCP-server: number of connections = 0"});

    std::vector<std::unique_ptr<QTcpSocket>> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(connectClient(*dialog, port));
        QVERIFY(clients.back());
    }
    dialog->clearDiagnostic();
    dialog->showServerInfo();
    QStringList shown = messages(*dialog);
    QCOMPARE(shown.size(), 4);
    QCOMPARE(shown[0], QStringLiteral("TCP-server: number of connections = 3"));
    for (int i = 0; i < 3; ++i) {
        const QString expected = QStringLiteral(
                                     "No.%1: addr=127.0.0.1, port=%2,%3, state=connection, bytes=0")
                                     .arg(i + 1)
                                     .arg(port)
                                     .arg(clients[i]->localPort());
        QCOMPARE(shown[i + 1], expected);
    }

    // A fourth client displaces the first without a "closed" report.
    dialog->clearDiagnostic();
    clients.push_back(connectClient(*dialog, port));
    QVERIFY(clients.back());
    QTRY_COMPARE(clients[0]->state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(messages(*dialog), QStringList{"TCP connection opened"});

    // A client that leaves is reported once.
    clients[1]->disconnectFromHost();
    QTRY_COMPARE(messages(*dialog).count(QStringLiteral("TCP connection closed")), 1);
    QTest::qWait(100);
    QCOMPARE(messages(*dialog).count(QStringLiteral("TCP connection closed")), 1);

    // Stopping the server closes the rest silently.
    dialog->clearDiagnostic();
    dialog->PushButtonStartStopServer->click();
    QCOMPARE(dialog->PushButtonStartStopServer->text(), QStringLiteral("Start"));
    QVERIFY(dialog->SpinBoxServerPortNo->isEnabled());
    QVERIFY(!dialog->session()->tcpService()->server());
    QTRY_COMPARE(clients[2]->state(), QAbstractSocket::UnconnectedState);
    QTest::qWait(50);
    dialog->showServerInfo();
    QCOMPARE(messages(*dialog), QStringList{"TCP-server not active"});
}

void TestOutput::failedListenReported()
{
    auto dialog = fixture::makeDialog();
    QTcpServer occupier;
    QVERIFY(occupier.listen(QHostAddress::Any, quint16(fixture::freeServerPort())));
    dialog->PushButtonStartStopServer->click();
    dialog->SpinBoxServerPortNo->setValue(occupier.serverPort());
    dialog->clearDiagnostic();
    dialog->PushButtonStartStopServer->click();
    const QStringList shown = messages(*dialog);
    QCOMPARE(shown.size(), 1);
    QVERIFY2(shown[0].startsWith(
                 QStringLiteral("###Failed to listen on TCP port %1: ").arg(occupier.serverPort())),
             qPrintable(shown[0]));
    QCOMPARE(dialog->PushButtonStartStopServer->text(), QStringLiteral("Stop"));
}

void TestOutput::logRecordFormat_data()
{
    QTest::addColumn<int>("msec");
    QTest::addColumn<QList<QList<int>>>("strings");
    QTest::addColumn<QList<int>>("values");
    QTest::addColumn<QString>("tail");

    QTest::newRow("no modules, 0 ms")
        << 0 << QList<QList<int>>{} << QList<int>{} << "08:05:03:000 \n";
    QTest::newRow("9 ms") << 9 << QList<QList<int>>{} << QList<int>{} << "08:05:03:009 \n";
    QTest::newRow("10 ms") << 10 << QList<QList<int>>{} << QList<int>{} << "08:05:03:010 \n";
    QTest::newRow("99 ms") << 99 << QList<QList<int>>{} << QList<int>{} << "08:05:03:099 \n";
    QTest::newRow("100 ms") << 100 << QList<QList<int>>{} << QList<int>{} << "08:05:03:100 \n";
    QTest::newRow("999 ms") << 999 << QList<QList<int>>{} << QList<int>{} << "08:05:03:999 \n";
    QTest::newRow("example")
        << 7 << QList<QList<int>>{{1}, {17}}
        << QList<int>{12, -56, 789, 235, 0, -8388608, 8388607, 217}
        << "08:05:03:007  Addr   1       12      -56      789      235  Addr  17        0 "
           "-8388608  8388607      217 \n";
    QTest::newRow("wide address and value")
        << 7 << QList<QList<int>>{{}, {}, {}, {1000}} << QList<int>{-123456789, 0, 0, 0}
        << "08:05:03:007  Addr 1000 -123456789        0        0        0 \n";
}

void TestOutput::logRecordFormat()
{
    QFETCH(int, msec);
    QFETCH(QList<QList<int>>, strings);
    QFETCH(QList<int>, values);
    QFETCH(QString, tail);

    auto dialog = fixture::makeDialog();
    setTable(*dialog, strings);
    int next = 0;
    for (int s = 0; s < strings.size(); ++s)
        for (int j = 0; j < strings[s].size(); ++j)
            for (int c = 0; c < 4; ++c)
                fixture::collect(*dialog->session(), s, j, c, values[next++]);
    const QDateTime when(QDate(2026, 3, 5), QTime(8, 5, 3, msec));
    QCOMPARE(LogRecord::line(dialog->session()->completedCycle(), when), QStringLiteral("Thu Mar 5 2026 ") + tail);
}

void TestOutput::logFileChoices_data()
{
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QByteArray>("kept");
    QTest::addColumn<bool>("opened");

    QTest::newRow("new file") << false << QString() << QByteArray() << true;
    QTest::newRow("append") << true << "Append" << QByteArray("old line\n") << true;
    QTest::newRow("overwrite") << true << "Overwrite" << QByteArray() << true;
    QTest::newRow("cancel") << true << "Cancel" << QByteArray("old line\n") << false;
}

void TestOutput::logFileChoices()
{
    QFETCH(bool, exists);
    QFETCH(QString, button);
    QFETCH(QByteArray, kept);
    QFETCH(bool, opened);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("data.log"));
    if (exists) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("old line\n");
    }
    auto dialog = fixture::makeDialog();
    setTable(*dialog, {{1}});
    fixture::collect(*dialog->session(), 0, 0, 0, 5);
    fixture::serveCollected(*dialog->session());
    {
        ModalAnswerer answerer(path, button);
        QTest::mouseClick(dialog->PushButtonStartStopLog, Qt::LeftButton);
        QCOMPARE(answerer.sawQuestion, exists);
    }
    QCOMPARE(dialog->session()->logFile()->file().isOpen(), opened);
    QCOMPARE(dialog->PushButtonStartStopLog->isChecked(), opened);
    if (!opened) {
        QCOMPARE(dialog->PushButtonStartStopLog->text(), QStringLiteral("Start Log"));
        QVERIFY(messages(*dialog).isEmpty());
        QCOMPARE(fixture::servedValue(*dialog->session(), 0, 0, 0), 5);
        QCOMPARE(fileContent(path), kept);
        return;
    }
    QCOMPARE(messages(*dialog), QStringList{QStringLiteral("Opened data file: ") + path});
    QCOMPARE(dialog->LineEditLogFileName->text(), QStringLiteral("data.log"));
    QVERIFY(dialog->LineEditLogFileName->isEnabled());
    QCOMPARE(dialog->PushButtonStartStopLog->text(), QStringLiteral("Stop Log"));
    QCOMPARE(fixture::servedValue(*dialog->session(), 0, 0, 0), 0);

    fixture::collect(*dialog->session(), 0, 0, 0, 42);
    dialog->session()->logFile()->write(dialog->session()->completedCycle());
    // Each record reaches the file as it is written.
    const QByteArray written = fileContent(path);
    QVERIFY(written.startsWith(kept));
    QVERIFY(written.endsWith("Addr   1       42        0        0        0 \n"));
    QCOMPARE(written.count('\n'), kept.count('\n') + 1);

    dialog->quit();
    QCOMPARE(messages(*dialog).constLast(), QStringLiteral("Closed data file: ") + path);
    QVERIFY(!dialog->LineEditLogFileName->isEnabled());
    QCOMPARE(dialog->LineEditLogFileName->text(), QStringLiteral("data.log"));
}

void TestOutput::logFileFailures()
{
    auto dialog = fixture::makeDialog();
    {
        ModalAnswerer cancelled{QString(), QString()};
        QTest::mouseClick(dialog->PushButtonStartStopLog, Qt::LeftButton);
    }
    QVERIFY(!dialog->PushButtonStartStopLog->isChecked());
    QCOMPARE(dialog->PushButtonStartStopLog->text(), QStringLiteral("Start Log"));

    QTemporaryDir dir;
    const QString unreachable = dir.filePath(QStringLiteral("missing/data.log"));
    {
        ModalAnswerer answerer(unreachable, QString());
        QTest::mouseClick(dialog->PushButtonStartStopLog, Qt::LeftButton);
        QVERIFY(answerer.sawCritical);
    }
    QVERIFY(!dialog->PushButtonStartStopLog->isChecked());
    QVERIFY(!dialog->session()->logFile()->file().isOpen());
    QVERIFY(messages(*dialog).isEmpty());
}

void TestOutput::logWriteFailureReportedOnce()
{
    if (!QFile::exists(QStringLiteral("/dev/full")))
        QSKIP("no /dev/full here");
    auto dialog = fixture::makeDialog();
    setTable(*dialog, {{1}});
    {
        ModalAnswerer answerer(QStringLiteral("/dev/full"), QStringLiteral("Append"));
        QTest::mouseClick(dialog->PushButtonStartStopLog, Qt::LeftButton);
    }
    QVERIFY(dialog->session()->logFile()->file().isOpen());
    dialog->clearDiagnostic();
    dialog->session()->logFile()->write(dialog->session()->completedCycle());
    dialog->session()->logFile()->write(dialog->session()->completedCycle());
    const QStringList shown = messages(*dialog);
    QCOMPARE(shown.size(), 1);
    QVERIFY2(shown[0].startsWith(QStringLiteral("###Failed to write data file /dev/full: ")),
             qPrintable(shown[0]));
    dialog->closeLogFile();
}

void TestOutput::endToEnd()
{
    auto node = fixture::startNode(fixture::channelForPort(fixture::freeTcpPort()),
                                   {{3, 0, 0}, {7, 1, 0}, {5, 0, 0}});
    DtrxTimings timings = node->timings();
    timings.intervalScale = 0.05;
    QVERIFY(node->setTimings(timings));

    auto dialog = fixture::makeDialog();
    const int port = restartServerOnFreePort(*dialog);
    dialog->readConfig();
    QVERIFY(dialog->session()->config().configValid);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("run.log"));
    {
        ModalAnswerer answerer(path, QString());
        QTest::mouseClick(dialog->PushButtonStartStopLog, Qt::LeftButton);
    }
    QVERIFY(dialog->session()->logFile()->file().isOpen());
    dialog->CheckBoxPullMode->setChecked(false);
    auto client = connectClient(*dialog, port);
    QVERIFY(client);

    const qint64 before = node->counters().cyclesSent;
    QTest::mouseClick(dialog->PushButtonStartStopReadout, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(node->counters().cyclesSent >= before + 5, 20000);
    QTest::mouseClick(dialog->PushButtonStartStopReadout, Qt::LeftButton);
    QTRY_VERIFY(!node->call([](DtrxNode &n) { return n.isReadoutRunning(); }));
    QTest::qWait(200);
    const qint64 cycles = node->counters().cyclesSent - before;
    dialog->quit();

    const QByteArray log = fileContent(path);
    QCOMPARE(qint64(log.count('\n')), cycles);
    const QByteArray frames = drain(*client);
    QCOMPARE(qint64(frames.size()), cycles * 3 * 20);
    // Records and frames carry the modules in string order: 3 and 5 of string 0, then 7.
    QCOMPARE(qFromBigEndian<qint32>(frames.constData()), 3);
    QCOMPARE(qFromBigEndian<qint32>(frames.constData() + 20), 5);
    QCOMPARE(qFromBigEndian<qint32>(frames.constData() + 40), 7);
    QVERIFY(log.split('\n').first().contains("Addr   3 "));
}

QTEST_MAIN(TestOutput)
#include "tst_output.moc"
