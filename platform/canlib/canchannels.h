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

// The interface of a virtualcan entry as the plugin takes it: can0, can1, or
// tcp://HOST:PORT/canN with HOST a numeric address or localhost (written as the loopback
// address) and PORT from 1 to 65535 (left out: the plugin's default). False with a reason
// for anything else: a port out of range, which the plugin would silently replace by its
// default and so join another bus; the unspecified address 0.0.0.0 or ::; a host name,
// which is not looked up because the look-up could block the caller for as long as name
// service takes. Which canN exists is the plugin's to check. Either pointer may be null.
bool virtualCanDeviceInterface(const QString &interfaceName, QString *deviceInterface,
                               QString *error);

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
