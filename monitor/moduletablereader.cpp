#include "moduletablereader.h"

#include "canopennode.h"
#include "objectindex.h"

namespace {
constexpr int AddressMask = 0xFF;
const char *const UnknownVersion = "????";
} // namespace

ModuleTableReader::ModuleTableReader(CanOpenNode *node, int sdoTimeoutMs, QObject *parent)
    : QObject(parent), m_node(node), m_sdoMs(sdoTimeoutMs)
{
}

bool ModuleTableReader::readFirmwareVersion(QString *version)
{
    char text[CanOpenNode::FirmwareVersionBufferSize] = {};
    if (m_node->firmwareVersion(text)) {
        *version = QString::fromLatin1(text);
        emit diagnostic(QStringLiteral("Read DTRX firmware version ") + *version
                        + QStringLiteral(", node ") + QString::number(m_node->nodeID()));
        return true;
    }
    *version = QLatin1String(UnknownVersion);
    emit diagnostic(QStringLiteral("###Failed to read DTRX firmware version, node ")
                    + QString::number(m_node->nodeID()));
    return false;
}

bool ModuleTableReader::readTable(ModuleConfig *config)
{
    *config = ModuleConfig();
    if (!readTotal(config) || !readStrings(config) || !readStatus(config))
        return false;
    emit diagnostic(QStringLiteral("B-sensor configuration read"));
    config->configValid = true;
    return true;
}

bool ModuleTableReader::readTotal(ModuleConfig *config)
{
    int size = 0;
    int value = 0;
    if (!m_node->sdoUpload(ObjectIndex::ModuleTable, 0, size, value, m_sdoMs)) {
        emit diagnostic(QStringLiteral("###Failed to read B config (total)"));
        return false;
    }
    if (value < 0 || value > MaxTotalModules) {
        emit diagnostic(QStringLiteral("###Failed to read B config (total): %1 modules, at most %2")
                            .arg(value)
                            .arg(MaxTotalModules));
        return false;
    }
    config->totalModules = value;
    return true;
}

// Each listed address and the string it is on; false also when the strings do not add up to
// the total.
bool ModuleTableReader::readStrings(ModuleConfig *config)
{
    int size = 0;
    int value = 0;
    for (int i = 1; i <= config->totalModules; ++i) {
        if (!m_node->sdoUpload(ObjectIndex::ModuleTable, i, size, value, m_sdoMs)) {
            emit diagnostic(QStringLiteral("###Failed to read B config (addr)"));
            return false;
        }
        const int address = value;
        config->highestAddress = std::max(config->highestAddress, address);
        if (!m_node->sdoUpload(ObjectIndex::ModuleString, address & AddressMask, size, value,
                               m_sdoMs)) {
            emit diagnostic(QStringLiteral("###Failed to read B config (str)"));
            return false;
        }
        const int string = value;
        if (string >= 0 && string < MaxStrings) {
            if (config->moduleCount[string] < MaxModulesPerString)
                config->moduleAddress[string][config->moduleCount[string]] = address;
            ++config->moduleCount[string];
        }
    }
    int counted = 0;
    for (int count : config->moduleCount)
        counted += count;
    if (counted != config->totalModules) {
        emit diagnostic(QStringLiteral("###Mismatch in total number of modules found "));
        return false;
    }
    return true;
}

bool ModuleTableReader::readStatus(ModuleConfig *config)
{
    int size = 0;
    int value = 0;
    for (int s = 0; s < MaxStrings; ++s) {
        for (int j = 0; j < config->moduleCount[s]; ++j) {
            if (j >= MaxModulesPerString) {
                emit diagnostic(QStringLiteral("###Too many B-modules in config: can't read stat"));
                continue;
            }
            const auto statusIndex = quint16(ObjectIndex::ModuleStatusBase
                                             + (config->moduleAddress[s][j] & AddressMask));
            if (!m_node->sdoUpload(statusIndex, 0, size, value, m_sdoMs)) {
                emit diagnostic(QStringLiteral("###Failed to read B config (stat)"));
                return false;
            }
            config->moduleStatus[s][j] = value;
        }
    }
    return true;
}
