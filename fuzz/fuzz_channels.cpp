// The channel list in BSENSOR_CAN_CHANNELS: one entry through parseCanChannelEntry, and the
// whole variable through canChannelList; the interface of an accepted entry also through
// virtualCanDeviceInterface, as canOpenChannel does for the virtual bus.
//
// Input: the text, as UTF-8. The environment cannot hold a zero byte, so the variable gets
// the text up to the first one (and at most MaxVariableLength bytes of it).
#include "canchannels.h"

#include <QByteArray>
#include <QHostAddress>
#include <QRegularExpression>
#include <QString>
#include <QUrl>
#include <QtGlobal>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>

namespace {

const char ChannelsVariable[] = "BSENSOR_CAN_CHANNELS";
constexpr std::size_t MaxVariableLength = 16384;

// setenv() keeps every value it was ever given, so a run of millions of inputs would grow
// without end; an entry of our own, put in the environment once, is rewritten in place.
void setChannelsVariable(const QByteArray &value)
{
    static std::array<char, sizeof ChannelsVariable + MaxVariableLength + 1> entry{};
    static bool installed = false;
    const std::size_t length = std::min<std::size_t>(static_cast<std::size_t>(value.size()),
                                                     MaxVariableLength);
    char *out = std::copy(std::begin(ChannelsVariable), std::end(ChannelsVariable) - 1,
                          entry.data());
    *out++ = '=';
    out = std::copy(value.constData(), value.constData() + length, out);
    *out = '\0';
    if (!installed) {
        qunsetenv(ChannelsVariable);
        if (putenv(entry.data()) != 0)
            std::abort();
        installed = true;
    }
}

void fail(const char *what, const QString &text)
{
    std::fprintf(stderr, "fuzz_channels: invariant broken: %s ('%s')\n", what,
                 text.toUtf8().constData());
    std::abort();
}

// What an accepted virtual bus interface becomes: a URL the plugin reads with a port in
// range (or none) and a numeric host that can be connected to (or none).
void checkVirtualInterface(const QString &interfaceName, const QString &text)
{
    QString deviceInterface;
    QString error;
    if (!virtualCanDeviceInterface(interfaceName, &deviceInterface, &error)) {
        if (error.isEmpty())
            fail("refused virtual interface without a reason", text);
        return;
    }
    if (!error.isEmpty())
        fail("accepted virtual interface with a reason", text);
    const QUrl url(deviceInterface);
    if (!url.isValid() || url.port() == 0 || url.port() > 65535)
        fail("accepted virtual interface without a proper port", text);
    QHostAddress address;
    if (!url.host().isEmpty()
        && (!address.setAddress(url.host()) || address == QHostAddress(QHostAddress::AnyIPv4)
            || address == QHostAddress(QHostAddress::AnyIPv6)))
        fail("accepted virtual interface without a proper host", text);
}

bool hasControlCharacter(const QString &text)
{
    return std::any_of(text.begin(), text.end(),
                       [](QChar c) { return c.category() == QChar::Other_Control; });
}

// What every accepted entry looks like: a plugin name and an interface without blanks or
// control characters; and written back as plugin:interface it reads the same.
void checkEntry(const CanChannelEntry &entry, const QString &text)
{
    static const QRegularExpression pluginName(QStringLiteral("^[A-Za-z0-9_]+$"));
    static const QRegularExpression blank(QStringLiteral("\\s"));
    if (entry.plugin.isEmpty() || !pluginName.match(entry.plugin).hasMatch())
        fail("accepted entry has no proper plugin name", text);
    if (entry.interfaceName.isEmpty() || entry.interfaceName.contains(blank)
        || hasControlCharacter(entry.interfaceName))
        fail("accepted entry has no proper interface", text);
    checkVirtualInterface(entry.interfaceName, text);
    CanChannelEntry again;
    QString error;
    if (!parseCanChannelEntry(entry.plugin + QLatin1Char(':') + entry.interfaceName, &again, &error)
        || again.plugin != entry.plugin || again.interfaceName != entry.interfaceName)
        fail("accepted entry does not read back the same", text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const QString text = QString::fromUtf8(bytes);

    CanChannelEntry entry;
    QString error;
    if (parseCanChannelEntry(text, &entry, &error)) {
        if (!error.isEmpty())
            fail("accepted entry with a reason", text);
        checkEntry(entry, text);
    } else if (error.isEmpty()) {
        fail("refused entry without a reason", text);
    }
    // Callers may leave out what they do not want.
    if (parseCanChannelEntry(text, nullptr, nullptr) != error.isEmpty())
        fail("result depends on the output arguments", text);

    const qsizetype zero = bytes.indexOf('\0');
    const QByteArray variable = bytes.left(
        std::min<qsizetype>(zero < 0 ? bytes.size() : zero, MaxVariableLength));
    setChannelsVariable(variable);
    QList<CanChannelEntry> channels;
    QString listError;
    if (canChannelList(&channels, &listError)) {
        if (!listError.isEmpty())
            fail("accepted list with a reason", text);
        if (channels.size() > variable.count(';') + 1)
            fail("more channels than entries", text);
        for (const CanChannelEntry &channel : std::as_const(channels))
            checkEntry(channel, text);
    } else if (!listError.contains(QLatin1String(ChannelsVariable))) {
        fail("refused list without naming the variable", text);
    }
    return 0;
}
