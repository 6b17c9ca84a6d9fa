#ifndef STDINREADER_H
#define STDINREADER_H

#include <QByteArray>
#include <QObject>

class QSocketNotifier;

// Reads standard input line by line without blocking the event loop. At the end of the
// input it stops watching and says so once; the program goes on running.
class StdinReader : public QObject
{
    Q_OBJECT

public:
    explicit StdinReader(QObject *parent = nullptr);
    bool start(); // false when there is no standard input to watch

signals:
    void lineRead(const QString &line);
    void endOfInput();

private:
    void readAvailable();

    QSocketNotifier *m_notifier = nullptr;
    QByteArray m_pending;
};

#endif
