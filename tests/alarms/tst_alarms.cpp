// The alarm evaluator, its lines and the rules file.
#include "alarmevaluator.h"
#include "alarmrulesfile.h"
#include "alarmtext.h"
#include "emergency.h"
#include "measurement.h"

#include <QTest>

using Values = std::array<qint32, ChannelsPerModule>;
using ValueSeries = QList<Values>;

namespace {

// Address and String are the module and string that each single-module case reads out; the
// expected lines name them as "module 5 (string 1)".
constexpr int Address = 5;
constexpr int String = 1;
// The received mask with one bit for each of the four channels; a module built with 0 instead
// counts as having sent nothing, as staleVersusZero shows.
constexpr quint8 AllChannels = 0x0F;

// Parses through AlarmRulesFile::parse with "rules.json" as the name in messages; on failure it
// only warns and returns what it has, so callers check rules().size() to catch a rule text that
// did not parse.
QVector<AlarmRule> rulesOf(const QByteArray &json, int programFullScaleGauss = 0)
{
    QVector<AlarmRule> rules;
    QString error;
    if (!AlarmRulesFile::parse(json, QStringLiteral("rules.json"), programFullScaleGauss, &rules,
                               &error))
        qWarning("%s", qPrintable(error));
    return rules;
}

// received defaults to every channel, so a module counts as read unless a case passes a smaller
// mask.
ModuleReading module(int address, int string, std::array<qint32, 4> values,
                     quint8 received = AllChannels)
{
    ModuleReading reading;
    reading.address = address;
    reading.string = string;
    reading.values = values;
    reading.received = received;
    return reading;
}

// sequence is static, so every call in the process, across test functions, gets the next number
// and a time 1000 ms further on: the third call gives sequence 3 and timeMs 3000. No case relies
// on the absolute values.
CompletedCycle cycleOf(const QVector<ModuleReading> &modules, int fullScaleGauss = 0)
{
    static quint64 sequence = 0;
    CompletedCycle cycle;
    cycle.sequence = ++sequence;
    cycle.timeMs = qint64(sequence) * 1000;
    cycle.fullScaleGauss = fullScaleGauss;
    cycle.modules = modules;
    return cycle;
}

// The lines of a batch of transitions, joined with " | ".
QString joined(const AlarmEvaluator::Transitions &transitions)
{
    return AlarmText::lines(transitions).join(QStringLiteral(" | "));
}

// Runs one cycle into a fresh batch and returns its lines joined; an empty string means the cycle
// changed no alarm.
QString step(AlarmEvaluator *evaluator, const CompletedCycle &cycle)
{
    AlarmEvaluator::Transitions out;
    evaluator->evaluate(cycle, &out);
    return joined(out);
}

} // namespace

// Each _data slot supplies the rows for the slot of the same name without the suffix.
class TestAlarms : public QObject
{
    Q_OBJECT

private slots:
    void limits_data();
    void limits();
    void staleVersusZero_data();
    void staleVersusZero();
    void gaussAtEachFullScale_data();
    void gaussAtEachFullScale();
    void reloadKeepsUnchangedRules();
    void emergencyClearsOnAcknowledgeAndReading();
    void floodIsFolded();
    void malformedFile_data();
    void malformedFile();
};

