/*
 * Reads and checks the layout a simulated node starts from: firmware text, the module table, spare
 * modules that are connected but not in the table, and timings. fromFile bounds the file size and
 * passes the bytes to fromJson. fromJson parses with QJsonDocument, refuses repeated keys by
 * scanning the raw text, refuses unknown keys, and reads modules, spares and timings into a fresh
 * DtrxLayout. Only after isValid checks the whole layout is it copied out, so a failure leaves the
 * caller's layout untouched and sets one message naming the JSON place, such as
 * modules[3].address. firmwareValue packs a firmware part into a 32-bit number byte by byte.
 */
#include "dtrxlayout.h"

#include "shorttext.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QSet>
#include <QStringList>

#include <climits>
#include <cmath>

namespace {

// defaultLayout derives string numbers from addresses with this.
constexpr int DefaultModulesPerString = 3;
// Firmware characters must stay in this printable ASCII range, both ends inclusive.
constexpr int PrintableFirst = 0x20;
constexpr int PrintableLast = 0x7E;

// A null error pointer is allowed, and the text is then dropped.
void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

// JSON numbers are doubles; an integer field must hold an integral value inside its range.
bool readInt(const QJsonValue &value, const QString &where, qint64 minimum, qint64 maximum,
             int *result, QString *error)
{
    // A JSON string such as "5" is refused here, not converted.
    if (!value.isDouble()) {
        setError(error, QStringLiteral("%1: expected an integer").arg(where));
        return false;
    }
    const double number = value.toDouble();
    // Refuses fractions such as 3.5 and non-finite values before the range check.
    if (!std::isfinite(number) || std::floor(number) != number) {
        setError(error, QStringLiteral("%1: expected an integer, got %2").arg(where).arg(number));
        return false;
    }
    // Bounds are inclusive. The 17-digit format shows a value just past a limit in full rather
    // than rounded onto the limit.
    if (number < double(minimum) || number > double(maximum)) {
        setError(error, QStringLiteral("%1: %2 is outside %3..%4")
                            .arg(where)
                            .arg(number, 0, 'g', 17)
                            .arg(minimum)
                            .arg(maximum));
        return false;
    }
    *result = int(number);
    return true;
}

// One JSON object or array that the duplicate scan is inside of.
struct JsonLevel
{
    bool isObject = false;
    bool expectKey = false; // objects: the next text is a key
    qsizetype index = 0;    // arrays: the element the scan is in
    QString key;            // objects: the key of the value the scan is in
    QString where;          // "layout", "timings", "modules[3]", as the other messages say
    // The keys already seen in this object, for the duplicate check.
    QSet<QString> keys;
};

// quoted includes both quote marks. Without a backslash, the key is the bytes between them read as
// UTF-8; with escapes, the key is wrapped in a one-element array so the parser decodes it.
QString decodeKey(const QByteArray &quoted)
{
    // Escapes are rare in keys; the JSON parser itself decodes those.
    if (!quoted.contains('\\'))
        return QString::fromUtf8(quoted.mid(1, quoted.size() - 2));
    const QJsonDocument document = QJsonDocument::fromJson('[' + quoted + ']');
    return document.array().at(0).toString();
}

// Names the container about to be opened, from its parent. The root is "layout", an array element
// is parent[index], a value under a root key is the bare key, and deeper values are parent.key. So
// the array under "modules" is "modules" and its first object is "modules[0]", as readModules
// names them.
QString childWhere(const QList<JsonLevel> &stack)
{
    if (stack.isEmpty())
        return QStringLiteral("layout");
    const JsonLevel &parent = stack.constLast();
    if (!parent.isObject)
        return QStringLiteral("%1[%2]").arg(parent.where).arg(parent.index);
    const QString key = shortText(parent.key);
    return stack.size() == 1 ? key : parent.where + QLatin1Char('.') + key;
}

// QJsonDocument keeps one of two equal keys without a word, so a layout that says a thing
// twice would be read as saying it once. Runs on text the JSON parser has accepted.
bool checkDuplicateKeys(const QByteArray &json, QString *error)
{
    // One level per open object or array; the last level is the one the scan is in.
    QList<JsonLevel> stack;
    qsizetype pos = 0;
    const qsizetype size = json.size();
    // Walks the bytes once; brackets, braces and commas inside strings are never seen, because
    // strings are skipped whole.
    while (pos < size) {
        const char c = json.at(pos);
        if (c == '{' || c == '[') {
            JsonLevel level;
            level.isObject = c == '{';
            level.expectKey = level.isObject;
            level.where = childWhere(stack);
            stack.append(level);
            ++pos;
        } else if (c == '}' || c == ']') {
            if (!stack.isEmpty())
                stack.removeLast();
            ++pos;
        } else if (c == ',') {
            if (!stack.isEmpty()) {
                JsonLevel &level = stack.last();
                if (level.isObject)
                    level.expectKey = true;
                else
                    ++level.index;
            }
            ++pos;
        } else if (c == '"') {
            qsizetype end = pos + 1;
            while (end < size && json.at(end) != '"')
                end += json.at(end) == '\\' ? 2 : 1;
            if (end >= size)
                return true; // the parser would have refused an open string
            // Only strings in key position are checked; string values pass straight through.
            if (!stack.isEmpty() && stack.constLast().isObject && stack.constLast().expectKey) {
                JsonLevel &level = stack.last();
                const QString key = decodeKey(json.mid(pos, end - pos + 1));
                // Keys are compared per object, so the same key in two different module objects is
                // accepted.
                if (level.keys.contains(key)) {
                    setError(error, QStringLiteral("%1: key \"%2\" appears twice")
                                        .arg(level.where, shortText(key)));
                    return false;
                }
                level.keys.insert(key);
                // Remembered so that a container opened as this key's value is named after it.
                level.key = key;
                level.expectKey = false;
            }
            pos = end + 1;
        } else {
            ++pos;
        }
    }
    return true;
}

// Reports the first key that is not in allowed and lists the allowed names in the message.
bool checkKeys(const QJsonObject &object, const QStringList &allowed, const QString &where,
               QString *error)
{
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        if (!allowed.contains(it.key())) {
            setError(error,
                     QStringLiteral("%1: unknown key \"%2\" (allowed: %3)")
                         .arg(where, shortText(it.key()), allowed.join(QStringLiteral(", "))));
            return false;
        }
    }
    return true;
}

