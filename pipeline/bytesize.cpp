/*
 * Turns a size text into bytes by stripping one trailing suffix letter and shifting the number
 * left by ten bits per suffix rank, K being the first.
 */
#include "bytesize.h"

#include <limits>

namespace {

const QString Suffixes = QStringLiteral("KMGT");
constexpr int SuffixShift = 10;

} // namespace

qint64 ByteSize::parse(const QString &text)
{
    QString number = text.trimmed();
    int shift = 0;
    if (!number.isEmpty()) {
        const int suffix = int(Suffixes.indexOf(number.back().toUpper()));
        if (suffix >= 0) {
            shift = (suffix + 1) * SuffixShift;
            number.chop(1);
        }
    }
    bool ok = false;
    const qint64 value = number.toLongLong(&ok);
    // Comparing with the maximum shifted right keeps the later left shift inside qint64; a bare
    // suffix such as "K" leaves no number and fails; "2K" gives 2 << 10 = 2048.
    if (!ok || value < 0 || value > (std::numeric_limits<qint64>::max() >> shift))
        return -1;
    return value << shift;
}
