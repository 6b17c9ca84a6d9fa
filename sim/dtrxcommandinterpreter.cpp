/*
 * Turns one operator text line into a change on a DtrxNode and a reply text. execute splits the
 * line at whitespace, lowercases the command word and hands the remaining words to the handler for
 * that command family. Each handler parses its arguments with the small parse helpers, calls the
 * node, and ends through done or fail, which fill *reply and give the Outcome. The fault and
 * timing handlers read the node's current set, change one field and hand the whole set back, so
 * the node holds that state and may refuse a change with its own error text. The stats and table
 * texts are static and only read a node.
 */
#include "dtrxcommandinterpreter.h"

#include "dtrxnode.h"
#include "emergency.h"
#include "measurement.h"
#include "sdo.h"
#include "shorttext.h"

#include <QRegularExpression>

#include <climits>
#include <limits>

namespace {

constexpr int EmergencyDataBytes = 1 + Emergency::ManufacturerBytes; // and the error register
constexpr quint32 ByteMax = 0xFF;
constexpr quint32 WordMax = 0xFFFF;

// Accepts hex digits with an optional 0x or 0X prefix and refuses anything above maximum; text is
// taken by value so the prefix can be cut locally. "0x" alone leaves an empty string, which
// toULongLong refuses. Against ByteMax, "ff" gives 255 and passes, while "100" is 256 and fails.
bool parseHex(QString text, quint32 maximum, quint32 *value)
{
    if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        text = text.mid(2);
    bool ok = false;
    // Parsing as 64 bits lets a full 32-bit code such as FFFFFFFF pass the range check before it
    // is narrowed to quint32.
    const qulonglong number = text.toULongLong(&ok, 16);
    if (!ok || number > maximum)
        return false;
    *value = quint32(number);
    return true;
}

// Decimal only, with both bounds inclusive: with bounds 0..255, "255" passes and "256" fails.
// *value is left untouched on any failure.
bool parseInt(const QString &text, int minimum, int maximum, int *value)
{
    bool ok = false;
    const int number = text.toInt(&ok);
    if (!ok || number < minimum || number > maximum)
        return false;
    *value = number;
    return true;
}

// Needs exactly one word, matched case-sensitively: "on" and "off" pass, while "ON" or "on now"
// fail. A false return lets a caller try another reading, as abort does with a hex code.
bool parseOnOff(const QStringList &args, bool *on)
{
    if (args.size() != 1)
        return false;
    if (args.first() == QLatin1String("on")) {
        *on = true;
        return true;
    }
    if (args.first() == QLatin1String("off")) {
        *on = false;
        return true;
    }
    return false;
}

// Every failure reply starts with "error: ", so it can be told apart from a result.
DtrxCommandInterpreter::Outcome fail(QString *reply, const QString &text)
{
    *reply = QStringLiteral("error: ") + text;
    return DtrxCommandInterpreter::Outcome::Failed;
}

DtrxCommandInterpreter::Outcome done(QString *reply, const QString &text)
{
    *reply = text;
    return DtrxCommandInterpreter::Outcome::Done;
}

} // namespace

// Every command acts on this one node through the stored pointer.
DtrxCommandInterpreter::DtrxCommandInterpreter(DtrxNode *node) : m_node(node) { }