bool readModules(const QJsonObject &root, const QString &key, bool required,
                 QList<DtrxModule> *modules, QString *error)
{
    // Cleared first, so an absent optional list yields an empty list.
    modules->clear();
    // A missing required list is an error, while a missing optional one succeeds.
    if (!root.contains(key)) {
        if (required)
            setError(error, QStringLiteral("\"%1\" is missing").arg(key));
        return !required;
    }
    const QJsonValue value = root.value(key);
    if (!value.isArray()) {
        setError(error, QStringLiteral("\"%1\" must be an array of modules").arg(key));
        return false;
    }
    const QJsonArray array = value.toArray();
    // The length limit is checked before any element is read.
    if (array.size() > DtrxLayout::MaxModules) {
        setError(error, QStringLiteral("\"%1\" holds %2 modules, at most %3 are possible")
                            .arg(key)
                            .arg(array.size())
                            .arg(DtrxLayout::MaxModules));
        return false;
    }
    static const QStringList allowed = {QStringLiteral("address"), QStringLiteral("string"),
                                        QStringLiteral("status")};
    for (qsizetype i = 0; i < array.size(); ++i) {
        const QString where = QStringLiteral("%1[%2]").arg(key).arg(i);
        if (!array.at(i).isObject()) {
            setError(error, QStringLiteral("%1: expected an object").arg(where));
            return false;
        }
        const QJsonObject object = array.at(i).toObject();
        if (!checkKeys(object, allowed, where, error))
            return false;
        DtrxModule module;
        // address and string must be present; status may be left out and then keeps DtrxModule's
        // starting value.
        if (!object.contains(QStringLiteral("address"))) {
            setError(error, QStringLiteral("%1: \"address\" is missing").arg(where));
            return false;
        }
        if (!object.contains(QStringLiteral("string"))) {
            setError(error, QStringLiteral("%1: \"string\" is missing").arg(where));
            return false;
        }
        // string accepts any int, while address is limited to 0..DtrxLayout::MaxAddress; unique
        // addresses are checked later by validateModules.
        if (!readInt(object.value(QStringLiteral("address")), where + QStringLiteral(".address"), 0,
                     DtrxLayout::MaxAddress, &module.address, error)
            || !readInt(object.value(QStringLiteral("string")), where + QStringLiteral(".string"),
                        INT_MIN, INT_MAX, &module.string, error)) {
            return false;
        }
        if (object.contains(QStringLiteral("status"))
            && !readInt(object.value(QStringLiteral("status")), where + QStringLiteral(".status"),
                        0, DtrxLayout::MaxStatus, &module.status, error)) {
            return false;
        }
        modules->append(module);
    }
    return true;
}

