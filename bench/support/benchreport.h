#ifndef BENCHREPORT_H
#define BENCHREPORT_H

#include <QString>

#include <optional>
#include <vector>

// The machine-readable summary of a benchmark: one line per figure,
//   RESULT<TAB>name<TAB>value<TAB>unit<TAB>baseline<TAB>ratio<TAB>target<TAB>met
// with "-" for a field that does not apply and met one of yes, no, "-". bench/run collects
// these lines from every benchmark into one table.
class BenchReport
{
public:
    struct Row
    {
        QString name;
        double value = 0;
        QString unit;
        std::optional<double> baseline;
        std::optional<double> ratio;
        QString target;
        std::optional<bool> met;
    };

    void add(const Row &row) { m_rows.push_back(row); }
    void print() const;

    static constexpr double Lowest = 0.0;
    static constexpr double LowerQuartile = 0.25;
    static constexpr double Median = 0.5;
    static constexpr double UpperQuartile = 0.75;
    static constexpr double P99 = 0.99;
    static constexpr double Highest = 1.0;

    // The value below which the fraction q of the values lie (nearest rank); 0 when empty.
    static double quantile(std::vector<double> values, double q);
    static const char *verdict(bool met) { return met ? "target met" : "target missed"; }

private:
    std::vector<Row> m_rows;
};

#endif
