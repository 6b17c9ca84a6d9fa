/*
 * Builds the operator's text for alarm transitions. head gives the opening for each kind, module
 * gives the address and string, and line adds a detail chosen by kind and quantity. For the
 * quantities "stale" and "emergency" the limit field carries a cycle count or a code instead of a
 * measured limit. lines writes the transitions in order and folds long runs of one kind and rule
 * into a summary line.
 */
#include "alarmtext.h"

#include "emergencyclass.h"

#include <QHash>
#include <QPair>

#include <cmath>

namespace AlarmText {

namespace {

// 15 significant digits give back a limit as it was written in decimal: 12000 stays "12000" and
// 0.1 stays "0.1", with no binary noise.
constexpr int LimitDigits = 15;
const QString Stale = QStringLiteral("stale");
const QString Emergency = QStringLiteral("emergency");

QString head(const AlarmTransition &t)
{
    switch (t.kind) {
    case AlarmTransition::Kind::Raised:
        return QStringLiteral("###ALARM %1 %2:").arg(t.severity, t.rule);
    case AlarmTransition::Kind::Cleared:
        return QStringLiteral("Alarm cleared %1:").arg(t.rule);
    case AlarmTransition::Kind::Acknowledged:
        return QStringLiteral("Alarm acknowledged %1:").arg(t.rule);
    case AlarmTransition::Kind::Dropped:
        return QStringLiteral("Alarm dropped %1:").arg(t.rule);
    }
    return QString();
}

QString raisedDetail(const AlarmTransition &t)
{
    if (t.quantity == Stale)
        return QStringLiteral(" no reading in %1 cycles").arg(qint64(t.limit));
    if (t.quantity == Emergency)
        return QStringLiteral(" code ") + EmergencyClass::codeText(int(t.limit));
    return QStringLiteral(" %1 %2 %3 %4 %5")
        .arg(t.quantity, value(t.value, t.unit), t.unit,
             t.above ? QStringLiteral("above") : QStringLiteral("below"), limit(t.limit));
}

} // namespace

QString value(double value, const QString &unit)
{
    if (unit == QLatin1String("raw"))
        return QString::number(qint64(std::llround(value)));
    return QString::number(value, 'f', 1);
}

QString limit(double limit)
{
    return QString::number(limit, 'g', LimitDigits);
}

QString module(const AlarmTransition &t)
{
    return QStringLiteral("module %1 (string %2)")
        .arg(t.module)
        .arg(t.string >= 0 ? QString::number(t.string) : QStringLiteral("?"));
}

QString line(const AlarmTransition &t)
{
    QString text = head(t) + QLatin1Char(' ') + module(t);
    switch (t.kind) {
    case AlarmTransition::Kind::Raised:
        text += raisedDetail(t);
        break;
    case AlarmTransition::Kind::Cleared:
        // A cleared stale or emergency alarm has no measured value to show, so only the head and
        // the module remain.
        if (t.quantity != Stale && t.quantity != Emergency)
            text += QStringLiteral(" %1 %2 %3").arg(t.quantity, value(t.value, t.unit), t.unit);
        break;
    case AlarmTransition::Kind::Dropped:
        text += QStringLiteral(": the rule was changed or removed");
        break;
    case AlarmTransition::Kind::Acknowledged:
        break;
    }
    return text;
}

QStringList lines(const QVector<AlarmTransition> &transitions)
{
    using Key = QPair<int, QString>;
    QHash<Key, int> seen;
    QStringList out;
    // Where each group's summary goes: after its last line written.
    QHash<Key, int> summaryAt;
    for (const AlarmTransition &t : transitions) {
        const Key key(int(t.kind), t.rule);
        // Counted per kind and rule, so raised and cleared transitions of the same rule fold
        // separately.
        const int count = ++seen[key];
        if (count <= FoldAfter) {
            out << line(t);
            if (count == FoldAfter)
                summaryAt.insert(key, out.size() - 1);
        }
    }
    // Inserted from the back so that the earlier positions still hold.
    QList<QPair<int, QString>> summaries;
    for (auto it = summaryAt.cbegin(); it != summaryAt.cend(); ++it) {
        const int more = seen.value(it.key()) - FoldAfter;
        if (more <= 0)
            continue;
        // The summary reuses head, which for a raised alarm needs the severity; it is taken from
        // the group's first transition. For example, seven raised "field high" transitions write
        // five lines, the fifth at position 4, and "###ALARM major field high: 2 more modules" is
        // inserted at position 5.
        AlarmTransition sample;
        sample.kind = AlarmTransition::Kind(it.key().first);
        sample.rule = it.key().second;
        for (const AlarmTransition &t : transitions) {
            if (int(t.kind) == it.key().first && t.rule == it.key().second) {
                sample.severity = t.severity;
                break;
            }
        }
        summaries.append({it.value(), head(sample) + QStringLiteral(" %1 more modules").arg(more)});
    }
    std::sort(summaries.begin(), summaries.end(),
              [](const auto &a, const auto &b) { return a.first > b.first; });
    for (const auto &summary : summaries)
        out.insert(summary.first + 1, summary.second);
    return out;
}

} // namespace AlarmText