// A missing "timings" key keeps whatever *timings already holds; fields that are present overwrite
// it one by one.
bool readTimings(const QJsonObject &root, DtrxTimings *timings, QString *error)
{
    const QString key = QStringLiteral("timings");
    if (!root.contains(key))
        return true;
    if (!root.value(key).isObject()) {
        setError(error, QStringLiteral("\"timings\" must be an object"));
        return false;
    }
    const QJsonObject object = root.value(key).toObject();
    struct IntField
    {
        const char *name;
        int *target;
        int maximum;
    };
    // One table drives both the key whitelist and the reading, so a new integer timing needs one
    // entry here. Its targets point into *timings, so reading writes the caller's struct directly.
    const IntField fields[] = {
        {"bootupDelayMs", &timings->bootupDelayMs, DtrxTimings::MaxDelayMs},
        {"probeAllDelayMs", &timings->probeAllDelayMs, DtrxTimings::MaxDelayMs},
        {"probeOneDelayMs", &timings->probeOneDelayMs, DtrxTimings::MaxDelayMs},
        {"sdoReplyDelayMs", &timings->sdoReplyDelayMs, DtrxTimings::MaxDelayMs},
        {"heartbeatMs", &timings->heartbeatMs, DtrxTimings::MaxHeartbeatMs},
    };
    QStringList allowed;
    for (const IntField &field : fields)
        allowed.append(QLatin1String(field.name));
    allowed.append(QStringLiteral("intervalScale"));
    if (!checkKeys(object, allowed, key, error))
        return false;
    for (const IntField &field : fields) {
        const QString name = QLatin1String(field.name);
        if (object.contains(name)
            && !readInt(object.value(name), key + QLatin1Char('.') + name, 0, field.maximum,
                        field.target, error)) {
            return false;
        }
    }
    // intervalScale is only type-checked here; its range is left to the isValid call at the end.
    const QJsonValue scale = object.value(QStringLiteral("intervalScale"));
    if (!scale.isUndefined()) {
        if (!scale.isDouble()) {
            setError(error, QStringLiteral("timings.intervalScale: expected a number"));
            return false;
        }
        timings->intervalScale = scale.toDouble();
    }
    // Checks the whole set together, including fields that kept their earlier values.
    return timings->isValid(error);
}

} // namespace

