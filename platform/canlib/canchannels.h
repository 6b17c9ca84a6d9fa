#ifndef CANCHANNELS_H
#define CANCHANNELS_H

#include <QList>
#include <QString>

class QThread;

// One channel entry: a Qt SerialBus plugin and an interface of it,
// written "plugin:interface" (socketcan:can0, virtualcan:tcp://127.0.0.1:35470/can0).
struct CanChannelEntry
{
    QString plugin;
    QString interfaceName;
};

// Parses one entry; false with a reason in *error when it is malformed.
bool parseCanChannelEntry(const QString &text, CanChannelEntry *entry, QString *error);

// The channel list: the entries of BSENSOR_CAN_CHANNELS (';'-separated) when it is set,
// otherwise the SocketCAN interfaces that exist, in name order. False with a reason when
// the variable holds a malformed entry.
bool canChannelList(QList<CanChannelEntry> *channels, QString *error);

// The layer's worker thread, which runs every open channel's device. It lives from first
// use until the application ends. Objects that must outlive any single channel on the
// virtual bus (the simulated node when it runs in-process) may be moved onto it.
// When the application object is destroyed the layer closes its channels and stops the
// thread; from then on this returns null.
QThread *canlibIoThread();

#endif
