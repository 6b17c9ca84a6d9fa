#ifndef MODULETABLEREADER_H
#define MODULETABLEREADER_H

#include "moduleconfig.h"

#include <QObject>

class CanOpenNode;

// Reads what the node knows of its modules over SDO: the firmware version, the table of
// addresses and strings, and each module's status word.
class ModuleTableReader : public QObject
{
    Q_OBJECT

public:
    // A node listing more modules than the table holds is talking nonsense; reading on would
    // only keep the program busy with thousands of uploads.
    static constexpr int MaxTotalModules = MaxStrings * MaxModulesPerString;

    // The node is not owned and must outlive the reader.
    ModuleTableReader(CanOpenNode *node, int sdoTimeoutMs, QObject *parent = nullptr);

    // The version text, or "????" when the node did not tell it.
    bool readFirmwareVersion(QString *version);
    // The table as the node lists it; config is invalid unless the whole table was read.
    bool readTable(ModuleConfig *config);

signals:
    void diagnostic(const QString &line);

private:
    bool readTotal(ModuleConfig *config);
    bool readStrings(ModuleConfig *config);
    bool readStatus(ModuleConfig *config);

    CanOpenNode *m_node;
    int m_sdoMs;
};

#endif