QString DtrxCommandInterpreter::helpText()
{
    return QStringLiteral(
        "Commands (one per line):\n"
        "  emcy <code> [b2 b3 b4 b5 b6 b7]  send an emergency: code and bytes in hex,\n"
        "                                   b2 the error register, b3..b7 manufacturer bytes\n"
        "  module-emcy <addr> [kind]        module emergency: code 5000, byte 3 kind (hex,\n"
        "                                   51..57, default 51), byte 4 the address; a kind\n"
        "                                   other than 55 sets bit 0 of the module's status\n"
        "  flood <rate> <s> | flood off     emergencies (code 1000) at <rate> a second for\n"
        "                                   <s> seconds, sent in bursts every 5 ms\n"
        "  bootup                           send a boot-up message now\n"
        "  reset [communication]            reset as an NMT reset node (or communication)\n"
        "                                   would: read-out stops, boot-up follows\n"
        "  silent on|off                    answer nothing, send nothing\n"
        "  slow <ms>                        delay every SDO reply\n"
        "  abort on|off|<code>              abort every SDO request (default code 08000000)\n"
        "  drop <k>                         leave out every k-th measurement frame (0: none)\n"
        "  drop-probability <p>             leave out each measurement frame with chance p\n"
        "  malformed on|off                 start each cycle with a 5-byte frame and one\n"
        "                                   with a channel above 3\n"
        "  string <addr> <n>                module <addr> reports string <n> (any number)\n"
        "  status <addr> <value>            set the status word of module <addr>\n"
        "  value <addr> <x> <y> <z> <t>     module <addr> sends these raw counts in every\n"
        "                                   cycle (t in thousandths of a degree)\n"
        "  value <addr> auto                back to the simulated readings\n"
        "  heartbeat <ms>                   heartbeat period (0: none)\n"
        "  scale <factor>                   real milliseconds per event-timer millisecond\n"
        "  bootup-delay <ms>                time from an NMT reset to the boot-up message\n"
        "  probe-delay <ms>                 time a probe of all modules takes\n"
        "  probe-one-delay <ms>             time a probe of one address takes\n"
        "  table                            show the module table\n"
        "  stats                            show the counters\n"
        "  help                             show this text\n"
        "  quit                             leave the bus and end");
}

QString DtrxCommandInterpreter::statsText(const DtrxNode &node)
{
    // The counters are read as one copy, so all numbers in the line come from the same moment.
    const DtrxCounters c = node.counters();
    return QStringLiteral("%1, event timer %2 s, cycles sent %3, frames sent %4, "
                          "measurement frames %5 (dropped %6), SDO served %7 (aborts %8, "
                          "ignored %9), NMT %10, emergencies %11 (flood %12), boot-ups %13, "
                          "heartbeats %14, write failures %15")
        .arg(DtrxNode::stateName(node.nmtState()))
        .arg(node.eventTimerSeconds())
        .arg(c.cyclesSent)
        .arg(c.framesSent)
        .arg(c.measurementFramesSent)
        .arg(c.measurementFramesDropped)
        .arg(c.sdoRequestsServed)
        .arg(c.sdoAborts)
        .arg(c.sdoRequestsIgnored)
        .arg(c.nmtCommands)
        .arg(c.emergenciesSent)
        .arg(c.floodEmergenciesSent)
        .arg(c.bootupsSent)
        .arg(c.heartbeatsSent)
        .arg(c.writeFailures);
}

QString DtrxCommandInterpreter::tableText(const DtrxNode &node)
{
    const QList<DtrxModule> modules = node.table();
    QStringList lines;
    // The header carries the count, and all entries follow on one indented line.
    lines << QStringLiteral("%1 modules in the table (address/string/status):").arg(modules.size());
    QStringList entries;
    for (const DtrxModule &module : modules) {
        // The status is padded to four hex digits: a module at address 7 on string 2 with status
        // 0x12 shows as 7/2/0012.
        entries << QStringLiteral("%1/%2/%3")
                       .arg(module.address)
                       .arg(module.string)
                       .arg(module.status, 4, 16, QLatin1Char('0'));
    }
    // With an empty table, only the header line "0 modules in the table" remains.
    if (!entries.isEmpty())
        lines << QStringLiteral("  ") + entries.join(QLatin1Char(' '));
    const QList<DtrxModule> spares = node.spares();
    // Spare modules get a line only when there are any, and it lists their addresses only.
    if (!spares.isEmpty()) {
        QStringList spareAddresses;
        for (const DtrxModule &module : spares)
            spareAddresses << QString::number(module.address);
        lines << QStringLiteral("connected, not in the table: ")
                     + spareAddresses.join(QLatin1Char(' '));
    }
    return lines.join(QLatin1Char('\n'));
}

