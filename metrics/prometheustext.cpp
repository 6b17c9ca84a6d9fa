/*
 * Accumulates the scrape body as UTF-8 bytes in m_text and accepts each metric name once, tracked
 * in m_names. Both add overloads format the value and pass it to addSample, which writes the
 * header and one unlabelled line. addFamily builds its header and every labelled line in a local
 * string. It appends that string only after every label name has passed, so a rejected family
 * leaves no partial lines behind. The static name check, number format and escapes are shared by
 * both paths.
 */
#include "prometheustext.h"

#include <QLocale>
#include <QStringList>

#include <cmath>

bool PrometheusText::add(const QString &name, Type type, const QString &help, double value)
{
    return addSample(name, type, help, formatValue(value));
}

bool PrometheusText::add(const QString &name, Type type, const QString &help, quint64 value)
{
    return addSample(name, type, help, QString::number(value));
}

bool PrometheusText::addSample(const QString &name, Type type, const QString &help,
                               const QString &value)
{
    // Checked before the insert, so a second metric with the same name is refused rather than
    // written twice.
    if (!isValidName(name) || m_names.contains(name))
        return false;
    m_names.insert(name);
    m_text += (header(name, type, help) + QStringLiteral("%1 %2\n").arg(name, value)).toUtf8();
    return true;
}

QString PrometheusText::header(const QString &name, Type type, const QString &help) const
{
    // Any type other than Counter is written as gauge.
    const QString typeName = type == Type::Counter ? QStringLiteral("counter")
                                                   : QStringLiteral("gauge");
    // Only the help text is escaped; the name has already passed isValidName.
    return QStringLiteral("# HELP %1 %2\n# TYPE %1 %3\n").arg(name, escapeHelp(help), typeName);
}

bool PrometheusText::addFamily(const QString &name, Type type, const QString &help,
                               const QList<Sample> &samples)
{
    if (!isValidName(name) || m_names.contains(name))
        return false;
    QString text = header(name, type, help);
    for (const Sample &sample : samples) {
        QStringList labels;
        for (const auto &label : sample.labels) {
            // Label names may not contain a colon, although metric names may. One bad label aborts
            // the whole family before its name is recorded, so the name stays free.
            if (!isValidName(label.first) || label.first.contains(QLatin1Char(':')))
                return false;
            labels << QStringLiteral("%1=\"%2\"").arg(label.first, escapeLabelValue(label.second));
        }
        // A sample without labels has no braces. With labels node 1 and axis x and value 5, the
        // line is name{node="1",axis="x"} 5.
        text += labels.isEmpty() ? QStringLiteral("%1 %2\n").arg(name, sample.value)
                                 : QStringLiteral("%1{%2} %3\n")
                                       .arg(name, labels.join(QLatin1Char(',')), sample.value);
    }
    // Recorded only after the loop, so a failed family changes neither set nor text.
    m_names.insert(name);
    m_text += text.toUtf8();
    return true;
}

bool PrometheusText::isValidName(const QString &name)
{
    if (name.isEmpty())
        return false;
    // The first character must be a letter, underscore or colon, and later ones may also be
    // digits. So "a9" passes, while "9a", "" and any non-ASCII name fail.
    for (int i = 0; i < name.size(); ++i) {
        const char16_t c = name.at(i).unicode();
        const bool letter = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_'
                            || c == u':';
        const bool digit = c >= u'0' && c <= u'9';
        if (!letter && !(digit && i > 0))
            return false;
    }
    return true;
}

QString PrometheusText::formatValue(double value)
{
    if (std::isnan(value))
        return QStringLiteral("NaN");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("+Inf") : QStringLiteral("-Inf");
    // Always the C locale's point, never a group separator.
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

QString PrometheusText::escapeLabelValue(const QString &value)
{
    // Backslashes are doubled first and quotes escaped after. That way the backslash put before a
    // quote is not doubled again: a"b becomes a\"b.
    QString escaped = escapeHelp(value);
    escaped.replace(QLatin1Char('"'), QLatin1String("\\\""));
    return escaped;
}

QString PrometheusText::escapeHelp(const QString &help)
{
    QString escaped;
    escaped.reserve(help.size());
    // Only a backslash and a line feed are rewritten; every other character is copied as it is.
    for (const QChar c : help) {
        if (c == QLatin1Char('\\'))
            escaped += QLatin1String("\\\\");
        else if (c == QLatin1Char('\n'))
            escaped += QLatin1String("\\n");
        else
            escaped += c;
    }
    return escaped;
}
