// The monitoring dialog as the program builds it: start-up state, the diagnostic window
// (bounded, with its copy on standard error), the spin box copies and the way out.
#include "canopennode.h"
#include "canport.h"
#include "cyclepipeline.h"
#include "myspinbox.h"
#include "vorezuvederare.h"

#include <QApplication>
#include <QCanBus>
#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTcpServer>
#include <QTemporaryFile>
#include <QTest>
#include <QTextBlock>

#include <cstdio>
#include <unistd.h>

namespace {
// A private virtual bus for this test program, so parallel tests do not meet.
QByteArray virtualChannel;
// Points into virtualChannel's buffer once initTestCase has set it; it is null until then, and
// passing null to makeDialog drops the channel setting.
const char *VirtualChannel = nullptr;

// An empty view still yields one empty line, so lines.value(0) is an empty string, not a missing
// entry.
QStringList diagnosticLines(const VorezuveDerare &dialog)
{
    return dialog.ViewDiagnostic->toPlainText().split(QLatin1Char('\n'));
}

// Strips the "hh:mm:ss  " stamp, two spaces included. A line without a stamp gives a null string,
// so it never matches a non-empty message.
QString messageOf(const QString &line)
{
    // Static, so the expression is compiled once for all calls.
    static const QRegularExpression stamp(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d  "));
    const QRegularExpressionMatch match = stamp.match(line);
    return match.hasMatch() ? line.mid(match.capturedLength()) : QString();
}

// Takes what the process writes to standard error until lines() is called.
class StandardErrorCapture
{
public:
    // Flushes stdio first so earlier output still reaches the real standard error. Then it keeps a
    // duplicate of descriptor 2 and points descriptor 2 at the temporary file, which catches both
    // stderr and anything else writing to that descriptor. A temporary file that cannot be opened
    // ends the program.
    StandardErrorCapture()
    {
        if (!m_file.open())
            qFatal("no temporary file: %s", qPrintable(m_file.errorString()));
        std::fflush(stderr);
        m_saved = ::dup(STDERR_FILENO);
        ::dup2(m_file.handle(), STDERR_FILENO);
    }
    // Puts standard error back even when lines() was never called.
    ~StandardErrorCapture() { restore(); }
    // Copies are deleted, since two objects would restore and close the same saved descriptor.
    StandardErrorCapture(const StandardErrorCapture &) = delete;
    StandardErrorCapture &operator=(const StandardErrorCapture &) = delete;

    // Restores first, so that buffered output is flushed into the file and the test's own messages
    // go to the real standard error. It then rereads the file from the start. SkipEmptyParts drops
    // the empty piece after the final newline.
    QStringList lines()
    {
        restore();
        m_file.seek(0);
        return QString::fromLocal8Bit(m_file.readAll())
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

private:
    // Safe to call twice: m_saved of -1 marks that nothing is redirected.
    void restore()
    {
        if (m_saved < 0)
            return;
        // Flushes before switching back, so that buffered text lands in the file rather than on
        // the restored stream.
        std::fflush(stderr);
        ::dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
        m_saved = -1;
    }

    QTemporaryFile m_file;
    int m_saved = -1;
};

// The environment variable is set or removed before construction, because the dialog picks its CAN
// channel from it when it is built.
std::unique_ptr<VorezuveDerare> makeDialog(const char *channels)
{
    if (channels)
        qputenv("BSENSOR_CAN_CHANNELS", channels);
    else
        qunsetenv("BSENSOR_CAN_CHANNELS");
    return std::make_unique<VorezuveDerare>(nullptr, nullptr, true);
}
} // namespace

class TestDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void startState();
    void gridFieldsAfterStart();
    void noChannelReportsOpenError();
    void virtualChannelDescription();
    void diagnosticLineFormat_data();
    void diagnosticLineFormat();
    void outputLinesWithoutCanStatus();
    void clearingDiagnostics();
    void manyMessagesScrollToNewest();
    void viewKeepsNewestLines();
    void spinBoxCopies();
    void spinBoxReEmitsTyping();
    void nodeIdTyping_data();
    void nodeIdTyping();
    void fontChangeRestoresGridSize();
    void exitStopsReadoutAndAccepts();
};

// Listening on port 0 lets the system pick a free local port. The port is closed again so that the
// virtual CAN server can take it for this program's private bus.
void TestDialog::initTestCase()
{
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
    virtualChannel =
        QStringLiteral("virtualcan:tcp://127.0.0.1:%1/can0").arg(probe.serverPort()).toLatin1();
    probe.close();
    VirtualChannel = virtualChannel.constData();
    // Open the bus once so that its server lives for the whole program.
    auto dialog = makeDialog(VirtualChannel);
    // Status 0 means the port opened; the failing cases below expect a negative status.
    QCOMPARE(dialog->port()->status(), 0);
}

void TestDialog::startState()
{
    auto dialog = makeDialog(VirtualChannel);
    QCOMPARE(dialog->TextLabelVersion->text(), QStringLiteral("version 1.3.0"));
    // The node ID starts at 24 in both the entry and the node handle.
    QCOMPARE(dialog->nodeIdSpinBox->value(), 24);
    QCOMPARE(dialog->nodeHandle()->nodeID(), 24);
    QVERIFY(dialog->ViewDiagnostic->isReadOnly());
    QVERIFY(!dialog->CheckBoxGauss->isChecked());
    QVERIFY(!dialog->ComboBoxFullScale->isEnabled());
    QCOMPARE(dialog->ComboBoxFullScale->count(), 3);
    QCOMPARE(dialog->ComboBoxFullScale->itemText(0), QStringLiteral("4.5T"));
    QCOMPARE(dialog->ComboBoxFullScale->itemText(1), QStringLiteral("2.5T"));
    QCOMPARE(dialog->ComboBoxFullScale->itemText(2), QStringLiteral("1.4T"));
    QCOMPARE(dialog->ComboBoxFullScale->currentText(), QStringLiteral("4.5T"));
    // No table has been read, so the configuration is invalid and string 0 is current.
    QVERIFY(!dialog->session()->config().configValid);
    QCOMPARE(dialog->currentString(), 0);
    QVERIFY(!dialog->PushButtonRemove->isEnabled());
    QVERIFY(!dialog->moduleAddressSpinBox->isEnabled());
    // The session starts its TCP server when it is built, but opens no log file.
    QVERIFY(dialog->session()->tcpService()->server());
    QVERIFY(!dialog->session()->logFile()->file().isOpen());

    const QColor blue(QStringLiteral("blue"));
    for (QLabel *label : {dialog->TextLabelAddr, dialog->TextLabelZ_2, dialog->TextLabelName1,
                          dialog->TextLabelName2, dialog->TextLabelVersion})
        QCOMPARE(label->palette().color(QPalette::Active, QPalette::WindowText), blue);
    QCOMPARE(dialog->grid().markedPalette.color(QPalette::Inactive, QPalette::Base),
             QColor(QStringLiteral("yellow")));
    // The normal palette is an untouched field's palette, so restoring it gives back the form's
    // look.
    QCOMPARE(dialog->grid().normalPalette, dialog->LineEditAddr1->palette());
}

void TestDialog::gridFieldsAfterStart()
{
    auto dialog = makeDialog(VirtualChannel);
    const ModuleGrid &grid = dialog->grid();
    // Rows run over both tab pages: row 16 is the first field of the second page.
    QCOMPARE(grid.xFields[0], dialog->LineEditX1);
    QCOMPARE(grid.xFields[15], dialog->LineEditX16);
    QCOMPARE(grid.xFields[16], dialog->LineEditX1_2);
    // Row 31 is the last field of the second page.
    QCOMPARE(grid.temperatureFields[31], dialog->LineEditTemp16_2);
    // Row 20 is the fifth field of the second page.
    QCOMPARE(grid.addressFields[20], dialog->LineEditAddr5_2);
    for (int row = 0; row < VorezuveDerare::RowCount; ++row) {
        for (QLineEdit *field : {grid.addressFields[row], grid.temperatureFields[row],
                                 grid.xFields[row], grid.yFields[row], grid.zFields[row]}) {
            QVERIFY2(field->text().isEmpty(), qPrintable(field->objectName()));
            QVERIFY2(!field->isEnabled(), qPrintable(field->objectName()));
            // Every grid field, on both pages, starts with a fixed Arial 10-point font that is not
            // bold.
            QCOMPARE(field->font().family(), QStringLiteral("Arial"));
            QCOMPARE(field->font().pointSize(), 10);
            QVERIFY(!field->font().bold());
        }
        // The mask keeps only the horizontal bits, so vertical alignment flags do not affect the
        // check.
        QCOMPARE(grid.addressFields[row]->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
        QCOMPARE(grid.zFields[row]->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
    }
}

// Without the environment variable the dialog falls back to channel 0, which fails only where no
// SocketCAN interface exists; elsewhere the test is skipped.
void TestDialog::noChannelReportsOpenError()
{
    if (!QCanBus::instance()->availableDevices(QStringLiteral("socketcan")).isEmpty())
        QSKIP("this machine has SocketCAN interfaces, so channel 0 exists");
    auto dialog = makeDialog(nullptr);
    const QStringList lines = diagnosticLines(*dialog);
    QVERIFY(messageOf(lines.value(0)).startsWith(QStringLiteral("###Error in canOpenChannel: ")));
    QVERIFY(lines.value(0).contains(QStringLiteral("BSENSOR_CAN_CHANNELS")));
    QVERIFY(dialog->port()->status() < 0);
    // The negative status is printed as unsigned uppercase hex, so a status of -1 reads FFFFFFFF.
    const QString expected = QStringLiteral("\tCAN status: ")
                             + QString::number(quint32(dialog->port()->status()), 16).toUpper()
                             + QStringLiteral(", diagnosis: ");
    QVERIFY2(lines.value(1).startsWith(expected), qPrintable(lines.value(1)));
    // The program keeps running with a node handle that fails its operations.
    QVERIFY(dialog->nodeHandle());
    // The failed port leaves a node handle whose sendNmt returns false instead of a null handle.
    QVERIFY(!dialog->nodeHandle()->sendNmt(CanOpenNode::NmtStartRemoteNode));
}

void TestDialog::virtualChannelDescription()
{
    auto dialog = makeDialog(VirtualChannel);
    const QStringList lines = diagnosticLines(*dialog);
    QCOMPARE(messageOf(lines.value(0)),
             QStringLiteral("KVASER CAN-interface initialized, port CAN0, 125 kbit/s"));
}

// failingPort picks the unset channel or the virtual bus, and statusLine says whether a CAN status
// line follows. By the rows, that happens only for a message starting with '#' while the port
// fails; an empty message gets none.
void TestDialog::diagnosticLineFormat_data()
{
    QTest::addColumn<bool>("failingPort");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("statusLine");

    QTest::newRow("status text") << true << QStringLiteral("Sent NMT-Reset") << false;
    QTest::newRow("error, port failing")
        << true << QStringLiteral("###Failed to send NMT-Reset") << true;
    QTest::newRow("single hash counts") << true << QStringLiteral("#odd") << true;
    QTest::newRow("error, port fine")
        << false << QStringLiteral("###Failed to send NMT-Reset") << false;
    QTest::newRow("empty message") << true << QString() << false;
}

void TestDialog::diagnosticLineFormat()
{
    QFETCH(bool, failingPort);
    QFETCH(QString, message);
    QFETCH(bool, statusLine);

    // Only the rows that need the failing port are skipped on machines with SocketCAN.
    if (failingPort
        && !QCanBus::instance()->availableDevices(QStringLiteral("socketcan")).isEmpty())
        QSKIP("this machine has SocketCAN interfaces");
    auto dialog = makeDialog(failingPort ? nullptr : VirtualChannel);
    // Clearing drops the lines written when the port opened, so only the appended message is
    // counted.
    dialog->clearDiagnostic();
    StandardErrorCapture standardError;
    dialog->appendDiagnostic(message);
    // lines() restores standard error before the QTest checks below print anything.
    const QStringList copies = standardError.lines();
    const QStringList lines = diagnosticLines(*dialog);
    QCOMPARE(lines.size(), statusLine ? 2 : 1);
    QVERIFY(
        QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d  ")).match(lines[0]).hasMatch());
    QCOMPARE(messageOf(lines[0]), message);
    if (statusLine)
        QVERIFY(lines[1].startsWith(QStringLiteral("\tCAN status: FFFFFF")));

    // Standard error has every line of the view, the status line too, stamped with date and
    // time of the same moment.
    QCOMPARE(copies.size(), lines.size());
    // The copy's stamp is an ISO date, the time and milliseconds, then two spaces.
    static const QRegularExpression fullStamp(
        QStringLiteral("^(\\d{4}-\\d\\d-\\d\\d) (\\d\\d:\\d\\d:\\d\\d)\\.\\d{3}  "));
    for (int i = 0; i < copies.size(); ++i) {
        const QRegularExpressionMatch match = fullStamp.match(copies[i]);
        QVERIFY2(match.hasMatch(), qPrintable(copies[i]));
        QVERIFY(QDate::fromString(match.captured(1), Qt::ISODate).isValid());
        // The first copy carries the bare message; later copies carry the view's line whole, the
        // tab of the status line included.
        QCOMPARE(copies[i].mid(match.capturedLength()), i == 0 ? message : lines[i]);
    }
    // The time of the copy equals the view's stamp, so both are taken from one moment,
    // milliseconds dropped in the view.
    QCOMPARE(fullStamp.match(copies[0]).captured(2), lines[0].left(8));
}

// The outputs' failures (MQTT, metrics, archive) are not the CAN port's: no status line
// follows them, while the dialog's own failures keep theirs.
void TestDialog::outputLinesWithoutCanStatus()
{
    if (!QCanBus::instance()->availableDevices(QStringLiteral("socketcan")).isEmpty())
        QSKIP("this machine has SocketCAN interfaces");
    auto dialog = makeDialog(nullptr);
    dialog->clearDiagnostic();
    const QString output = QStringLiteral("### MQTT cannot connect to b:1883: Connection refused");
    // The pipeline's signal is emitted directly, as an output failure would be reported.
    emit dialog->cyclePipeline()->diagnostic(output);
    dialog->appendDiagnostic(QStringLiteral("###Failed to send NMT-Reset"));
    const QStringList lines = diagnosticLines(*dialog);
    // Three lines: the output failure has no status line, while the dialog's own error, on the
    // failing port, is followed by one.
    QCOMPARE(lines.size(), 3);
    QCOMPARE(messageOf(lines[0]), output);
    QCOMPARE(messageOf(lines[1]), QStringLiteral("###Failed to send NMT-Reset"));
    QVERIFY(lines[2].startsWith(QStringLiteral("\tCAN status: ")));
}

// After Clear the next message becomes the first line again.
void TestDialog::clearingDiagnostics()
{
    auto dialog = makeDialog(VirtualChannel);
    dialog->appendDiagnostic("one");
    QTest::mouseClick(dialog->PushButtonClearDiagnostic, Qt::LeftButton);
    QVERIFY(dialog->ViewDiagnostic->toPlainText().isEmpty());
    dialog->appendDiagnostic("two");
    QCOMPARE(messageOf(diagnosticLines(*dialog).constFirst()), QStringLiteral("two"));
}

void TestDialog::manyMessagesScrollToNewest()
{
    auto dialog = makeDialog(VirtualChannel);
    // The dialog is shown so the view lays out and really scrolls.
    dialog->show();
    constexpr int Messages = 5000;
    {
        // The capture only keeps the 5000 copies off the test output; it ends with this block.
        StandardErrorCapture quiet;
        for (int i = 0; i < Messages; ++i)
            dialog->appendDiagnostic(QStringLiteral("message %1").arg(i));
    }
    const QTextCursor cursor = dialog->ViewDiagnostic->textCursor();
    // The cursor sits at the start of the last block, so the view follows the newest message.
    QCOMPARE(cursor.block(), dialog->ViewDiagnostic->document()->lastBlock());
    QCOMPARE(cursor.positionInBlock(), 0);
    QCOMPARE(messageOf(cursor.block().text()), QStringLiteral("message %1").arg(Messages - 1));
}

void TestDialog::viewKeepsNewestLines()
{
    auto dialog = makeDialog(VirtualChannel);
    dialog->clearDiagnostic();
    constexpr int Surplus = 50;
    // LineLimit plus 50 messages, so exactly 50 must be dropped from the view.
    constexpr int Messages = DiagnosticView::LineLimit + Surplus;
    StandardErrorCapture standardError;
    for (int i = 0; i < Messages; ++i)
        dialog->appendDiagnostic(QStringLiteral("message %1").arg(i));
    // Standard error has no limit: every message is copied once, and the working port adds no
    // status lines.
    QCOMPARE(standardError.lines().size(), Messages);

    const QStringList lines = diagnosticLines(*dialog);
    QCOMPARE(lines.size(), DiagnosticView::LineLimit);
    // The oldest lines go first: messages 0 to 49 are dropped, so the view starts at message 50.
    QCOMPARE(messageOf(lines.constFirst()), QStringLiteral("message %1").arg(Surplus));
    QCOMPARE(messageOf(lines.constLast()), QStringLiteral("message %1").arg(Messages - 1));
    QCOMPARE(messageOf(dialog->ViewDiagnostic->textCursor().block().text()),
             QStringLiteral("message %1").arg(Messages - 1));
}

// Each copy takes its model's parent, geometry and range, and the model is hidden behind it, but
// the copy gets no name or tooltip.
void TestDialog::spinBoxCopies()
{
    auto dialog = makeDialog(VirtualChannel);
    MySpinBox *copy = dialog->nodeIdSpinBox;
    QSpinBox *model = dialog->SpinBoxNodeID;
    QCOMPARE(copy->parentWidget(), model->parentWidget());
    QCOMPARE(copy->geometry(), model->geometry());
    QCOMPARE(copy->minimum(), 1);
    QCOMPARE(copy->maximum(), 127);
    QVERIFY(copy->objectName().isEmpty());
    QVERIFY(copy->toolTip().isEmpty());
    QVERIFY(model->isHidden());
    QVERIFY(!copy->isHidden());

    MySpinBox *address = dialog->moduleAddressSpinBox;
    // The module address copy starts at its maximum, 239.
    QCOMPARE(address->value(), 239);
    QCOMPARE(address->maximum(), 239);
    QVERIFY(dialog->SpinBoxBaddr->isHidden());
    // The copy does not take the model's font, although the model has one of its own.
    QCOMPARE(address->font(), address->parentWidget()->font());

    // A copy of a disabled model starts enabled.
    QWidget parent;
    // The parent owns the model, and the model is passed to the copy being built.
    auto *disabledModel = new QSpinBox(&parent);
    disabledModel->setRange(0, 9);
    disabledModel->setEnabled(false);
    disabledModel->setToolTip(QStringLiteral("tip"));
    auto *fresh = new MySpinBox(disabledModel);
    QVERIFY(fresh->isEnabled());
    QVERIFY(fresh->toolTip().isEmpty());
}

void TestDialog::spinBoxReEmitsTyping()
{
    QWidget parent;
    auto *model = new QSpinBox(&parent);
    model->setRange(1, 127);
    model->setValue(24);
    auto *copy = new MySpinBox(model);
    QSignalSpy spy(copy, &MySpinBox::valueChanged);
    // Clearing emits the empty text, and each keystroke emits the text so far.
    copy->clear();
    QCOMPARE(spy.takeLast().at(0).toString(), QString());
    spy.clear();
    QTest::keyClicks(copy, QStringLiteral("125"));
    QStringList texts;
    for (const QList<QVariant> &arguments : spy)
        texts << arguments.at(0).toString();
    QCOMPARE(texts,
             QStringList({QStringLiteral("1"), QStringLiteral("12"), QStringLiteral("125")}));
}

// Each row gives texts emitted one after another and the node ID after each. Out-of-range,
// overlong and non-digit texts keep the previous ID, while empty text gives 0.
void TestDialog::nodeIdTyping_data()
{
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QList<int>>("nodeIds");

    QTest::newRow("1, 13, 130 refused")
        << QStringList({"1", "13", "130"}) << QList<int>({1, 13, 13});
    QTest::newRow("empty gives 0") << QStringList({""}) << QList<int>({0});
    QTest::newRow("long text keeps id")
        << QStringList({"5", "99999999999999999999999"}) << QList<int>({5, 5});
    QTest::newRow("non-digits keep id") << QStringList({"7", "-3"}) << QList<int>({7, 7});
}

void TestDialog::nodeIdTyping()
{
    QFETCH(QStringList, texts);
    QFETCH(QList<int>, nodeIds);

    // A firmware version and a valid table are put in place, so every emitted text can be checked
    // for removing both.
    auto dialog = makeDialog(VirtualChannel);
    dialog->LineEditFirmwareVersion->setText(QStringLiteral("OLD"));
    ModuleConfig valid;
    valid.configValid = true;
    dialog->session()->adoptTable(valid);
    for (int i = 0; i < texts.size(); ++i) {
        // Emitting the signal directly skips the spin box's own checks, so the session's handling
        // of raw text is tested.
        emit dialog->nodeIdSpinBox->valueChanged(texts[i]);
        QCOMPARE(dialog->nodeHandle()->nodeID(), nodeIds[i]);
        // The display and the table are dropped after every text, also when the node ID stays the
        // same.
        QVERIFY(dialog->LineEditFirmwareVersion->text().isEmpty());
        QVERIFY(!dialog->session()->config().configValid);
    }
}

void TestDialog::fontChangeRestoresGridSize()
{
    auto dialog = makeDialog(VirtualChannel);
    const QFont original = QApplication::font();
    QFont bigger = original;
    bigger.setPointSize(original.pointSize() + 3);
    QApplication::setFont(bigger);
    // The application font change reaches the widgets as events, so they are processed before the
    // fonts are read.
    QCoreApplication::processEvents();
    QCOMPARE(dialog->LineEditX7_2->font().pointSize(), 6);
    QCOMPARE(dialog->LineEditX7_2->font().family(), QStringLiteral("Arial"));
    QCOMPARE(dialog->LineEditAddr1->font().pointSize(), 6);
    // Restores the application font, because later test functions run in the same application.
    QApplication::setFont(original);
}

void TestDialog::exitStopsReadoutAndAccepts()
{
    auto dialog = makeDialog(VirtualChannel);
    dialog->show();
    // Exit accepts and hides the dialog, and its last diagnostic line ends with "Stop read-out".
    QTest::mouseClick(dialog->PushButtonExit, Qt::LeftButton);
    QCOMPARE(dialog->result(), int(QDialog::Accepted));
    QVERIFY(dialog->isHidden());
    QVERIFY(diagnosticLines(*dialog).last().endsWith(QStringLiteral("  Stop read-out")));
}

// QTEST_MAIN builds the widget application and runs the slots; the moc include serves the Q_OBJECT
// class in this file.
QTEST_MAIN(TestDialog)
#include "tst_dialog.moc"