DtrxLayout DtrxLayout::defaultLayout()
{
    // Three modules per string, listed out of address order as a board that was probed
    // string by string would, plus one connected module the table does not hold yet.
    const int addresses[] = {7, 2, 11, 4, 9, 1, 12, 5, 3, 10, 6, 8};
    DtrxLayout layout;
    for (int address : addresses) {
        DtrxModule module;
        module.address = address;
        // Groups addresses three to a string: 1..3 go on string 0 and 10..12 on string 3, and
        // address 7 gives (7 - 1) / 3 = 2.
        module.string = (address - 1) / DefaultModulesPerString;
        layout.modules.append(module);
    }
    DtrxModule spare;
    // Address 13 is not among the twelve table addresses, so validateModules' duplicate check
    // passes.
    spare.address = 13;
    spare.string = 1;
    layout.spares.append(spare);
    return layout;
}

bool DtrxLayout::validateFirmware(const QString &firmware, QString *error)
{
    // Splits at the first '.', and the second part keeps any later dots.
    const qsizetype point = firmware.indexOf(QLatin1Char('.'));
    const QString first = point < 0 ? firmware : firmware.left(point);
    const QString second = point < 0 ? QString() : firmware.mid(point + 1);
    // The first part needs 1..FirmwarePartLength characters and the second 0..FirmwarePartLength,
    // so a trailing "." with nothing after it is accepted.
    if (first.isEmpty() || first.size() > FirmwarePartLength
        || second.size() > FirmwarePartLength) {
        setError(error, QStringLiteral("firmware \"%1\" (%2 characters): expected 1 to %3 "
                                       "characters, optionally followed by '.' and up to %3 more")
                            .arg(shortText(firmware))
                            .arg(firmware.size())
                            .arg(FirmwarePartLength));
        return false;
    }
    // Every character is checked, including the '.'.
    for (QChar c : firmware) {
        if (c.unicode() < PrintableFirst || c.unicode() > PrintableLast) {
            setError(error, QStringLiteral("firmware \"%1\": only printable ASCII characters "
                                           "are possible")
                                .arg(shortText(firmware)));
            return false;
        }
    }
    return true;
}

bool DtrxLayout::validateModules(const QList<DtrxModule> &modules, const QList<DtrxModule> &spares,
                                 QString *error)
{
    // The table and the spares share one size limit.
    if (modules.size() + spares.size() > MaxModules) {
        setError(error, QStringLiteral("%1 modules, at most %2 are possible")
                            .arg(modules.size() + spares.size())
                            .arg(MaxModules));
        return false;
    }
    QSet<int> seen;
    // Both lists are scanned with one seen set, so a spare cannot reuse a table address.
    for (const QList<DtrxModule> *list : {&modules, &spares}) {
        for (const DtrxModule &module : *list) {
            if (module.address < 0 || module.address > MaxAddress) {
                setError(error, QStringLiteral("module address %1 is outside 0..%2")
                                    .arg(module.address)
                                    .arg(MaxAddress));
                return false;
            }
            if (module.status < 0 || module.status > MaxStatus) {
                setError(error, QStringLiteral("status %1 of module %2 is outside 0..%3")
                                    .arg(module.status)
                                    .arg(module.address)
                                    .arg(MaxStatus));
                return false;
            }
            if (seen.contains(module.address)) {
                setError(error,
                         QStringLiteral("module address %1 appears twice").arg(module.address));
                return false;
            }
            seen.insert(module.address);
        }
    }
    return true;
}

bool DtrxLayout::isValid(QString *error) const
{
    // Short-circuits, so only the first failing check writes error.
    return validateFirmware(firmware, error) && validateModules(modules, spares, error)
           && timings.isValid(error);
}

