#ifndef DTRXCOMMANDINTERPRETER_H
#define DTRXCOMMANDINTERPRETER_H

#include <QString>
#include <QStringList>

class DtrxNode;

// The operator's commands for a running simulated node, one per line (dtrx-sim reads them
// from standard input). Must be used on the node's thread.
class DtrxCommandInterpreter
{
public:
    enum class Outcome { Done, Failed, Quit };

    explicit DtrxCommandInterpreter(DtrxNode *node);

    // Carries out one line; *reply receives what to show (several lines possible).
    Outcome execute(const QString &line, QString *reply);

    static QString helpText();
    static QString statsText(const DtrxNode &node);
    static QString tableText(const DtrxNode &node);

private:
    Outcome emergency(const QStringList &args, QString *reply);
    Outcome moduleEmergency(const QStringList &args, QString *reply);
    Outcome flood(const QStringList &args, QString *reply);
    Outcome reset(const QStringList &args, QString *reply);
    Outcome switchFault(const QString &command, const QStringList &args, QString *reply);
    Outcome setTiming(const QString &command, const QStringList &args, QString *reply);
    Outcome setModule(const QString &command, const QStringList &args, QString *reply);
    Outcome setReadings(const QStringList &args, QString *reply);

    DtrxNode *m_node;
};

#endif