DtrxCommandInterpreter::Outcome DtrxCommandInterpreter::execute(const QString &line, QString *reply)
{
    // Static, so the pattern is built once; any run of whitespace separates words.
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    QStringList words = line.trimmed().split(blanks, Qt::SkipEmptyParts);
    // Cleared first, so a blank line or quit leaves an empty reply.
    reply->clear();
    // A blank or whitespace-only line counts as done and does nothing.
    if (words.isEmpty())
        return Outcome::Done;
    // Only the command word is lowercased. Arguments keep their case, so "silent ON" is refused by
    // parseOnOff.
    const QString command = words.takeFirst().toLower();

    if (command == QLatin1String("help"))
        return done(reply, helpText());
    // Quit returns without touching the node; the caller acts on the Outcome.
    if (command == QLatin1String("quit") || command == QLatin1String("exit"))
        return Outcome::Quit;
    if (command == QLatin1String("stats"))
        return done(reply, statsText(*m_node));
    if (command == QLatin1String("table"))
        return done(reply, tableText(*m_node));
    if (command == QLatin1String("bootup")) {
        return m_node->sendBootup()
                   ? done(reply, QStringLiteral("boot-up sent"))
                   : fail(reply, QStringLiteral("boot-up not sent (silent or not on the bus)"));
    }
    if (command == QLatin1String("emcy"))
        return emergency(words, reply);
    if (command == QLatin1String("module-emcy"))
        return moduleEmergency(words, reply);
    if (command == QLatin1String("flood"))
        return flood(words, reply);
    if (command == QLatin1String("reset"))
        return reset(words, reply);
    // These five commands each change one field of the node's fault set.
    if (command == QLatin1String("silent") || command == QLatin1String("abort")
        || command == QLatin1String("drop") || command == QLatin1String("drop-probability")
        || command == QLatin1String("malformed")) {
        return switchFault(command, words, reply);
    }
    // These six commands each change one field of the node's timing set.
    if (command == QLatin1String("slow") || command == QLatin1String("heartbeat")
        || command == QLatin1String("scale") || command == QLatin1String("bootup-delay")
        || command == QLatin1String("probe-delay") || command == QLatin1String("probe-one-delay")) {
        return setTiming(command, words, reply);
    }
    if (command == QLatin1String("string") || command == QLatin1String("status"))
        return setModule(command, words, reply);
    if (command == QLatin1String("value"))
        return setReadings(words, reply);
    return fail(reply, QStringLiteral("unknown command \"%1\"; \"help\" lists the commands")
                           .arg(shortText(command)));
}

DtrxCommandInterpreter::Outcome DtrxCommandInterpreter::emergency(const QStringList &args,
                                                                  QString *reply)
{
    quint32 code = 0;
    // Needs one code plus at most EmergencyDataBytes bytes, and the code must fit in 16 bits.
    if (args.isEmpty() || args.size() > 1 + EmergencyDataBytes
        || !parseHex(args.first(), WordMax, &code))
        return fail(reply, QStringLiteral("usage: emcy <code-hex> [b2 b3 b4 b5 b6 b7]"));
    // Starts all zero, so bytes left out are sent as zero: "emcy 8130 11" sends code 0x8130, error
    // register 0x11 and zero manufacturer bytes.
    QByteArray data(EmergencyDataBytes, '\0');
    for (int i = 1; i < args.size(); ++i) {
        quint32 byte = 0;
        if (!parseHex(args.at(i), ByteMax, &byte))
            return fail(reply,
                        QStringLiteral("\"%1\" is not a hex byte").arg(shortText(args.at(i))));
        // Argument i lands at data[i - 1], so the second word is the error register and later
        // words are the manufacturer bytes in order.
        data[i - 1] = char(byte);
    }
    // Byte 0 goes as the error register and data.mid(1) as the manufacturer bytes; a false return
    // from the node becomes a failure reply.
    if (!m_node->sendEmergency(quint16(code), quint8(data.at(0)), data.mid(1)))
        return fail(reply,
                    QStringLiteral("emergency not sent (silent, stopped or not on the bus)"));
    return done(reply, QStringLiteral("emergency sent"));
}

DtrxCommandInterpreter::Outcome DtrxCommandInterpreter::moduleEmergency(const QStringList &args,
                                                                        QString *reply)
{
    int address = 0;
    // The kind defaults to Emergency::ModuleFirstKind when only the address is given; a given kind
    // is limited to one byte and not checked further here.
    quint32 kind = Emergency::ModuleFirstKind;
    if (args.isEmpty() || args.size() > 2
        || !parseInt(args.first(), 0, DtrxLayout::MaxAddress, &address)
        || (args.size() == 2 && !parseHex(args.at(1), ByteMax, &kind))) {
        return fail(reply, QStringLiteral("usage: module-emcy <address 0..255> [kind-hex]"));
    }
    if (!m_node->sendModuleEmergency(address, quint8(kind)))
        return fail(reply,
                    QStringLiteral("emergency not sent (silent, stopped or not on the bus)"));
    return done(reply, QStringLiteral("module emergency sent"));
}

