#ifndef PROMETHEUSTEXT_H
#define PROMETHEUSTEXT_H

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QSet>
#include <QString>

// Builds a scrape in Prometheus' text exposition format 0.0.4: for each metric its HELP and
// TYPE lines and one sample without labels, or a family of labelled samples.
class PrometheusText
{
public:
    enum class Type { Counter, Gauge };

    static constexpr const char *ContentType = "text/plain; version=0.0.4; charset=utf-8";

    // False (and nothing added) for a name the format does not allow or one already added:
    // either would spoil the whole scrape for the server that reads it.
    bool add(const QString &name, Type type, const QString &help, double value);
    // Counters beyond 2^53 keep every digit this way.
    bool add(const QString &name, Type type, const QString &help, quint64 value);

    using Labels = QList<QPair<QString, QString>>;
    struct Sample
    {
        Labels labels;
        QString value; // as formatValue() or QString::number() gives it
    };
    // False (and nothing added) as add(), and also for a label name the format does not allow.
    bool addFamily(const QString &name, Type type, const QString &help,
                   const QList<Sample> &samples);

    QByteArray text() const { return m_text; }

    static bool isValidName(const QString &name);
    // Go's float syntax as Prometheus reads it: NaN, +Inf, -Inf, else the shortest text that
    // reads back as the same double.
    static QString formatValue(double value);
    // A backslash and a line break would end or bend the HELP line.
    static QString escapeHelp(const QString &help);
    // A label value also must not end its quotes.
    static QString escapeLabelValue(const QString &value);

private:
    QString header(const QString &name, Type type, const QString &help) const;
    bool addSample(const QString &name, Type type, const QString &help, const QString &value);

    QByteArray m_text;
    QSet<QString> m_names;
};

#endif
