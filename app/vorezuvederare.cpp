// The window as a view of the session: its construction, the binding of widgets to the
// session's signals, and the diagnostic message view.
#include "vorezuvederare.h"

#include "bsensorversion.h"
#include "canopennode.h"
#include "measurement.h"
#include "myspinbox.h"
#include "standarderrorlog.h"
#include "trendlauncher.h"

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

    m_trends = new TrendLauncher(this, m_session->cyclePipeline(),
                                 [this](const QString &line) { m_session->say(line); });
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
    connect(session, &MonitorSession::readoutPolled, this,
            [this](bool cycleEnded) { m_grid.refresh(cycleEnded, m_session->readoutRunning()); });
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
    const auto followFullScale = [this] {
        m_session->setFullScaleGauss(gaussScale());
        m_trends->setFullScaleGauss(gaussScale());
    };
    connect(CheckBoxGauss, &QCheckBox::toggled, this, followFullScale);
    connect(ComboBoxFullScale, &QComboBox::currentIndexChanged, this, followFullScale);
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
    // The grid's fields open a module's trend from their context menu and a double click.
    m_grid.installEventFilter(this);
    QPalette headingPalette = TextLabelAddr->palette();
    headingPalette.setColor(QPalette::WindowText, QColor(QStringLiteral("blue")));
    for (QLabel *label : {TextLabelAddr, TextLabelTemp, TextLabelX, TextLabelY, TextLabelZ,
                          TextLabelAddr_2, TextLabelTemp_2, TextLabelX_2, TextLabelY_2,
                          TextLabelZ_2, TextLabelName1, TextLabelName2, TextLabelVersion})
        label->setPalette(headingPalette);
    setUpAlarms();
    for (const char *fullScale : Measurement::FullScaleNames)
        ComboBoxFullScale->addItem(QLatin1String(fullScale));
    ComboBoxFullScale->setCurrentIndex(0);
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