DtrxCommandInterpreter::Outcome DtrxCommandInterpreter::flood(const QStringList &args,
                                                              QString *reply)
{
    // "off" is tested before the numeric form, so "flood off" never reaches parseInt.
    if (args.size() == 1 && args.first() == QLatin1String("off")) {
        m_node->stopEmergencyFlood();
        return done(reply, QStringLiteral("flood off"));
    }
    int rate = 0;
    int seconds = 0;
    // Rate and duration must both be at least 1 and within the node's limits, so "flood 0 5" gives
    // the usage text.
    if (args.size() != 2 || !parseInt(args.at(0), 1, DtrxNode::MaxFloodRate, &rate)
        || !parseInt(args.at(1), 1, DtrxNode::MaxFloodSeconds, &seconds)) {
        return fail(reply, QStringLiteral("usage: flood <1..%1 a second> <1..%2 s> | flood off")
                               .arg(DtrxNode::MaxFloodRate)
                               .arg(DtrxNode::MaxFloodSeconds));
    }
    QString error;
    // The node may still refuse the flood, and its reason becomes the reply.
    if (!m_node->startEmergencyFlood(rate, seconds, &error))
        return fail(reply, error);
    return done(reply,
                QStringLiteral("flood of %1 emergencies a second for %2 s").arg(rate).arg(seconds));
}

DtrxCommandInterpreter::Outcome DtrxCommandInterpreter::reset(const QStringList &args,
                                                              QString *reply)
{
    // Only the exact lowercase word "communication" selects the communication reset; any other
    // argument is a usage error.
    const bool communication = args.size() == 1 && args.first() == QLatin1String("communication");
    if (!args.isEmpty() && !communication)
        return fail(reply, QStringLiteral("usage: reset [communication]"));
    // The flag is true for a plain "reset" and false for "reset communication".
    m_node->reset(!communication);
    return done(reply, communication ? QStringLiteral("reset communication")
                                     : QStringLiteral("reset node"));
}

DtrxCommandInterpreter::Outcome DtrxCommandInterpreter::switchFault(const QString &command,
                                                                    const QStringList &args,
                                                                    QString *reply)
{
    // Works on a copy of the node's faults, so a refused change leaves the node as it was.
    DtrxFaults faults = m_node->faults();
    bool on = false;
    if (command == QLatin1String("silent")) {
        if (!parseOnOff(args, &on))
            return fail(reply, QStringLiteral("usage: silent on|off"));
        faults.silent = on;
    } else if (command == QLatin1String("malformed")) {
        if (!parseOnOff(args, &on))
            return fail(reply, QStringLiteral("usage: malformed on|off"));
        faults.malformed = on;
    } else if (command == QLatin1String("abort")) {
        quint32 code = 0;
        // "on" gives Sdo::AbortGeneral and "off" gives 0. Otherwise one hex word of up to 32 bits
        // is the code, and 0 is refused there because 0 means no abort.
        if (parseOnOff(args, &on))
            faults.abortCode = on ? Sdo::AbortGeneral : 0;
        else if (args.size() == 1
                 && parseHex(args.first(), std::numeric_limits<quint32>::max(), &code) && code != 0)
            faults.abortCode = code;
        else
            return fail(reply, QStringLiteral("usage: abort on|off|<code-hex>"));
    } else if (command == QLatin1String("drop")) {
        // Parses straight into the copy; a negative k is refused here, and 0 turns dropping off.
        if (args.size() != 1 || !parseInt(args.first(), 0, INT_MAX, &faults.dropEvery))
            return fail(reply, QStringLiteral("usage: drop <k> (0 = none)"));
    } else {
        bool ok = false;
        // Anything but one word leaves ok false and gives the usage text; no range is checked
        // here, and the number goes to setFaults as typed.
        const double probability = args.size() == 1 ? args.first().toDouble(&ok) : 0.0;
        if (!ok)
            return fail(reply, QStringLiteral("usage: drop-probability <0..1>"));
        faults.dropProbability = probability;
    }
    QString error;
    // setFaults gets the whole set and may refuse it with its own text.
    if (!m_node->setFaults(faults, &error))
        return fail(reply, error);
    // Echoes the command and its arguments as typed, e.g. "drop 4".
    return done(reply, QStringLiteral("%1 %2").arg(command, args.join(QLatin1Char(' '))));
}