bool DtrxLayout::fromJson(const QByteArray &json, DtrxLayout *layout, QString *error)
{
    // Checked before parsing, so an oversized text is never parsed.
    if (json.size() > MaxFileBytes) {
        setError(error, QStringLiteral("layout is %1 bytes, at most %2 are accepted")
                            .arg(json.size())
                            .arg(MaxFileBytes));
        return false;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        setError(error, QStringLiteral("not valid JSON at offset %1: %2")
                            .arg(parseError.offset)
                            .arg(parseError.errorString()));
        return false;
    }
    if (!document.isObject()) {
        setError(error, QStringLiteral("the layout must be a JSON object"));
        return false;
    }
    // Runs only after the parser has accepted the text, which the raw scan relies on.
    if (!checkDuplicateKeys(json, error))
        return false;
    const QJsonObject root = document.object();
    static const QStringList allowed = {QStringLiteral("firmware"), QStringLiteral("modules"),
                                        QStringLiteral("spare"), QStringLiteral("timings")};
    if (!checkKeys(root, allowed, QStringLiteral("layout"), error))
        return false;

    // Built apart and copied into *layout only at the end. firmware and timings keep DtrxLayout's
    // starting values when their keys are absent.
    DtrxLayout result;
    if (root.contains(QStringLiteral("firmware"))) {
        const QJsonValue firmware = root.value(QStringLiteral("firmware"));
        if (!firmware.isString()) {
            setError(error, QStringLiteral("\"firmware\" must be a text such as \"MAVL.0130\""));
            return false;
        }
        result.firmware = firmware.toString();
    }
    if (!readModules(root, QStringLiteral("modules"), true, &result.modules, error)
        || !readModules(root, QStringLiteral("spare"), false, &result.spares, error)
        || !readTimings(root, &result.timings, error) || !result.isValid(error)) {
        return false;
    }
    *layout = result;
    return true;
}

bool DtrxLayout::fromFile(const QString &path, DtrxLayout *layout, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        setError(error, QStringLiteral("layout %1: %2").arg(path, file.errorString()));
        return false;
    }
    // The size is what the operator sees in a listing; reading the file to find it would
    // report the limit instead.
    const qint64 fileBytes = file.size();
    // A file whose size exceeds the limit is refused without reading it.
    if (fileBytes > MaxFileBytes) {
        setError(error, QStringLiteral("layout %1: the file is %2 bytes, at most %3 are accepted")
                            .arg(path)
                            .arg(fileBytes)
                            .arg(MaxFileBytes));
        return false;
    }
    // A pipe has no size: read one byte more than accepted so that too much is refused, not
    // truncated.
    const QByteArray json = file.read(MaxFileBytes + 1);
    if (json.size() > MaxFileBytes) {
        setError(error, QStringLiteral("layout %1: more than %2 bytes, at most %2 are accepted")
                            .arg(path)
                            .arg(MaxFileBytes));
        return false;
    }
    QString reason;
    // The path is put before fromJson's reason, so the message reads "layout <path>: <reason>".
    if (!fromJson(json, layout, &reason)) {
        setError(error, QStringLiteral("layout %1: %2").arg(path, reason));
        return false;
    }
    return true;
}

// subIndex 0 is the part before the first '.', or the whole text when there is no dot. subIndex 1
// is the part after the dot and exists only when there is one; any other subIndex returns false.
bool DtrxLayout::firmwareValue(int subIndex, quint32 *value) const
{
    const qsizetype point = firmware.indexOf(QLatin1Char('.'));
    QString part;
    if (subIndex == 0)
        part = point < 0 ? firmware : firmware.left(point);
    else if (subIndex == 1 && point >= 0)
        part = firmware.mid(point + 1);
    else
        return false;
    // Latin-1 conversion is exact for the printable ASCII that validateFirmware allows, and at
    // most FirmwarePartLength bytes are packed.
    const QByteArray bytes = part.toLatin1().left(FirmwarePartLength);
    quint32 result = 0;
    // The first character lands in the lowest byte, so "AB" gives 0x41 | 0x42 << 8 = 0x4241.
    for (qsizetype i = 0; i < bytes.size(); ++i)
        result |= quint32(quint8(bytes.at(i))) << (8 * i);
    *value = result;
    return true;
}
