// The window as a view of the session: its construction, the binding of widgets to the
// session's signals, and the diagnostic message view.
#include "vorezuvederare.h"

#include "bsensorversion.h"
#include "canopennode.h"
#include "measurement.h"
#include "myspinbox.h"
#include "standarderrorlog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTextBlock>

namespace {
constexpr int GridFontPointSize = 10;
const char *const GridFontFamily = "Arial";
const char *const VersionPrefix = "version ";
const char *const ViewTimeFormat = "hh:mm:ss";

MonitorSession::Settings sessionSettings(std::unique_ptr<CanPort> port,
                                         const OperationTimeouts &timeouts, int serverPort,
                                         const ServerAccess &access)
{
    MonitorSession::Settings settings;
    settings.port = std::move(port);
    settings.timeouts = timeouts;
    settings.serverPort = serverPort;
    settings.access = access;
    return settings;
}
} // namespace

VorezuveDerare::VorezuveDerare(QWidget *parent, const char *name, bool modal, Qt::WindowFlags flags)
    : VorezuveDerare(0, ServerAccess(), parent, name, modal, flags)
{
}

VorezuveDerare::VorezuveDerare(int serverPort, const ServerAccess &access, QWidget *parent,
                               const char *name, bool modal, Qt::WindowFlags flags)
    : VorezuveDerare(nullptr, OperationTimeouts(), serverPort, access, parent, name, modal, flags)
{
}

VorezuveDerare::VorezuveDerare(std::unique_ptr<CanPort> port, const OperationTimeouts &timeouts,
                               int serverPort, const ServerAccess &access, QWidget *parent,
                               const char *name, bool modal, Qt::WindowFlags flags)
    : VorezuveDerareBase(parent, name, modal, flags)
{
    m_session = new MonitorSession(sessionSettings(std::move(port), timeouts, serverPort, access),
                                   this);
    TextLabelVersion->setText(QLatin1String(VersionPrefix) + QLatin1String(BsensorVersion));
    SpinBoxNodeID->setValue(MonitorSession::DefaultNodeId);
    SpinBoxInterval->setValue(MonitorSession::DefaultIntervalSeconds);
    ViewDiagnostic->setReadOnly(true);
    // A program that runs for months must not grow its view without end.
    ViewDiagnostic->setMaximumBlockCount(DiagnosticLineLimit);
    SpinBoxServerPortNo->setValue(serverPort > 0 ? serverPort : MonitorSession::DefaultServerPort);

    bindSession();
    connectControls();
    setUpFields();
    clearDisplay();
    m_session->start();
}

VorezuveDerare::~VorezuveDerare() = default;

void VorezuveDerare::bindSession()
{
    MonitorSession *session = m_session;
    connect(session, &MonitorSession::diagnostic, this, &VorezuveDerare::showDiagnostic);
    connect(session, &MonitorSession::tableCleared, this, &VorezuveDerare::clearDisplay);
    connect(session, &MonitorSession::tableRead, this, &VorezuveDerare::displayConfig);
    connect(session, &MonitorSession::firmwareVersionChanged, LineEditFirmwareVersion,
            &QLineEdit::setText);
    connect(session, &MonitorSession::readoutChanged, this, &VorezuveDerare::showReadoutState);
    connect(session, &MonitorSession::intervalChanged, SpinBoxInterval, &QSpinBox::setValue);
    connect(session, &MonitorSession::measurementStored, this, &VorezuveDerare::takeMeasurement);
    connect(session, &MonitorSession::readoutPolled, this, &VorezuveDerare::refreshDisplay);
    connect(session, &MonitorSession::moduleMarked, this, &VorezuveDerare::markModuleRow);
    connect(session, &MonitorSession::cycleCompleted, this, &VorezuveDerare::cycleCompleted);
    connect(session->logFile(), &LogFileWriter::openChanged, this, &VorezuveDerare::showLogState);
}

