// Termination signals reach the event loop as a Qt signal, only those asked for, and the
// watcher gives them back their former action when it goes.
#include "unixsignalwatcher.h"

#include <QSignalSpy>
#include <QTest>

#include <csignal>

namespace {
using Handler = void (*)(int);

Handler currentHandler(int signalNumber)
{
    struct sigaction action
    {
    };
    sigaction(signalNumber, nullptr, &action);
    return action.sa_handler;
}
} // namespace

class TestUnixSignal : public QObject
{
    Q_OBJECT

private slots:
    void signalArrivesInEventLoop_data();
    void signalArrivesInEventLoop();
    void defaultSetLeavesHangUpAlone();
};

void TestUnixSignal::signalArrivesInEventLoop_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGHUP") << int(SIGHUP);
}

void TestUnixSignal::signalArrivesInEventLoop()
{
    QFETCH(int, signalNumber);
    const Handler former = currentHandler(signalNumber);
    {
        UnixSignalWatcher watcher;
        QSignalSpy spy(&watcher, &UnixSignalWatcher::terminationRequested);
        QString error;
        QVERIFY2(watcher.watch({SIGTERM, SIGINT, SIGHUP}, &error), qPrintable(error));
        QCOMPARE(std::raise(signalNumber), 0);
        // Nothing happens inside the handler; the number waits for the event loop.
        QCOMPARE(spy.count(), 0);
        QTRY_COMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toInt(), signalNumber);
    }
    QVERIFY(currentHandler(signalNumber) == former);
}

void TestUnixSignal::defaultSetLeavesHangUpAlone()
{
    const Handler formerHangUp = currentHandler(SIGHUP);
    UnixSignalWatcher watcher;
    QString error;
    QVERIFY2(watcher.watch(&error), qPrintable(error));
    QVERIFY(currentHandler(SIGTERM) != SIG_DFL);
    QVERIFY(currentHandler(SIGINT) != SIG_DFL);
    QVERIFY(currentHandler(SIGHUP) == formerHangUp);
}

QTEST_GUILESS_MAIN(TestUnixSignal)
#include "tst_unixsignal.moc"
