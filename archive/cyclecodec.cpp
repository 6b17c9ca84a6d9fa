/*
 * Encodes module layouts and cycle readings as varints, seven bits a byte, with signs
 * zigzag-folded. A cycle is a flag byte, then every status when any changed or at a keyframe, then
 * every channel of every module, either in full at a keyframe or as its difference from the
 * previous cycle. encode() keeps the previous cycle and the cycles since the last keyframe, so it
 * must see cycles in the order they are stored. Decoding a non-keyframe adds to the values already
 * in the caller's modules, so the readers must feed cycles in order from a keyframe.
 * decodeSelected() and decodeModule() skip the varints of the other modules instead of decoding
 * them.
 */
#include "cyclecodec.h"

#include <QtAlgorithms>

#include <array>
#include <cstring>
#include <limits>

namespace {

constexpr int VarintPayloadBits = 7;
constexpr unsigned char VarintMore = 0x80;
constexpr unsigned char VarintPayload = 0x7F;
constexpr int MaxVarintBytes = 10;
constexpr int WordBytes = 8;
constexpr quint64 ContinuationBits = 0x8080808080808080ULL;
// The first byte of a cycle's bytes.
constexpr unsigned char StatusesFollow = 0x01;

// 0 → 0, −1 → 1, 1 → 2, −2 → 3: small numbers of either sign fit one byte.
quint64 zigzag(qint64 value)
{
    return (quint64(value) << 1) ^ quint64(value >> 63);
}

qint64 unzigzag(quint64 value)
{
    return qint64(value >> 1) ^ -qint64(value & 1);
}

// Low seven bits first: 300 becomes 0xAC 0x02.
void putVarint(QByteArray *out, quint64 value)
{
    while (value > VarintPayload) {
        out->append(char((value & VarintPayload) | VarintMore));
        value >>= VarintPayloadBits;
    }
    out->append(char(value));
}

// Reads bytes sequentially; once past the end or malformed, stays failed.
class VarintReader
{
public:
    VarintReader(const unsigned char *data, int size) : m_at(data), m_end(data + size) { }

    quint64 next()
    {
        quint64 value = 0;
        // Ten bytes carry 70 bits, enough for 64; a tenth byte that still has its continuation bit
        // fails the reader.
        for (int shift = 0, n = 0; n < MaxVarintBytes; ++n, shift += VarintPayloadBits) {
            if (m_at >= m_end) {
                m_failed = true;
                return 0;
            }
            const unsigned char byte = *m_at++;
            value |= quint64(byte & VarintPayload) << shift;
            if (!(byte & VarintMore))
                return value;
        }
        m_failed = true;
        return 0;
    }
    qint64 nextSigned() { return unzigzag(next()); }

    void skip(int count)
    {
        // Eight bytes at a time while all of their varints end within the count: a varint
        // ends at each byte without the continuation bit.
        while (count >= WordBytes && m_end - m_at >= WordBytes) {
            quint64 word;
            std::memcpy(&word, m_at, WordBytes);
            const int ends = qPopulationCount(~word & ContinuationBits);
            if (ends > count)
                break;
            count -= ends;
            m_at += WordBytes;
        }
        // The rest goes byte by byte; running out of bytes fails the reader.
        while (count > 0) {
            if (m_at >= m_end) {
                m_failed = true;
                return;
            }
            if (!(*m_at++ & VarintMore))
                --count;
        }
    }
    unsigned char byte()
    {
        if (m_at >= m_end) {
            m_failed = true;
            return 0;
        }
        return *m_at++;
    }
    bool ok() const { return !m_failed; }
    bool atEnd() const { return m_at == m_end; }

private:
    const unsigned char *m_at;
    const unsigned char *m_end;
    bool m_failed = false;
};

// Layout fields are small non-negative numbers, but nothing stops a table from holding odd
// ones, so they are stored signed.
constexpr int LayoutFields = 3;

} // namespace

QByteArray CycleCodec::encodeLayout(const QVector<ModuleReading> &modules)
{
    QByteArray out;
    // An estimate of about two bytes a field, not a bound.
    out.reserve(int(modules.size()) * LayoutFields * 2 + 2);
    putVarint(&out, quint64(modules.size()));
    for (const ModuleReading &module : modules) {
        putVarint(&out, zigzag(module.string));
        putVarint(&out, zigzag(module.slot));
        putVarint(&out, zigzag(module.address));
    }
    return out;
}

bool CycleCodec::decodeLayout(const unsigned char *data, int size, QVector<ModuleReading> *modules,
                              QString *why)
{
    VarintReader reader(data, size);
    const quint64 count = reader.next();
    // The count is checked before reserve(), so a damaged count cannot ask for a huge allocation.
    if (!reader.ok() || count > quint64(MaxModules)) {
        *why = reader.ok()
                   ? QStringLiteral("claims %1 modules, more than %2").arg(count).arg(MaxModules)
                   : QStringLiteral("is damaged");
        return false;
    }
    modules->clear();
    modules->reserve(int(count));
    for (quint64 n = 0; n < count && reader.ok(); ++n) {
        std::array<qint64, LayoutFields> fields{};
        for (qint64 &field : fields) {
            field = reader.nextSigned();
            // Each field must fit the int that ModuleReading holds.
            if (field < std::numeric_limits<qint32>::min()
                || field > std::numeric_limits<qint32>::max()) {
                *why = QStringLiteral("holds the impossible place %1").arg(field);
                return false;
            }
        }
        // Status and values start empty; decoding the cycles fills them.
        modules->append(ModuleReading{int(fields[0]), int(fields[1]), int(fields[2]), 0, {}});
    }
    // Bytes left over also mean damage.
    if (!reader.ok() || !reader.atEnd()) {
        *why = QStringLiteral("is damaged");
        return false;
    }
    return true;
}