// One module (5, string 1) through a series of cycles; one entry of `lines` per cycle.
void TestAlarms::limits_data()
{
    // A cycle's four values are x, y, z and t in that order, as the rows for "y", "z" and "t" show
    // by the channel they set.
    QTest::addColumn<QByteArray>("rule");
    QTest::addColumn<ValueSeries>("cycles");
    QTest::addColumn<QStringList>("lines");

    using V = Values;
    // The limit is exclusive: 100 raises nothing and 150 does; 160 while already active adds no
    // line, and 50 clears.
    QTest::newRow("high")
        << QByteArray(R"([{"name": "r", "quantity": "x", "high": 100}])")
        << QList<V>{{50, 0, 0, 0}, {100, 0, 0, 0}, {150, 0, 0, 0}, {160, 0, 0, 0}, {50, 0, 0, 0}}
        << QStringList{"", "", "###ALARM minor r: module 5 (string 1) x 150 raw above 100", "",
                       "Alarm cleared r: module 5 (string 1) x 50 raw"};
    QTest::newRow("low") << QByteArray(R"([{"name": "r", "quantity": "y", "low": -100,
                                           "severity": "major"}])")
                         << QList<V>{{0, -150, 0, 0}, {0, 0, 0, 0}}
                         << QStringList{
                                "###ALARM major r: module 5 (string 1) y -150 raw below -100",
                                "Alarm cleared r: module 5 (string 1) y 0 raw"};
    // With hysteresis 10 the alarm clears only at 100 − 10 = 90 or below, so 91 keeps it active.
    QTest::newRow("hysteresis high edge")
        << QByteArray(R"([{"name": "r", "quantity": "z", "high": 100, "hysteresis": 10}])")
        << QList<V>{{0, 0, 101, 0}, {0, 0, 91, 0}, {0, 0, 90, 0}}
        << QStringList{"###ALARM minor r: module 5 (string 1) z 101 raw above 100", "",
                       "Alarm cleared r: module 5 (string 1) z 90 raw"};
    // The expected lines show t in thousandths of a degree: 9999 is 10.0 C but below 10 and
    // raises; 10499 stays under 10 + 0.5; 10500 clears.
    QTest::newRow("hysteresis low edge")
        << QByteArray(R"([{"name": "r", "quantity": "t", "unit": "C", "low": 10,
                          "hysteresis": 0.5}])")
        << QList<V>{{0, 0, 0, 9999}, {0, 0, 0, 10499}, {0, 0, 0, 10500}}
        << QStringList{"###ALARM minor r: module 5 (string 1) t 10.0 C below 10", "",
                       "Alarm cleared r: module 5 (string 1) t 10.5 C"};
    // Delay 3 needs three cycles in a row beyond the limit: two at 150 and then 50 start the count
    // again, and the third of the next run raises with that cycle's value, 170.
    QTest::newRow("delay")
        << QByteArray(R"([{"name": "r", "quantity": "x", "high": 100, "delay": 3}])")
        << QList<V>{{150, 0, 0, 0}, {150, 0, 0, 0}, {50, 0, 0, 0},
                    {150, 0, 0, 0}, {150, 0, 0, 0}, {170, 0, 0, 0}}
        << QStringList{"", "", "",
                       "", "", "###ALARM minor r: module 5 (string 1) x 170 raw above 100"};
    // B is the length of (x, y, z): sqrt(9 + 16 + 144) = 13 is above 12; (3, 4, 0) gives 5 and
    // clears; 1 is below the low limit of 2; 3 clears again.
    QTest::newRow("magnitude and both limits")
        << QByteArray(R"([{"name": "r", "quantity": "B", "high": 12, "low": 2}])")
        << QList<V>{{3, 4, 12, 0}, {3, 4, 0, 0}, {1, 0, 0, 0}, {0, 3, 0, 0}}
        << QStringList{"###ALARM minor r: module 5 (string 1) B 13 raw above 12",
                       "Alarm cleared r: module 5 (string 1) B 5 raw",
                       "###ALARM minor r: module 5 (string 1) B 1 raw below 2",
                       "Alarm cleared r: module 5 (string 1) B 3 raw"};
}

void TestAlarms::limits()
{
    QFETCH(QByteArray, rule);
    QFETCH(ValueSeries, cycles);
    QFETCH(QStringList, lines);

    AlarmEvaluator evaluator;
    AlarmEvaluator::Transitions none;
    // Transitions from loading the rules go to none, so the per-cycle lines below start empty.
    evaluator.setRules(rulesOf(rule), 0, &none);
    QCOMPARE(evaluator.rules().size(), 1);
    QStringList seen;
    // Each cycle holds only module 5 on string 1.
    for (const auto &values : cycles)
        seen << step(&evaluator, cycleOf({module(Address, String, values)}));
    QCOMPARE(seen, lines);
}

