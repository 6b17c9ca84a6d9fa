#ifndef MODULETABLEREADER_H
#define MODULETABLEREADER_H

#include "moduleconfig.h"
#include "nodetransfers.h"

#include <QObject>

#include <functional>

// Reads what the node knows of its modules over SDO: the firmware version, the table of
// addresses and strings, and each module's status word. A read is a chain of transfers, one
// after the other; it waits for nothing unless the transfers do.
class ModuleTableReader : public QObject
{
    Q_OBJECT

public:
    // A node listing more modules than the table holds is talking nonsense; reading on would
    // only keep the program busy with thousands of uploads.
    static constexpr int MaxTotalModules = MaxStrings * MaxModulesPerString;

    using Done = std::function<void(bool ok)>;

    // The transfers are not owned and must outlive the reader.
    ModuleTableReader(NodeTransfers *transfers, int sdoTimeoutMs, QObject *parent = nullptr);

    // The version text, or "????" when the node did not tell it.
    void readFirmwareVersion(int nodeId, std::function<void(bool ok, const QString &)> done);
    // The table as the node lists it, into config once the read has ended (invalid unless the
    // whole table was read).
    void readTable(ModuleConfig *config, Done done);

signals:
    // detail: a second line under it (an abort code), or empty.
    void diagnostic(const QString &line, const QString &detail = QString());

private:
    void readEntry(int entry);
    void readStatus(int string, int slot);
    void finish(bool ok);
    // A failure's own line and, after an abort, the node's code.
    void fail(const QString &line, const NodeTransfers::Result &result);

    NodeTransfers *m_transfers;
    int m_sdoMs;
    ModuleConfig m_reading;
    ModuleConfig *m_target = nullptr;
    Done m_done;
};

#endif
