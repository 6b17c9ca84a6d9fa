/*
 * Declares the reader that fills one AlarmRule from one JSON rule object. read stops at the first
 * fault, and error() then holds the message; fail records that message for a key and its problem.
 * Each private reader takes one group of keys. Messages are placed by the shared JsonKeyLocator,
 * the file name and the rule's path.
 */
#ifndef ALARMRULEREADER_H
#define ALARMRULEREADER_H

#include "alarmrule.h"
#include "jsonkeylocator.h"

#include <QJsonObject>
#include <QString>

// Reads one rule object of the rules file; on the first fault, a message that names the
// rule, its line and the key.
class AlarmRuleReader
{
public:
    AlarmRuleReader(const JsonKeyLocator &locator, const QString &fileName, const QString &path,
                    int number, int programFullScaleGauss);

    bool read(const QJsonObject &object, AlarmRule *rule);
    QString error() const { return m_error; }

private:
    bool fail(const QString &key, const QString &problem);
    bool readName(const QJsonObject &object, AlarmRule *rule);
    bool readModules(const QJsonValue &value, AlarmRule *rule);
    bool readQuantityAndUnit(const QJsonObject &object, AlarmRule *rule);
    bool readLimits(const QJsonObject &object, AlarmRule *rule);
    bool readCounts(const QJsonObject &object, AlarmRule *rule);
    bool readFullScale(const QJsonObject &object, AlarmRule *rule);
    bool readInteger(const QJsonObject &object, const QString &key, int minimum, int *value);
    bool readOptionalNumber(const QJsonObject &object, const QString &key,
                            std::optional<double> *value);

    // Held by reference, so the locator must outlive the reader.
    const JsonKeyLocator &m_locator;
    QString m_fileName;
    QString m_path;
    QString m_label;
    int m_programFullScaleGauss = 0;
    QString m_error;
};

#endif