void VorezuveDerare::connectControls()
{
    nodeIdSpinBox = new MySpinBox(SpinBoxNodeID);
    SpinBoxNodeID->hide();
    moduleAddressSpinBox = new MySpinBox(SpinBoxBaddr);
    moduleAddressSpinBox->setEnabled(false);
    SpinBoxBaddr->hide();

    connect(nodeIdSpinBox, &MySpinBox::valueChanged, this,
            qOverload<const QString &>(&VorezuveDerare::setNodeID));
    connect(SpinBoxStringID, &QSpinBox::valueChanged, this, &VorezuveDerare::setStringID);
    connect(CheckBoxProbeAll, &QCheckBox::clicked, this, &VorezuveDerare::checkBoxProbeAllChanged);
    connect(CheckBoxGauss, &QCheckBox::clicked, this, &VorezuveDerare::checkBoxGaussChanged);
    connect(PushButtonReset, &QPushButton::clicked, this, &VorezuveDerare::resetNode);
    connect(PushButtonReadConfig, &QPushButton::clicked, this, &VorezuveDerare::readConfig);
    connect(PushButtonProbe, &QPushButton::clicked, this, &VorezuveDerare::probeForBsensors);
    connect(PushButtonRemove, &QPushButton::clicked, this, &VorezuveDerare::removeBsensor);
    connect(PushButtonStartStopReadout, &QPushButton::clicked, this,
            &VorezuveDerare::startStopReadout);
    connect(PushButtonStartStopLog, &QPushButton::clicked, this, &VorezuveDerare::startStopLogging);
    connect(PushButtonStartStopServer, &QPushButton::clicked, this,
            &VorezuveDerare::startStopServer);
    connect(PushButtonServerInfo, &QPushButton::clicked, this, &VorezuveDerare::showServerInfo);
    connect(PushButtonExit, &QPushButton::clicked, this, &VorezuveDerare::quit);
    connect(PushButtonClearDiagnostic, &QPushButton::clicked, this,
            &VorezuveDerare::clearDiagnostic);
    connect(ComboBoxFullScale, &QComboBox::activated, this, &VorezuveDerare::checkBoxGaussChanged);
    connect(SpinBoxInterval, &QSpinBox::valueChanged, m_session,
            &MonitorSession::setIntervalSeconds);
    // However the entries change (a click, the command line, a test), the session converts
    // with what they show.
    connect(CheckBoxGauss, &QCheckBox::toggled, this,
            [this] { m_session->setFullScaleGauss(gaussScale()); });
    connect(ComboBoxFullScale, &QComboBox::currentIndexChanged, this,
            [this] { m_session->setFullScaleGauss(gaussScale()); });
    connect(PushButtonStartStopReadout, &QPushButton::toggled, m_session,
            &MonitorSession::followReadoutState);
    connect(PushButtonStartStopReadout, &QPushButton::pressed, m_session,
            [this] { m_session->setWatchHeld(true); });
    connect(PushButtonStartStopReadout, &QPushButton::released, m_session,
            [this] { m_session->setWatchHeld(false); });
    connect(CheckBoxPullMode, &QCheckBox::toggled, m_session, &MonitorSession::setPullMode);
}

void VorezuveDerare::setUpFields()
{
    fillFieldGroups();
    setupTrend();

    QFont gridFont;
    gridFont.setFamily(QString::fromLatin1(GridFontFamily));
    gridFont.setPointSize(GridFontPointSize);
    gridFont.setWeight(QFont::Normal);
    gridFont.setItalic(false);
    for (int row = 0; row < RowCount; ++row) {
        for (QLineEdit *field :
             {addressFields[row], temperatureFields[row], xFields[row], yFields[row], zFields[row]})
            field->setFont(gridFont);
        for (QLineEdit *field : {temperatureFields[row], xFields[row], yFields[row], zFields[row]})
            field->setAlignment(Qt::AlignRight);
    }

    QPalette headingPalette = TextLabelAddr->palette();
    headingPalette.setColor(QPalette::WindowText, QColor(QStringLiteral("blue")));
    for (QLabel *label : {TextLabelAddr, TextLabelTemp, TextLabelX, TextLabelY, TextLabelZ,
                          TextLabelAddr_2, TextLabelTemp_2, TextLabelX_2, TextLabelY_2,
                          TextLabelZ_2, TextLabelName1, TextLabelName2, TextLabelVersion})
        label->setPalette(headingPalette);

    normalPalette = LineEditAddr1->palette();
    markedPalette = normalPalette;
    markedPalette.setColor(QPalette::Base, QColor(QStringLiteral("yellow")));
    setUpAlarms();

    for (const char *fullScale : Measurement::FullScaleNames)
        ComboBoxFullScale->addItem(QLatin1String(fullScale));
    ComboBoxFullScale->setCurrentIndex(0);
}