DtrxCommandInterpreter::Outcome DtrxCommandInterpreter::setTiming(const QString &command,
                                                                  const QStringList &args,
                                                                  QString *reply)
{
    // A copy of the current timings; only the field named by the command changes.
    DtrxTimings timings = m_node->timings();
    if (args.size() != 1)
        return fail(reply, QStringLiteral("usage: %1 <value>").arg(command));
    bool ok = false;
    if (command == QLatin1String("scale")) {
        // scale is the only fractional setting and is parsed as a double; all the others are whole
        // milliseconds.
        timings.intervalScale = args.first().toDouble(&ok);
    } else {
        const int value = args.first().toInt(&ok);
        if (command == QLatin1String("slow"))
            timings.sdoReplyDelayMs = value;
        else if (command == QLatin1String("heartbeat"))
            timings.heartbeatMs = value;
        else if (command == QLatin1String("bootup-delay"))
            timings.bootupDelayMs = value;
        else if (command == QLatin1String("probe-delay"))
            timings.probeAllDelayMs = value;
        else
            timings.probeOneDelayMs = value;
    }
    QString error;
    // Nothing is handed to the node unless the word parsed as a number.
    if (!ok)
        return fail(reply, QStringLiteral("\"%1\" is not a number").arg(shortText(args.first())));
    // No range is checked here; setTimings decides, and its error text becomes the reply.
    if (!m_node->setTimings(timings, &error))
        return fail(reply, error);
    return done(reply, QStringLiteral("%1 %2").arg(command, args.first()));
}

DtrxCommandInterpreter::Outcome DtrxCommandInterpreter::setModule(const QString &command,
                                                                  const QStringList &args,
                                                                  QString *reply)
{
    int address = 0;
    int value = 0;
    // A string number takes any int, while a status must lie in 0..DtrxLayout::MaxStatus.
    const bool isString = command == QLatin1String("string");
    if (args.size() != 2 || !parseInt(args.at(0), 0, DtrxLayout::MaxAddress, &address)
        || !parseInt(args.at(1), isString ? INT_MIN : 0, isString ? INT_MAX : DtrxLayout::MaxStatus,
                     &value)) {
        return fail(reply, isString ? QStringLiteral("usage: string <address> <string number>")
                                    : QStringLiteral("usage: status <address> <0..65535>"));
    }
    // A false return from the node is reported as no module at that address.
    const bool changed = isString ? m_node->setModuleString(address, value)
                                  : m_node->setModuleStatus(address, value);
    if (!changed)
        return fail(reply, QStringLiteral("no module at address %1").arg(address));
    return done(reply, QStringLiteral("module %1: %2 %3").arg(address).arg(command).arg(value));
}

DtrxCommandInterpreter::Outcome DtrxCommandInterpreter::setReadings(const QStringList &args,
                                                                    QString *reply)
{
    // Two shapes are accepted: "value <addr> auto" with exactly two words, or an address followed
    // by one reading per channel.
    const bool automatic = args.size() == 2 && args.at(1) == QLatin1String("auto");
    int address = 0;
    // Zero-filled; only the explicit form fills and sends it.
    std::array<qint32, ChannelsPerModule> readings{};
    bool valid = (automatic || args.size() == 1 + ChannelsPerModule)
                 && parseInt(args.first(), 0, DtrxLayout::MaxAddress, &address);
    // Stops at the first reading outside Measurement::MinValue..MaxValue; the auto form skips the
    // loop.
    for (int channel = 0; valid && !automatic && channel < ChannelsPerModule; ++channel) {
        valid = parseInt(args.at(1 + channel), Measurement::MinValue, Measurement::MaxValue,
                         &readings[std::size_t(channel)]);
    }
    if (!valid) {
        return fail(reply, QStringLiteral("usage: value <address> <x> <y> <z> <t> (raw counts, "
                                          "%1..%2) | value <address> auto")
                               .arg(Measurement::MinValue)
                               .arg(Measurement::MaxValue));
    }
    // auto clears the module's fixed readings, while the explicit form sets all channels at once;
    // either way a false return means no such module.
    const bool changed = automatic ? m_node->clearModuleReadings(address)
                                   : m_node->setModuleReadings(address, readings);
    if (!changed)
        return fail(reply, QStringLiteral("no module at address %1").arg(address));
    return done(reply, automatic ? QStringLiteral("value auto") : QStringLiteral("value set"));
}