// A module that sends nothing goes silent after the rule's cycles; one that reads 0 does not,
// and a field rule is not fooled by the zeros of a module that sent nothing.
void TestAlarms::staleVersusZero_data()
{
    QTest::addColumn<quint8>("received");
    QTest::addColumn<QStringList>("lines");

    // With every channel received, stale never raises, and x = 1 is not below the low limit of 1,
    // so no cycle has a line.
    QTest::newRow("reading of 0") << AllChannels << QStringList{"", "", "", "", ""};
    // With nothing received, the stale rule raises on the third cycle, the fourth adds no line,
    // and the fifth cycle, read on every channel, clears it.
    QTest::newRow("no reading")
        << quint8(0)
        << QStringList{"", "", "###ALARM major silent: module 17 (string 2) no reading in 3 cycles",
                       "", "Alarm cleared silent: module 17 (string 2)"};
}

void TestAlarms::staleVersusZero()
{
    QFETCH(quint8, received);
    QFETCH(QStringList, lines);

    AlarmEvaluator evaluator;
    AlarmEvaluator::Transitions none;
    // The object form with a "rules" key is accepted as well as the bare list that the other cases
    // use.
    evaluator.setRules(rulesOf(R"({"rules": [
        {"name": "silent", "quantity": "stale", "cycles": 3, "severity": "major"},
        {"name": "low field", "quantity": "x", "low": 1}]})"),
                       0, &none);
    QCOMPARE(evaluator.rules().size(), 2);
    QStringList seen;
    // Four cycles with the row's mask, then one with every channel received.
    for (int i = 0; i < 4; ++i)
        seen << step(&evaluator, cycleOf({module(17, 2, {1, 0, 0, 0}, received)}));
    // Back with a reading of 0 on every channel but x.
    seen << step(&evaluator, cycleOf({module(17, 2, {1, 0, 0, 0})}));
    QCOMPARE(seen, lines);
}

void TestAlarms::gaussAtEachFullScale_data()
{
    QTest::addColumn<QByteArray>("rule");
    QTest::addColumn<int>("cycleFullScale");
    QTest::addColumn<int>("programFullScale");
    QTest::addColumn<QString>("line");

    // Each row gives the full scale another way; the expected value is that full scale in Gauss,
    // 10000 G to the tesla.
    const QByteArray head = R"([{"name": "field high", "quantity": "B", "unit": "G", "high": 1000)";
    QTest::newRow("4.5T")
        << head + R"(, "fullScale": "4.5T"}])" << 0 << 0
        << "###ALARM minor field high: module 5 (string 1) B 45000.0 G above 1000";
    // The rule's 2.5T is used over the cycle's 14000.
    QTest::newRow("2.5T")
        << head + R"(, "fullScale": "2.5T"}])" << 14000 << 0
        << "###ALARM minor field high: module 5 (string 1) B 25000.0 G above 1000";
    QTest::newRow("1.4T")
        << head + R"(, "fullScale": "1.4T"}])" << 0 << 0
        << "###ALARM minor field high: module 5 (string 1) B 14000.0 G above 1000";
    QTest::newRow("in Gauss")
        << head + R"(, "fullScale": 20000}])" << 0 << 0
        << "###ALARM minor field high: module 5 (string 1) B 20000.0 G above 1000";
    // Without one in the rule, the cycle's 25000 is used over the program's 45000.
    QTest::newRow("the display's")
        << head + "}]" << 25000 << 45000
        << "###ALARM minor field high: module 5 (string 1) B 25000.0 G above 1000";
    // With neither the rule nor the cycle giving one, the program's 14000 is used.
    QTest::newRow("the program's")
        << head + "}]" << 0 << 14000
        << "###ALARM minor field high: module 5 (string 1) B 14000.0 G above 1000";
}

// A reading of full scale on one axis is the full scale in Gauss, whichever gives it.
void TestAlarms::gaussAtEachFullScale()
{
    QFETCH(QByteArray, rule);
    QFETCH(int, cycleFullScale);
    QFETCH(int, programFullScale);
    QFETCH(QString, line);

    // The program's full scale goes both to the evaluator and to the parser, which rejects a "G"
    // rule that has no full scale from either.
    AlarmEvaluator evaluator(programFullScale);
    AlarmEvaluator::Transitions none;
    evaluator.setRules(rulesOf(rule, programFullScale), 0, &none);
    QCOMPARE(evaluator.rules().size(), 1);
    // A full-scale reading on y alone makes B equal to the full scale; the minus sign shows that B
    // takes the magnitude.
    const CompletedCycle cycle = cycleOf(
        {module(Address, String, {0, -Measurement::MaxValue, 0, 0})}, cycleFullScale);
    QCOMPARE(step(&evaluator, cycle), line);
}