void VorezuveDerare::fillFieldGroups()
{
    const std::array<QLineEdit *, RowCount> address = {
        LineEditAddr1,    LineEditAddr2,    LineEditAddr3,    LineEditAddr4,    LineEditAddr5,
        LineEditAddr6,    LineEditAddr7,    LineEditAddr8,    LineEditAddr9,    LineEditAddr10,
        LineEditAddr11,   LineEditAddr12,   LineEditAddr13,   LineEditAddr14,   LineEditAddr15,
        LineEditAddr16,   LineEditAddr1_2,  LineEditAddr2_2,  LineEditAddr3_2,  LineEditAddr4_2,
        LineEditAddr5_2,  LineEditAddr6_2,  LineEditAddr7_2,  LineEditAddr8_2,  LineEditAddr9_2,
        LineEditAddr10_2, LineEditAddr11_2, LineEditAddr12_2, LineEditAddr13_2, LineEditAddr14_2,
        LineEditAddr15_2, LineEditAddr16_2};
    const std::array<QLineEdit *, RowCount> temperature = {
        LineEditTemp1,    LineEditTemp2,    LineEditTemp3,    LineEditTemp4,    LineEditTemp5,
        LineEditTemp6,    LineEditTemp7,    LineEditTemp8,    LineEditTemp9,    LineEditTemp10,
        LineEditTemp11,   LineEditTemp12,   LineEditTemp13,   LineEditTemp14,   LineEditTemp15,
        LineEditTemp16,   LineEditTemp1_2,  LineEditTemp2_2,  LineEditTemp3_2,  LineEditTemp4_2,
        LineEditTemp5_2,  LineEditTemp6_2,  LineEditTemp7_2,  LineEditTemp8_2,  LineEditTemp9_2,
        LineEditTemp10_2, LineEditTemp11_2, LineEditTemp12_2, LineEditTemp13_2, LineEditTemp14_2,
        LineEditTemp15_2, LineEditTemp16_2};
    const std::array<QLineEdit *, RowCount> x = {
        LineEditX1,    LineEditX2,    LineEditX3,    LineEditX4,    LineEditX5,    LineEditX6,
        LineEditX7,    LineEditX8,    LineEditX9,    LineEditX10,   LineEditX11,   LineEditX12,
        LineEditX13,   LineEditX14,   LineEditX15,   LineEditX16,   LineEditX1_2,  LineEditX2_2,
        LineEditX3_2,  LineEditX4_2,  LineEditX5_2,  LineEditX6_2,  LineEditX7_2,  LineEditX8_2,
        LineEditX9_2,  LineEditX10_2, LineEditX11_2, LineEditX12_2, LineEditX13_2, LineEditX14_2,
        LineEditX15_2, LineEditX16_2};
    const std::array<QLineEdit *, RowCount> y = {
        LineEditY1,    LineEditY2,    LineEditY3,    LineEditY4,    LineEditY5,    LineEditY6,
        LineEditY7,    LineEditY8,    LineEditY9,    LineEditY10,   LineEditY11,   LineEditY12,
        LineEditY13,   LineEditY14,   LineEditY15,   LineEditY16,   LineEditY1_2,  LineEditY2_2,
        LineEditY3_2,  LineEditY4_2,  LineEditY5_2,  LineEditY6_2,  LineEditY7_2,  LineEditY8_2,
        LineEditY9_2,  LineEditY10_2, LineEditY11_2, LineEditY12_2, LineEditY13_2, LineEditY14_2,
        LineEditY15_2, LineEditY16_2};
    const std::array<QLineEdit *, RowCount> z = {
        LineEditZ1,    LineEditZ2,    LineEditZ3,    LineEditZ4,    LineEditZ5,    LineEditZ6,
        LineEditZ7,    LineEditZ8,    LineEditZ9,    LineEditZ10,   LineEditZ11,   LineEditZ12,
        LineEditZ13,   LineEditZ14,   LineEditZ15,   LineEditZ16,   LineEditZ1_2,  LineEditZ2_2,
        LineEditZ3_2,  LineEditZ4_2,  LineEditZ5_2,  LineEditZ6_2,  LineEditZ7_2,  LineEditZ8_2,
        LineEditZ9_2,  LineEditZ10_2, LineEditZ11_2, LineEditZ12_2, LineEditZ13_2, LineEditZ14_2,
        LineEditZ15_2, LineEditZ16_2};
    addressFields = address;
    temperatureFields = temperature;
    xFields = x;
    yFields = y;
    zFields = z;
}

void VorezuveDerare::quit()
{
    m_session->shutdown();
    accept();
}

void VorezuveDerare::showDiagnostic(const MonitorDiagnostic &diagnostic)
{
    // The view and standard error show the same moment.
    const QString stamp =
        QDateTime::fromMSecsSinceEpoch(diagnostic.timeMs).time().toString(QLatin1String(ViewTimeFormat));
    ViewDiagnostic->appendPlainText(stamp + QLatin1String(StandardErrorLog::StampSeparator)
                                    + diagnostic.line());
    const QString statusLine = diagnostic.canStatusLine();
    if (!statusLine.isEmpty())
        ViewDiagnostic->appendPlainText(statusLine);
    if (!diagnostic.detail.isEmpty())
        ViewDiagnostic->appendPlainText(diagnostic.detail);
    StandardErrorLog::write(diagnostic);
    QTextCursor cursor(ViewDiagnostic->document()->lastBlock());
    ViewDiagnostic->setTextCursor(cursor);
}

void VorezuveDerare::clearDiagnostic()
{
    ViewDiagnostic->clear();
}
