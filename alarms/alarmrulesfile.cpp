/*
 * Loads the alarm rules from a file or from text. The JSON is parsed, its top-level layout is
 * checked, and each rule object goes to an AlarmRuleReader; every reader shares one JsonKeyLocator
 * built from the same text, so each message can name a line. Rule names must be unique across the
 * list. The caller's vector is written only after every rule has been read.
 */
#include "alarmrulesfile.h"

#include "alarmrulereader.h"
#include "jsonkeylocator.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

namespace {
const QString RulesKey = QStringLiteral("rules");
} // namespace

bool AlarmRulesFile::load(const QString &fileName, int programFullScaleGauss,
                          QVector<AlarmRule> *rules, QString *error)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        *error =
            QStringLiteral("%1: cannot read the alarm rules: %2").arg(fileName, file.errorString());
        return false;
    }
    return parse(file.readAll(), fileName, programFullScaleGauss, rules, error);
}

bool AlarmRulesFile::parse(const QByteArray &text, const QString &fileName,
                           int programFullScaleGauss, QVector<AlarmRule> *rules, QString *error)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(text, &parseError);
    // fromJson leaves the document null on a syntax error; parseError.offset is a byte offset,
    // turned into a line by counting the newlines before it.
    if (document.isNull()) {
        *error = QStringLiteral("%1:%2: not valid JSON: %3")
                     .arg(fileName)
                     .arg(JsonKeyLocator::lineAt(text, parseError.offset))
                     .arg(parseError.errorString());
        return false;
    }
    const JsonKeyLocator locator(text);
    QString listPath;
    // For a top-level object this is an empty array and is replaced below. For a top-level array
    // it is the list itself, and the paths then start at the element index ("0", "1").
    QJsonArray list = document.array();
    if (document.isObject()) {
        const QJsonObject top = document.object();
        const QJsonValue value = top.value(RulesKey);
        // Unknown keys are refused before the type of "rules" is checked, so {"rule": []} reports
        // the misspelt key rather than a missing list.
        for (auto it = top.begin(); it != top.end(); ++it) {
            if (it.key() != RulesKey) {
                *error = QStringLiteral("%1:%2: key \"%3\": unknown key")
                             .arg(fileName)
                             .arg(locator.lineOf(it.key()))
                             .arg(it.key());
                return false;
            }
        }
        if (!value.isArray()) {
            *error = QStringLiteral("%1:%2: key \"rules\": expected a list of rules")
                         .arg(fileName)
                         .arg(locator.lineOf(RulesKey));
            return false;
        }
        list = value.toArray();
        listPath = RulesKey;
    }
    QVector<AlarmRule> read;
    QSet<QString> names;
    for (int i = 0; i < list.size(); ++i) {
        const QString path = listPath.isEmpty() ? QString::number(i)
                                                : listPath + QLatin1Char('/') + QString::number(i);
        // number is 1-based for the messages, while path keeps the 0-based index the locator uses:
        // the third element is "rules/2" and "rule 3".
        AlarmRuleReader reader(locator, fileName, path, i + 1, programFullScaleGauss);
        AlarmRule rule;
        if (!list.at(i).isObject()) {
            *error = QStringLiteral("%1:%2: rule %3: expected an object")
                         .arg(fileName)
                         .arg(locator.lineOf(path))
                         .arg(i + 1);
            return false;
        }
        if (!reader.read(list.at(i).toObject(), &rule)) {
            *error = reader.error();
            return false;
        }
        if (names.contains(rule.name)) {
            *error = QStringLiteral("%1:%2: rule \"%3\": key \"name\": used by an earlier rule")
                         .arg(fileName)
                         .arg(locator.lineOf(path + QStringLiteral("/name")))
                         .arg(rule.name);
            return false;
        }
        names.insert(rule.name);
        read.append(rule);
    }
    *rules = read;
    return true;
}
