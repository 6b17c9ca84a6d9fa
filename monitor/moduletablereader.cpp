/*
 * Reads the node's module table as a chain of uploads, each started from the previous one's
 * callback: the total at sub-index 0, then each entry's address and the string it is on, then the
 * status of each stored module. Everything collects in m_reading, and finish copies it to the
 * caller's table and runs the callback once, on success or at the first failure. Target and
 * callback are members, so a readTable begun before the last one's done has run replaces both.
 */
#include "moduletablereader.h"

#include "objectindex.h"

#include <algorithm>

namespace {
constexpr int AddressMask = 0xFF;
const char *const UnknownVersion = "????";
} // namespace

ModuleTableReader::ModuleTableReader(NodeTransfers *transfers, int sdoTimeoutMs, QObject *parent)
    : QObject(parent), m_transfers(transfers), m_sdoMs(sdoTimeoutMs)
{
}

void ModuleTableReader::readFirmwareVersion(int nodeId,
                                            std::function<void(bool, const QString &)> done)
{
    // On failure the callback still gets text, the unknown-version marker, so a caller can show it
    // either way.
    m_transfers->firmwareVersion([this, nodeId, done](bool ok, const QString &text) {
        if (ok) {
            emit diagnostic(QStringLiteral("Read DTRX firmware version ") + text
                            + QStringLiteral(", node ") + QString::number(nodeId));
            done(true, text);
            return;
        }
        emit diagnostic(QStringLiteral("###Failed to read DTRX firmware version, node ")
                        + QString::number(nodeId));
        done(false, QLatin1String(UnknownVersion));
    });
}

void ModuleTableReader::readTable(ModuleConfig *config, Done done)
{
    m_target = config;
    m_done = std::move(done);
    // configValid turns true only once every status is read, so a read that fails leaves the
    // target marked invalid.
    m_reading = ModuleConfig();
    // Nothing of the old table holds while the new one is read.
    *m_target = m_reading;
    m_transfers->upload(ObjectIndex::ModuleTable, 0, m_sdoMs, [this](const auto &result) {
        if (!result.confirmed()) {
            fail(QStringLiteral("###Failed to read B config (total)"), result);
            return;
        }
        const auto total = qint32(result.value);
        // A negative total, or one larger than the table holds, ends the read before any entry is
        // asked for.
        if (total < 0 || total > MaxTotalModules) {
            emit diagnostic(
                QStringLiteral("###Failed to read B config (total): %1 modules, at most %2")
                    .arg(total)
                    .arg(MaxTotalModules));
            finish(false);
            return;
        }
        m_reading.totalModules = total;
        readEntry(1);
    });
}

// Each listed address and the string it is on; the read fails also when the strings do not
// add up to the total.
void ModuleTableReader::readEntry(int entry)
{
    if (entry > m_reading.totalModules) {
        // Modules past a string's slots still count, since ++count runs anyway. Entries naming a
        // string out of range count nowhere: with a total of 3 and one such entry the sum is 2,
        // and the read fails.
        int counted = 0;
        for (int count : m_reading.moduleCount)
            counted += count;
        if (counted != m_reading.totalModules) {
            emit diagnostic(QStringLiteral("###Mismatch in total number of modules found "));
            finish(false);
            return;
        }
        readStatus(0, 0);
        return;
    }
    m_transfers->upload(ObjectIndex::ModuleTable, quint8(entry), m_sdoMs,
                        [this, entry](const auto &result) {
        if (!result.confirmed()) {
            fail(QStringLiteral("###Failed to read B config (addr)"), result);
            return;
        }
        const auto address = qint32(result.value);
        // Taken from every listed address, including those never stored.
        m_reading.highestAddress = std::max(m_reading.highestAddress, int(address));
        m_transfers->upload(ObjectIndex::ModuleString, quint8(address & AddressMask), m_sdoMs,
                            [this, entry, address](const auto &stringResult) {
            if (!stringResult.confirmed()) {
                fail(QStringLiteral("###Failed to read B config (str)"), stringResult);
                return;
            }
            const auto string = qint32(stringResult.value);
            if (string >= 0 && string < MaxStrings) {
                int &count = m_reading.moduleCount[string];
                // The count keeps rising past the table so the sum still matches the total;
                // storedCount caps it when the table is used.
                if (count < MaxModulesPerString)
                    m_reading.moduleAddress[string][count] = int(address);
                ++count;
            }
            readEntry(entry + 1);
        });
    });
}

void ModuleTableReader::readStatus(int string, int slot)
{
    // Moves on to the first string with a counted slot left, starting again at slot 0 on each new
    // string.
    for (; string < MaxStrings; ++string, slot = 0) {
        if (slot < m_reading.moduleCount[string])
            break;
    }
    if (string >= MaxStrings) {
        emit diagnostic(QStringLiteral("B-sensor configuration read"));
        m_reading.configValid = true;
        finish(true);
        return;
    }
    // Counted slots past the table have no address to ask for: one line for each, then the next. A
    // count three over the table gives three lines.
    if (slot >= MaxModulesPerString) {
        emit diagnostic(QStringLiteral("###Too many B-modules in config: can't read stat"));
        readStatus(string, slot + 1);
        return;
    }
    const auto index =
        quint16(ObjectIndex::ModuleStatusBase + (m_reading.moduleAddress[string][slot] & AddressMask));
    m_transfers->upload(index, 0, m_sdoMs, [this, string, slot](const auto &result) {
        if (!result.confirmed()) {
            fail(QStringLiteral("###Failed to read B config (stat)"), result);
            return;
        }
        m_reading.moduleStatus[string][slot] = qint32(result.value);
        readStatus(string, slot + 1);
    });
}

void ModuleTableReader::fail(const QString &line, const NodeTransfers::Result &result)
{
    emit diagnostic(line, NodeTransfers::abortLine(result));
    finish(false);
}

// The target gets whatever was read, even on failure. done is moved out of m_done before it runs,
// so a readTable started from inside done keeps its own callback.
void ModuleTableReader::finish(bool ok)
{
    *m_target = m_reading;
    const Done done = std::move(m_done);
    m_done = nullptr;
    done(ok);
}