// An unchanged rule keeps its alarm over a reload (no second line while it stays high); a
// changed one loses it and judges afresh.
void TestAlarms::reloadKeepsUnchangedRules()
{
    // kept has the same text in both loads; only changed differs.
    const QByteArray kept = R"({"name": "kept", "quantity": "x", "high": 100})";
    AlarmEvaluator evaluator;
    AlarmEvaluator::Transitions out;
    evaluator.setRules(
        rulesOf("[" + kept + R"(, {"name": "changed", "quantity": "x", "high": 90}])"), 0, &out);
    const CompletedCycle high = cycleOf({module(Address, String, {150, 0, 0, 0})});
    QCOMPARE(step(&evaluator, high),
             "###ALARM minor kept: module 5 (string 1) x 150 raw above 100 | "
             "###ALARM minor changed: module 5 (string 1) x 150 raw above 90");
    // kept is acknowledged before the reload, so alarms() still reports it as ActiveAcknowledged
    // afterwards: its state survives.
    evaluator.acknowledge(QStringLiteral("kept"), Address, 0, &out);

    out.clear();
    // changed moves from 90 to 120, so its alarm is dropped with state Gone and the next cycle
    // judges it afresh; kept, still high, adds no second line.
    evaluator.setRules(
        rulesOf("[" + kept + R"(, {"name": "changed", "quantity": "x", "high": 120}])"), 0, &out);
    QCOMPARE(joined(out),
             "Alarm dropped changed: module 5 (string 1): the rule was changed or removed");
    QCOMPARE(out.at(0).state, AlarmTransition::State::Gone);
    QCOMPARE(step(&evaluator, high),
             "###ALARM minor changed: module 5 (string 1) x 150 raw above 120");
    const AlarmEvaluator::Transitions alarms = evaluator.alarms();
    // Both alarms are listed, kept first.
    QCOMPARE(alarms.size(), 2);
    QCOMPARE(alarms.at(0).rule, "kept");
    QCOMPARE(alarms.at(0).state, AlarmTransition::State::ActiveAcknowledged);
    // A cycle at 0 clears both rules in one batch.
    QCOMPARE(step(&evaluator, cycleOf({module(Address, String, {0, 0, 0, 0})})),
             "Alarm cleared kept: module 5 (string 1) x 0 raw | "
             "Alarm cleared changed: module 5 (string 1) x 0 raw");
}

// Cleared only once acknowledged and read again, in either order.
void TestAlarms::emergencyClearsOnAcknowledgeAndReading()
{
    // Module 2 is read once first; silent is the same module with nothing received.
    AlarmEvaluator evaluator;
    AlarmEvaluator::Transitions out;
    const CompletedCycle reading = cycleOf({module(2, 0, {1, 2, 3, 4})});
    const CompletedCycle silent = cycleOf({module(2, 0, {}, 0)});
    step(&evaluator, reading);

    // The emergency raises a major line at once, without a cycle.
    evaluator.takeEmergency(2, Emergency::ModuleCode, 0, &out);
    QCOMPARE(joined(out), "###ALARM major emergency: module 2 (string 0) code 5000");
    // A silent cycle leaves the emergency standing; the next reading clears it, but it stays
    // listed until it is acknowledged, and that transition has state Gone.
    QCOMPARE(step(&evaluator, silent), "");
    QCOMPARE(step(&evaluator, reading), "Alarm cleared emergency: module 2 (string 0)");
    out.clear();
    evaluator.acknowledge(QStringLiteral("emergency"), 2, 0, &out);
    QCOMPARE(joined(out), "Alarm acknowledged emergency: module 2 (string 0)");
    QCOMPARE(out.at(0).state, AlarmTransition::State::Gone);

    out.clear();
    // The other order: acknowledging first, whose transition follows the raise at index 0, keeps
    // it ActiveAcknowledged through a silent cycle; then a reading ends it with one Gone
    // transition and an empty list.
    evaluator.takeEmergency(2, 0x5001, 0, &out);
    evaluator.acknowledgeAll(0, &out);
    QCOMPARE(out.at(1).state, AlarmTransition::State::ActiveAcknowledged);
    QCOMPARE(step(&evaluator, silent), "");
    out.clear();
    evaluator.evaluate(reading, &out);
    QCOMPARE(out.size(), 1);
    QCOMPARE(out.at(0).state, AlarmTransition::State::Gone);
    QVERIFY(evaluator.alarms().isEmpty());
}

