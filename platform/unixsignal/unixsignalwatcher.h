#ifndef UNIXSIGNALWATCHER_H
#define UNIXSIGNALWATCHER_H

#include <QList>
#include <QObject>

#include <signal.h>

class QSocketNotifier;

// Turns termination signals into a Qt signal in the event loop, so that the program can end
// in an orderly way: the handler only writes the signal's number to a socket that the event
// loop reads. One instance per process.
class UnixSignalWatcher : public QObject
{
    Q_OBJECT

public:
    explicit UnixSignalWatcher(QObject *parent = nullptr);
    ~UnixSignalWatcher() override; // gives the watched signals back their former actions

    // Watches SIGINT and SIGTERM.
    bool watch(QString *error);
    // Watches the given signals; false with a reason when the watch cannot be set up. A second
    // call while watching changes nothing and returns true.
    bool watch(const QList<int> &signalNumbers, QString *error);

signals:
    void terminationRequested(int signalNumber);

private:
    static void handleSignal(int signalNumber);
    void readSignal();

    QSocketNotifier *m_notifier = nullptr;
    struct Watched
    {
        int signalNumber = 0;
        struct sigaction former;
    };
    QList<Watched> m_watched;
};

#endif