QByteArray CycleCodec::encode(const QVector<ModuleReading> &modules, bool forceKeyframe,
                              bool *keyframe)
{
    // With KeyframeEvery N, a keyframe sets m_sinceKeyframe to 0, it reaches N − 1 after N − 1
    // differences, and the next cycle is a keyframe: for N = 10, cycles 0, 10, 20 and so on. A
    // change in the module count forces one too.
    const bool key = forceKeyframe || m_restarted || m_previous.size() != modules.size()
                     || m_sinceKeyframe >= KeyframeEvery - 1;
    // Outside a keyframe the sizes match, so m_previous[i] exists for every i.
    bool statusChanged = key;
    for (int i = 0; !statusChanged && i < modules.size(); ++i)
        statusChanged = modules[i].status != m_previous[i].status;

    QByteArray out;
    // Most changes take two bytes; a keyframe's values up to four.
    out.reserve(1 + int(modules.size()) * (statusChanged ? 1 : 0)
                + int(modules.size()) * ChannelsPerModule * (key ? 4 : 2));
    out.append(char(statusChanged ? StatusesFollow : 0));
    if (statusChanged) {
        for (const ModuleReading &module : modules)
            putVarint(&out, zigzag(module.status));
    }
    for (int i = 0; i < modules.size(); ++i) {
        for (int channel = 0; channel < ChannelsPerModule; ++channel) {
            const qint64 value = modules[i].values[size_t(channel)];
            const qint64 base = key ? 0 : m_previous[i].values[size_t(channel)];
            // The difference is taken in qint64, so two extreme qint32 values cannot overflow it.
            putVarint(&out, zigzag(value - base));
        }
    }
    // The cycle just encoded becomes the base of the next one.
    m_previous = modules;
    m_restarted = false;
    m_sinceKeyframe = key ? 0 : m_sinceKeyframe + 1;
    *keyframe = key;
    return out;
}

bool CycleCodec::decode(const unsigned char *data, int size, bool keyframe,
                        QVector<ModuleReading> *modules)
{
    VarintReader reader(data, size);
    const unsigned char flags = reader.byte();
    // A keyframe carries every status; one without the flag is refused.
    if (keyframe && !(flags & StatusesFollow))
        return false;
    if (flags & StatusesFollow) {
        // modules must already hold the layout's modules; as many statuses and values are read as
        // it holds.
        for (ModuleReading &module : *modules)
            module.status = int(reader.nextSigned());
    }
    for (ModuleReading &module : *modules) {
        for (qint32 &value : module.values)
            value = qint32((keyframe ? 0 : qint64(value)) + reader.nextSigned());
    }
    return reader.ok() && reader.atEnd();
}

bool CycleCodec::decodeSelected(const unsigned char *data, int size, bool keyframe,
                                const QVector<int> &indexes, QVector<ModuleReading> *modules)
{
    VarintReader reader(data, size);
    const unsigned char flags = reader.byte();
    if (keyframe && !(flags & StatusesFollow))
        return false;
    const int count = int(modules->size());
    if (flags & StatusesFollow) {
        // indexes must be ascending: for {2, 5}, two statuses are skipped, one read, two more
        // skipped, one read, then count − 6 skipped to reach the values.
        int at = 0;
        for (int index : indexes) {
            reader.skip(index - at);
            (*modules)[index].status = int(reader.nextSigned());
            at = index + 1;
        }
        reader.skip(count - at);
    }
    int at = 0;
    for (int index : indexes) {
        reader.skip((index - at) * ChannelsPerModule);
        for (qint32 &value : (*modules)[index].values)
            value = qint32((keyframe ? 0 : qint64(value)) + reader.nextSigned());
        at = index + 1;
    }
    // Values after the last index are never read, so bytes left over are not checked.
    return reader.ok();
}

bool CycleCodec::decodeModule(const unsigned char *data, int size, bool keyframe, int index,
                              int count, ModuleReading *reading)
{
    VarintReader reader(data, size);
    const unsigned char flags = reader.byte();
    if (keyframe && !(flags & StatusesFollow))
        return false;
    if (flags & StatusesFollow) {
        // Statuses before and after this module are skipped, so count must be the layout's module
        // count.
        reader.skip(index);
        reading->status = int(reader.nextSigned());
        reader.skip(count - index - 1);
    }
    // Each earlier module takes ChannelsPerModule varints.
    reader.skip(index * ChannelsPerModule);
    for (qint32 &value : reading->values)
        value = qint32((keyframe ? 0 : qint64(value)) + reader.nextSigned());
    return reader.ok();
}