// Forty modules break the same rule in one cycle; AlarmText writes FoldAfter lines and folds the
// rest into one, so the 35 extra modules imply that FoldAfter is 5 here.
void TestAlarms::floodIsFolded()
{
    AlarmEvaluator evaluator;
    AlarmEvaluator::Transitions out;
    evaluator.setRules(rulesOf(R"([{"name": "r", "quantity": "x", "high": 100}])"), 0, &out);
    QVector<ModuleReading> modules;
    for (int address = 1; address <= 40; ++address)
        modules << module(address, 0, {200, 0, 0, 0});
    // The lambda runs at once so that lines holds only this cycle's transitions, apart from out,
    // which already holds those from setRules.
    const QStringList lines = AlarmText::lines([&] {
        AlarmEvaluator::Transitions raised;
        evaluator.evaluate(cycleOf(modules), &raised);
        return raised;
    }());
    QCOMPARE(lines.size(), AlarmText::FoldAfter + 1);
    QCOMPARE(lines.last(), "###ALARM minor r: 35 more modules");
    evaluator.acknowledgeAll(0, &out);
    // Acknowledging all of them folds the same way.
    QCOMPARE(AlarmText::lines(out).last(), "Alarm acknowledged r: 35 more modules");
}

void TestAlarms::malformedFile_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("error");

    const auto rule = [](const char *keys) {
        return QByteArray("{\"rules\": [\n  {\"name\": \"ok\", \"quantity\": \"x\", \"high\": "
                          "1},\n  {\"name\": \"r\",\n")
               + keys + "}\n]}\n";
    };
    const QString at4 = QStringLiteral("rules.json:4: rule \"r\": key ");
    // The line reported is the one where the JSON parser stopped.
    QTest::newRow("not JSON") << QByteArray("[\n{\"name\": \"r\",\n}\n]")
                              << "rules.json:3: not valid JSON: object is missing after a comma";
    QTest::newRow("rules") << QByteArray("{\n\"rules\": 3}")
                           << "rules.json:2: key \"rules\": expected a list of rules";
    QTest::newRow("top key") << QByteArray("{\"rules\": [],\n\"rulez\": []}")
                             << "rules.json:2: key \"rulez\": unknown key";
    // Before its name is known a rule is numbered from 1; after that it is named.
    QTest::newRow("rule") << QByteArray("[\n1]") << "rules.json:2: rule 1: expected an object";
    QTest::newRow("name missing") << QByteArray("[\n{\"quantity\": \"x\"}]")
                                  << "rules.json:2: rule 1: key \"name\": missing";
    QTest::newRow("name empty") << QByteArray("[\n{\n\"name\": \" \"}]")
                                << "rules.json:3: rule 1: key \"name\": expected a non-empty text";
    QTest::newRow("name twice") << rule(
        "\"quantity\": \"x\", \"high\": 1}, {\"name\": \"r\", \"quantity\": \"x\", \"high\": 1")
                                << "rules.json:4: rule \"r\": key \"name\": used by an earlier "
                                   "rule";
    // The name "emergency" is taken by the module emergencies' alarms, so a rule may not use it.
    QTest::newRow("name emergency") << QByteArray("[{\"name\": \"emergency\"}]")
                                    << "rules.json:1: rule \"emergency\": key \"name\": "
                                       "\"emergency\" is the module emergencies' own rule";
    QTest::newRow("unknown key") << rule("\"quantity\": \"x\", \"high\": 1, \"hysterisis\": 5")
                                 << at4 + "\"hysterisis\": unknown key";
    QTest::newRow("modules") << rule("\"modules\": \"some\"")
                             << at4
                                    + "\"modules\": expected \"all\", a list of module addresses "
                                      "or {\"string\": N} with N from 0 to 3";
    QTest::newRow("modules string") << rule("\"modules\": {\"string\": 4}")
                                    << at4
                                           + "\"modules\": expected \"all\", a list of module "
                                             "addresses or {\"string\": N} with N from 0 to 3";
    QTest::newRow("modules address")
        << rule("\"modules\": [1, 256]") << at4 + "\"modules\": addresses run from 1 to 255";
    QTest::newRow("quantity missing")
        << rule("\"high\": 1") << "rules.json:3: rule \"r\": key \"quantity\": missing";
    QTest::newRow("quantity")
        << rule("\"quantity\": \"b\"")
        << at4 + "\"quantity\": expected \"x\", \"y\", \"z\", \"B\", \"t\" or \"stale\"";
    QTest::newRow("unit") << rule("\"quantity\": \"x\", \"unit\": \"T\"")
                          << at4 + "\"unit\": expected \"raw\", \"G\" or \"C\"";
    QTest::newRow("unit of field") << rule("\"quantity\": \"x\", \"unit\": \"C\"")
                                   << at4 + "\"unit\": a field is \"raw\" or \"G\"";
    QTest::newRow("unit of stale") << rule("\"quantity\": \"stale\", \"unit\": \"raw\"")
                                   << at4 + "\"unit\": a stale rule has no unit";
    QTest::newRow("high") << rule("\"quantity\": \"x\", \"high\": \"12\"")
                          << at4 + "\"high\": expected a number or null";
    QTest::newRow("no limit") << rule("\"quantity\": \"x\", \"high\": null")
                              << at4 + "\"high\": a rule needs \"high\", \"low\" or both";
    QTest::newRow("low") << rule("\"quantity\": \"x\", \"high\": 1, \"low\": 1")
                         << at4 + "\"low\": must lie below \"high\"";
    QTest::newRow("hysteresis") << rule("\"quantity\": \"x\", \"high\": 1, \"hysteresis\": -1")
                                << at4 + "\"hysteresis\": must not be negative";
    QTest::newRow("delay") << rule("\"quantity\": \"x\", \"high\": 1, \"delay\": 1.5")
                           << at4 + "\"delay\": expected a whole number from 0 to 1000000";
    QTest::newRow("cycles missing")
        << rule("\"quantity\": \"stale\"")
        << "rules.json:3: rule \"r\": key \"cycles\": missing (a stale rule counts cycles)";
    QTest::newRow("cycles") << rule("\"quantity\": \"stale\", \"cycles\": 0")
                            << at4 + "\"cycles\": expected a whole number from 1 to 1000000";
    QTest::newRow("cycles of a limit") << rule("\"quantity\": \"x\", \"high\": 1, \"cycles\": 2")
                                       << at4 + "\"cycles\": only a stale rule counts cycles";
    QTest::newRow("severity") << rule("\"quantity\": \"x\", \"high\": 1, \"severity\": \"high\"")
                              << at4 + "\"severity\": expected \"minor\" or \"major\"";
    QTest::newRow("fullScale")
        << rule("\"quantity\": \"x\", \"unit\": \"G\", \"high\": 1, \"fullScale\": \"3T\"")
        << at4 + "\"fullScale\": expected \"4.5T\", \"2.5T\", \"1.4T\" or Gauss as a whole number";
    QTest::newRow("fullScale of raw")
        << rule("\"quantity\": \"x\", \"high\": 1, \"fullScale\": \"1.4T\"")
        << at4 + "\"fullScale\": only a rule in \"G\" takes a full scale";
    QTest::newRow("Gauss without full scale")
        << rule("\"quantity\": \"x\", \"unit\": \"G\", \"high\": 1")
        << at4
               + "\"unit\": \"G\" needs the rule's \"fullScale\" or the program's full scale "
                 "(--gauss)";
}

void TestAlarms::malformedFile()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, error);

    // rules starts with one entry, so a failed parse is seen to leave the output untouched.
    QVector<AlarmRule> rules{AlarmRule()};
    QString message;
    QVERIFY(!AlarmRulesFile::parse(text, QStringLiteral("rules.json"), 0, &rules, &message));
    QCOMPARE(message, error);
    QCOMPARE(rules.size(), 1);
}

// Runs the tests without a GUI application, as none is needed.
QTEST_GUILESS_MAIN(TestAlarms)
#include "tst_alarms.moc"
