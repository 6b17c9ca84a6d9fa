/*
 * Builds the numbered list of CAN channels the layer opens, and checks the text of each entry.
 * canChannelList reads the ';'-separated BSENSOR_CAN_CHANNELS through parseCanChannelEntry or,
 * when the variable is unset, asks Qt for the SocketCAN interfaces and sorts them with
 * interfaceLess. virtualCanDeviceInterface turns a virtualcan interface into the form the plugin
 * is given. printable escapes user text before it goes into an error message. The three public
 * checkers accept null output pointers and leave their outputs untouched on failure.
 */
#include "canchannels.h"

#include "canlibworker.h"

#include <QCanBus>
#include <QCanBusDeviceInfo>
#include <QHostAddress>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>

namespace {

const char ChannelsVariable[] = "BSENSOR_CAN_CHANNELS";
const QString SocketCanPlugin = QStringLiteral("socketcan");

// Interface names in the order people count them: can2 before can10.
bool interfaceLess(const QString &a, const QString &b)
{
    // The lazy prefix leaves every trailing digit to the number, so "can10" splits into "can" and
    // "10". Example: can2 and can10 share "can", so 2 < 10 decides; eth0 and can1 differ in prefix
    // and fall back to plain text order, as do names without a trailing number.
    static const QRegularExpression trailingNumber(QStringLiteral("^(.*?)(\\d+)$"));
    const QRegularExpressionMatch ma = trailingNumber.match(a);
    const QRegularExpressionMatch mb = trailingNumber.match(b);
    if (ma.hasMatch() && mb.hasMatch() && ma.captured(1) == mb.captured(1))
        return ma.captured(2).toULongLong() < mb.captured(2).toULongLong();
    return a < b;
}

// An entry as a text may show it: control characters written as \xNN or \uNNNN, so that
// an error message cannot garble the window or log that shows it.
QString printable(const QString &text)
{
    QString result;
    result.reserve(text.size());
    for (const QChar c : text) {
        // A tab (U+0009) becomes \x09; letters, blanks and every other character outside the
        // control category pass unchanged.
        if (c.category() != QChar::Other_Control)
            result.append(c);
        else if (c.unicode() <= 0xFF)
            result.append(QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0')));
        else
            result.append(QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0')));
    }
    return result;
}

bool hasControlCharacter(const QString &text)
{
    return std::any_of(text.begin(), text.end(),
                       [](QChar c) { return c.category() == QChar::Other_Control; });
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
    // The checks run in this order and the first one that fails gives the only reason reported:
    // ":can0" names no plugin, "socket can:can0" is not a plugin name. The blanks message may show
    // the interface unescaped because control characters were ruled out just before it.
    if (trimmed.isEmpty())
        reason = QStringLiteral("the entry is empty");
    else if (colon < 0)
        reason =
            QStringLiteral("'%1' has no ':' between plugin and interface").arg(printable(trimmed));
    else if (plugin.isEmpty())
        reason = QStringLiteral("'%1' names no plugin before the ':'").arg(printable(trimmed));
    else if (!pluginName.match(plugin).hasMatch())
        reason = QStringLiteral("'%1' is not a plugin name").arg(printable(plugin));
    else if (interfaceName.isEmpty())
        reason = QStringLiteral("'%1' names no interface after the ':'").arg(printable(trimmed));
    else if (hasControlCharacter(interfaceName))
        reason = QStringLiteral("the interface '%1' contains control characters")
                     .arg(printable(interfaceName));
    else if (interfaceName.contains(blank))
        reason = QStringLiteral("the interface '%1' contains blanks").arg(interfaceName);
    if (!reason.isEmpty()) {
        if (error)
            *error = reason;
        return false;
    }
    // On success *error is left as it was; a null entry makes the call a pure check.
    if (entry) {
        entry->plugin = plugin;
        entry->interfaceName = interfaceName;
    }
    return true;
}

bool virtualCanDeviceInterface(const QString &interfaceName, QString *deviceInterface,
                               QString *error)
{
    // StrictMode makes QUrl reject malformed text instead of repairing it. A bare can0 parses as a
    // relative URL with no host, takes the no-host branch below and is returned unchanged.
    const QUrl url(interfaceName, QUrl::StrictMode);
    QString reason;
    QHostAddress address;
    if (!url.isValid()) {
        // Qt's text goes on with the parts of the URL; its first clause is the reason.
        reason = QStringLiteral("is not a valid address (%1)")
                     .arg(url.errorString().section(QLatin1Char(';'), 0, 0));
    } else if (url.port() == 0) {
        // port() gives -1 when no port is written, so only an explicit :0 lands here; a left-out
        // port goes on to the plugin's default.
        reason = QStringLiteral("names port 0; ports run from 1 to 65535");
    } else if (url.host().isEmpty()) {
        // No host: the plugin's own default, the loopback address.
        if (deviceInterface)
            *deviceInterface = interfaceName;
        return true;
    } else if (url.host().compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0) {
        address = QHostAddress(QHostAddress::LocalHost);
    } else if (!address.setAddress(url.host())) {
        reason = QStringLiteral("names the host '%1', which is no numeric address; write the "
                                "address itself or localhost (names are not looked up: that "
                                "could stall the program for as long as name service takes)")
                     .arg(printable(url.host()));
    } else if (address == QHostAddress(QHostAddress::AnyIPv4)
               || address == QHostAddress(QHostAddress::AnyIPv6)) {
        reason = QStringLiteral("names the host %1, which stands for any address and cannot be "
                                "connected to; write the address of the machine that serves "
                                "the bus")
                     .arg(printable(url.host()));
    }
    if (!reason.isEmpty()) {
        if (error)
            *error = QStringLiteral("the virtual CAN interface '%1' %2, e.g. "
                                    "virtualcan:tcp://127.0.0.1:35468/can0")
                         .arg(printable(interfaceName), reason);
        return false;
    }
    QUrl resolved = url;
    resolved.setHost(address.toString());
    if (deviceInterface)
        *deviceInterface = resolved.toString();
    return true;
}

bool canChannelList(QList<CanChannelEntry> *channels, QString *error)
{
    QList<CanChannelEntry> result;
    // A variable that is set but holds only blanks or ';' yields an empty list and true.
    if (qEnvironmentVariableIsSet(ChannelsVariable)) {
        const QStringList parts = qEnvironmentVariable(ChannelsVariable).split(QLatin1Char(';'));
        for (const QString &part : parts) {
            // Empty entries (a trailing ';', blanks) do not count as channels.
            if (part.trimmed().isEmpty())
                continue;
            CanChannelEntry entry;
            QString reason;
            // The channel number in the message is result.size(), the count of valid entries
            // before this one, which is the number it would have had: in "virtualcan:can0;;x" the
            // entry x is reported as channel 1.
            if (!parseCanChannelEntry(part, &entry, &reason)) {
                if (error)
                    *error = QStringLiteral("the entry for channel %1 in %2 ('%3') is malformed: "
                                            "%4; write plugin:interface entries separated by ';', "
                                            "e.g. virtualcan:can0;socketcan:can0")
                                 .arg(result.size())
                                 .arg(QLatin1String(ChannelsVariable), printable(part.trimmed()),
                                      reason);
                // One malformed entry fails the whole list, and *channels is not touched.
                return false;
            }
            result.append(entry);
        }
    } else {
        QStringList names;
        for (const QCanBusDeviceInfo &info : QCanBus::instance()->availableDevices(SocketCanPlugin))
            names.append(info.name());
        // Sorting makes the channel numbers independent of the order the plugin reports, e.g.
        // can0, can2, can10.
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
