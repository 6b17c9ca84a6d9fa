// The alarm evaluator's cost per cycle: 128 modules (four strings of 32) under 20 rules of
// every kind, the values wandering so that some alarms rise and clear. Measured in the same
// run as baseline: a deep copy of the same cycle, the least an output does with a cycle.
//
// Options: --cycles N (default 20000), --rounds N (turns of baseline and evaluator, default 4).

#include "benchreport.h"

#include "alarmevaluator.h"
#include "alarmrulesfile.h"
#include "measurement.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <vector>

namespace {

constexpr int Strings = 4;
constexpr int ModulesPerString = 32;
constexpr int DefaultCycles = 20000;
constexpr int DefaultRounds = 4;
constexpr double TargetUs = 20.0;
constexpr double NsPerUs = 1000.0;
// Raw counts of a field of some 3 kG at the 4.5 T scale, and 25 degrees.
constexpr qint32 Field = 600000;
constexpr qint32 Temperature = 25000;

// Five rules of four kinds each: field limits in Gauss and counts, temperature, silence.
QByteArray rulesText()
{
    QByteArray text = "[";
    for (int i = 0; i < 5; ++i) {
        const QByteArray n = QByteArray::number(i);
        text += R"({"name": "B high )" + n + R"(", "quantity": "B", "unit": "G", "high": )"
                + QByteArray::number(3300 + i * 10)
                + R"(, "hysteresis": 20, "delay": 2, "severity": "major", "fullScale": "4.5T"},)";
        text += R"({"name": "axis )" + n + R"(", "modules": {"string": )"
                + QByteArray::number(i % 4) + R"(}, "quantity": ")" + "xyz"[i % 3]
                + R"(", "high": 700000, "low": -700000},)";
        text += R"({"name": "warm )" + n + R"(", "quantity": "t", "unit": "C", "high": )"
                + QByteArray::number(40 + i) + R"(, "hysteresis": 0.5},)";
        text += R"({"name": "silent )" + n + R"(", "modules": [1, 2, 3, 40, 80, 120], )"
                + R"("quantity": "stale", "cycles": )" + QByteArray::number(i + 2) + "}";
        text += i < 4 ? "," : "]";
    }
    return text;
}

CompletedCycle cycleAt(int n)
{
    CompletedCycle cycle;
    cycle.sequence = quint64(n);
    cycle.timeMs = qint64(n) * 1000;
    for (int s = 0; s < Strings; ++s) {
        for (int j = 0; j < ModulesPerString; ++j) {
            ModuleReading module;
            module.string = s;
            module.slot = j;
            module.address = s * ModulesPerString + j + 1;
            // A slow wander per module, crossing the limits now and then.
            const qint32 swing = qint32(((n + module.address * 7) % 64) * 2000);
            module.values = {Field + swing, Field / 2, -Field / 3, Temperature + swing / 5};
            module.received = (n + module.address) % 97 == 0 ? 0 : 0x0F;
            cycle.modules.append(module);
        }
    }
    return cycle;
}

using Clock = std::chrono::steady_clock;

double elapsedNs(Clock::time_point from)
{
    return double(
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - from).count());
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({QStringLiteral("cycles"), QStringLiteral("Cycles per round."),
                      QStringLiteral("N"), QString::number(DefaultCycles)});
    parser.addOption({QStringLiteral("rounds"), QStringLiteral("Rounds."), QStringLiteral("N"),
                      QString::number(DefaultRounds)});
    parser.process(application);
    const int cycles = std::max(1, parser.value(QStringLiteral("cycles")).toInt());
    const int rounds = std::max(1, parser.value(QStringLiteral("rounds")).toInt());

    QVector<AlarmRule> rules;
    QString error;
    if (!AlarmRulesFile::parse(rulesText(), QStringLiteral("bench"), 0, &rules, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    // The cycles are built beforehand: neither side pays for making them.
    std::vector<CompletedCycle> inputs;
    constexpr int Distinct = 64 * 97;
    for (int n = 0; n < Distinct; ++n)
        inputs.push_back(cycleAt(n));

    std::vector<double> copyNs;
    std::vector<double> evaluateNs;
    long transitions = 0;
    AlarmEvaluator evaluator;
    AlarmEvaluator::Transitions out;
    evaluator.setRules(rules, 0, &out);
    for (int round = 0; round < rounds; ++round) {
        for (int n = 0; n < cycles; ++n) {
            const CompletedCycle &input = inputs[std::size_t(n % Distinct)];
            const Clock::time_point start = Clock::now();
            CompletedCycle copy = input;
            copy.modules.detach();
            copyNs.push_back(elapsedNs(start));
        }
        for (int n = 0; n < cycles; ++n) {
            const CompletedCycle &input = inputs[std::size_t(n % Distinct)];
            out.clear();
            const Clock::time_point start = Clock::now();
            evaluator.evaluate(input, &out);
            evaluateNs.push_back(elapsedNs(start));
            transitions += out.size();
        }
    }

    const double baseline = BenchReport::quantile(copyNs, BenchReport::Median) / NsPerUs;
    const double median = BenchReport::quantile(evaluateNs, BenchReport::Median) / NsPerUs;
    const double p99 = BenchReport::quantile(evaluateNs, BenchReport::P99) / NsPerUs;
    std::printf("alarm evaluator: %d modules, %d rules, %d cycles in %d rounds, %ld transitions\n",
                Strings * ModulesPerString, int(rules.size()), cycles, rounds, transitions);
    std::printf("  %-40s %9.2f us\n", "baseline: deep copy of the cycle", baseline);
    std::printf("  %-40s %9.2f us (p99 %.2f us)\n", "evaluate one cycle, median", median, p99);

    BenchReport report;
    report.add({QStringLiteral("alarms.evaluate_128x20.median"), median, QStringLiteral("us"),
                baseline, baseline > 0 ? std::optional<double>(median / baseline) : std::nullopt,
                QStringLiteral("<= 20"), median <= TargetUs});
    report.add({QStringLiteral("alarms.evaluate_128x20.p99"), p99, QStringLiteral("us"),
                std::nullopt, std::nullopt, QString(), std::nullopt});
    report.print();
    return 0;
}
