// The alarm list window as the operator meets it: a major alarm raises it, it follows the
// alarms as they rise and clear, and acknowledging in it reaches the session's alarms. The
// cycles are published straight into the window's pipeline; the alarms end to end are
// tst_alarmsrun's.
#include "alarmlistdialog.h"
#include "alarmrulesfile.h"
#include "cyclepipeline.h"
#include "dialogfixture.h"

#include <QDateTime>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

using fixture::messages;

namespace {

// Generous: the machine may be busy with other builds.
constexpr int WaitMs = 30000;
constexpr quint8 AllChannels = 0xF;
// Set to a file name, the test saves a picture of the alarm list with one active alarm and
// one cleared but not acknowledged (docs/alarms.png was made so).
constexpr const char *ScreenshotVariable = "BSENSOR_ALARMS_SCREENSHOT";

const QByteArray RulesJson = R"({"rules": [
  {"name": "field high", "modules": [5], "quantity": "B", "unit": "raw", "high": 4000000,
   "hysteresis": 100000, "delay": 2, "severity": "major"},
  {"name": "warm", "modules": [9], "quantity": "t", "unit": "C", "high": 45, "hysteresis": 1}
]})";

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
           && file.write(content) == content.size();
}

// A cycle of module 9 (string 0) and module 5 (string 1) with the given readings.
CompletedCycle cycleOf(quint64 sequence, const std::array<qint32, ChannelsPerModule> &nine,
                       const std::array<qint32, ChannelsPerModule> &five)
{
    CompletedCycle cycle;
    cycle.sequence = sequence;
    cycle.timeMs = QDateTime::currentMSecsSinceEpoch();
    cycle.nodeId = 24;
    cycle.intervalSeconds = 1;
    cycle.modules.append(ModuleReading{0, 0, 9, 0, nine, AllChannels});
    cycle.modules.append(ModuleReading{1, 0, 5, 0, five, AllChannels});
    return cycle;
}

int rowOf(const QTableWidget *table, const QString &rule)
{
    for (int row = 0; row < table->rowCount(); ++row) {
        if (table->item(row, AlarmListDialog::Rule)->text() == rule)
            return row;
    }
    return -1;
}

QPushButton *button(const QWidget *window, const QString &text)
{
    for (QPushButton *candidate : window->findChildren<QPushButton *>()) {
        if (candidate->text() == text)
            return candidate;
    }
    return nullptr;
}

} // namespace

class TestAlarmsView : public QObject
{
    Q_OBJECT

private slots:
    void raisedClearedAcknowledged();
};

void TestAlarmsView::raisedClearedAcknowledged()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString rulesPath = dir.filePath(QStringLiteral("rules.json"));
    QVERIFY(writeFile(rulesPath, RulesJson));
    QVector<AlarmRule> rules;
    QString error;
    QVERIFY2(AlarmRulesFile::load(rulesPath, 0, &rules, &error), qPrintable(error));

    auto dialog = fixture::makeScriptedDialog();
    fixture::setTable(*dialog, {{9}, {5}});
    dialog->enableAlarms(rulesPath, rules, 0);
    AlarmListDialog *list = dialog->alarmListWindow();
    QVERIFY(!list->isVisible());
    CyclePipeline *pipeline = dialog->cyclePipeline();

    // B = 5,000,000 counts, above the limit for the rule's two cycles: a major alarm.
    quint64 sequence = 0;
    for (int i = 0; i < 2; ++i)
        pipeline->publishCycle(cycleOf(++sequence, {0, 0, 0, 25000}, {3000000, 4000000, 0, 25000}));
    QTRY_VERIFY_WITH_TIMEOUT(list->isVisible(), WaitMs);
    // A second alarm, so that acknowledging the selected one is seen to leave the other; then
    // the first clears.
    pipeline->publishCycle(cycleOf(++sequence, {0, 0, 0, 50000}, {3000000, 4000000, 0, 25000}));
    pipeline->publishCycle(cycleOf(++sequence, {0, 0, 0, 50000}, {3000000, 0, 0, 25000}));
    QTRY_COMPARE_WITH_TIMEOUT(list->alarmCount(), 2, WaitMs);
    const int row = rowOf(list->table(), QStringLiteral("field high"));
    QVERIFY(row >= 0);
    QTRY_COMPARE_WITH_TIMEOUT(list->table()->item(row, AlarmListDialog::State)->text(),
                              QStringLiteral("cleared unacknowledged"), WaitMs);
    const QByteArray screenshot = qgetenv(ScreenshotVariable);
    if (!screenshot.isEmpty())
        QVERIFY(list->grab().save(QString::fromLocal8Bit(screenshot)));

    list->table()->selectRow(rowOf(list->table(), QStringLiteral("field high")));
    QPushButton *acknowledge = button(list, QStringLiteral("Acknowledge selected"));
    QVERIFY(acknowledge);
    QTest::mouseClick(acknowledge, Qt::LeftButton);
    const QString acknowledged = QStringLiteral(
        "Alarm acknowledged field high: module 5 (string 1)");
    QTRY_VERIFY2_WITH_TIMEOUT(messages(*dialog).contains(acknowledged),
                              qPrintable(messages(*dialog).join(QLatin1Char('\n'))), WaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(list->alarmCount(), 1, WaitMs);
    QCOMPARE(list->table()->item(0, AlarmListDialog::Rule)->text(), QStringLiteral("warm"));
}

QTEST_MAIN(TestAlarmsView)
#include "tst_alarmsview.moc"
