#include "canchannels.h"

#include "canlibworker.h"

#include <QCanBus>
#include <QCanBusDeviceInfo>
#include <QRegularExpression>

#include <algorithm>

namespace {

const char ChannelsVariable[] = "BSENSOR_CAN_CHANNELS";
const QString SocketCanPlugin = QStringLiteral("socketcan");

// Interface names in the order people count them: can2 before can10.
bool interfaceLess(const QString &a, const QString &b)
{
    static const QRegularExpression trailingNumber(QStringLiteral("^(.*?)(\\d+)$"));
    const QRegularExpressionMatch ma = trailingNumber.match(a);
    const QRegularExpressionMatch mb = trailingNumber.match(b);
    if (ma.hasMatch() && mb.hasMatch() && ma.captured(1) == mb.captured(1))
        return ma.captured(2).toULongLong() < mb.captured(2).toULongLong();
    return a < b;
}

} // namespace

bool parseCanChannelEntry(const QString &text, CanChannelEntry *entry, QString *error)
{
    static const QRegularExpression pluginName(QStringLiteral("^[A-Za-z0-9_]+$"));
    static const QRegularExpression blank(QStringLiteral("\\s"));
    const QString trimmed = text.trimmed();
    QString reason;
    const int colon = trimmed.indexOf(QLatin1Char(':'));
    const QString plugin = colon < 0 ? QString() : trimmed.left(colon).trimmed();
    const QString interfaceName = colon < 0 ? QString() : trimmed.mid(colon + 1).trimmed();
    if (trimmed.isEmpty())
        reason = QStringLiteral("the entry is empty");
    else if (colon < 0)
        reason = QStringLiteral("'%1' has no ':' between plugin and interface").arg(trimmed);
    else if (plugin.isEmpty())
        reason = QStringLiteral("'%1' names no plugin before the ':'").arg(trimmed);
    else if (!pluginName.match(plugin).hasMatch())
        reason = QStringLiteral("'%1' is not a plugin name").arg(plugin);
    else if (interfaceName.isEmpty())
        reason = QStringLiteral("'%1' names no interface after the ':'").arg(trimmed);
    else if (interfaceName.contains(blank))
        reason = QStringLiteral("the interface '%1' contains blanks").arg(interfaceName);
    if (!reason.isEmpty()) {
        if (error)
            *error = reason;
        return false;
    }
    if (entry) {
        entry->plugin = plugin;
        entry->interfaceName = interfaceName;
    }
    return true;
}

bool canChannelList(QList<CanChannelEntry> *channels, QString *error)
{
    QList<CanChannelEntry> result;
    if (qEnvironmentVariableIsSet(ChannelsVariable)) {
        const QStringList parts =
            qEnvironmentVariable(ChannelsVariable).split(QLatin1Char(';'));
        for (const QString &part : parts) {
            // Empty entries (a trailing ';', blanks) do not count as channels.
            if (part.trimmed().isEmpty())
                continue;
            CanChannelEntry entry;
            QString reason;
            if (!parseCanChannelEntry(part, &entry, &reason)) {
                if (error)
                    *error = QStringLiteral("the entry for channel %1 in %2 ('%3') is malformed: "
                                            "%4; write plugin:interface entries separated by ';', "
                                            "e.g. virtualcan:can0;socketcan:can0")
                                 .arg(result.size())
                                 .arg(QLatin1String(ChannelsVariable), part.trimmed(), reason);
                return false;
            }
            result.append(entry);
        }
    } else {
        QStringList names;
        for (const QCanBusDeviceInfo &info : QCanBus::instance()->availableDevices(SocketCanPlugin))
            names.append(info.name());
        std::sort(names.begin(), names.end(), interfaceLess);
        for (const QString &name : std::as_const(names))
            result.append(CanChannelEntry{SocketCanPlugin, name});
    }
    if (channels)
        *channels = result;
    return true;
}

QThread *canlibIoThread()
{
    return CanlibWorker::instance().thread();
}
