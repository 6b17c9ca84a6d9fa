#ifndef DTRXLAYOUT_H
#define DTRXLAYOUT_H

#include "dtrxmodule.h"
#include "dtrxtimings.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>

// The wiring of a simulated node: firmware version, the modules in the node's table (in the
// order the node lists them), the modules that are connected but not in the table, and the
// timing defaults. Read from a small JSON file or taken from defaultLayout().
class DtrxLayout
{
public:
    static constexpr int MaxAddress = 255;
    static constexpr int MaxModules = 255; // the table's count travels as one byte
    static constexpr int MaxStatus = 0xFFFF;
    static constexpr int FirmwarePartLength = 4;
    static constexpr qint64 MaxFileBytes = 1024 * 1024;

    QString firmware = QStringLiteral("MAVL.0130"); // sub-index 0 text, '.', sub-index 1 text
    QList<DtrxModule> modules;
    QList<DtrxModule> spares;
    DtrxTimings timings;

    static DtrxLayout defaultLayout();
    static bool fromJson(const QByteArray &json, DtrxLayout *layout, QString *error);
    static bool fromFile(const QString &path, DtrxLayout *layout, QString *error);

    // Checks a set of modules and spares together: addresses 0..255 and unique, at most 255.
    static bool validateModules(const QList<DtrxModule> &modules, const QList<DtrxModule> &spares,
                                QString *error);
    static bool validateFirmware(const QString &firmware, QString *error);

    bool isValid(QString *error) const;

    // The four bytes of object 0x100A sub-index 0 or 1, first character least significant.
    // False when the firmware text has no such part.
    bool firmwareValue(int subIndex, quint32 *value) const;

    friend bool operator==(const DtrxLayout &a, const DtrxLayout &b)
    {
        return a.firmware == b.firmware && a.modules == b.modules && a.spares == b.spares
               && a.timings == b.timings;
    }
};

#endif
