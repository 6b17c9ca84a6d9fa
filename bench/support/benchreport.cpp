/*
 * Prints the collected rows as tab-separated RESULT lines and computes the nearest-rank quantiles
 * the benchmarks report.
 */
#include "benchreport.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {
QString number(const std::optional<double> &value)
{
    // Six significant digits, or "-" when the optional is empty.
    return value ? QString::number(*value, 'g', 6) : QStringLiteral("-");
}
} // namespace

void BenchReport::print() const
{
    std::printf("\n");
    for (const Row &row : m_rows) {
        // Three states: unset prints "-", otherwise yes or no.
        const QString met = row.met ? (*row.met ? QStringLiteral("yes") : QStringLiteral("no"))
                                    : QStringLiteral("-");
        std::printf("RESULT\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n", qPrintable(row.name),
                    qPrintable(number(row.value)), qPrintable(row.unit),
                    qPrintable(number(row.baseline)), qPrintable(number(row.ratio)),
                    qPrintable(row.target.isEmpty() ? QStringLiteral("-") : row.target),
                    qPrintable(met));
    }
    // Flushed so the lines are out even when stdout is a pipe and the process exits soon after.
    std::fflush(stdout);
}

double BenchReport::quantile(std::vector<double> values, double q)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    // Takes the ceil(q·n)-th smallest value. With 5 values, q 0.5 gives rank 3 (index 2); q 0
    // gives rank 0, which maps to index 0; q 1 gives index 4.
    const double rank = std::ceil(q * double(values.size()));
    const std::size_t index = rank < 1.0 ? 0 : std::size_t(rank) - 1;
    // The min keeps a q above 1 on the last element.
    return values[std::min(index, values.size() - 1)];
}
