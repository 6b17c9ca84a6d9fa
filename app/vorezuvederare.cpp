// The window as a view of the session: its construction, the binding of its views and widgets
// to the session's signals, and the alarms' and diagnostic lines' parts of it.
#include "vorezuvederare.h"

#include "bsensorversion.h"
#include "canopennode.h"
#include "measurement.h"
#include "myspinbox.h"
#include "standarderrorlog.h"
#include "trendlauncher.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

namespace {
const char *const VersionPrefix = "version ";

// Moves the port into the settings, so the caller's pointer is null afterwards.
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

// Server port 0 here ends up as the default port in the spin box below.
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
    // The session comes first: the trend launcher, the table view and every binding below use it.
    m_session = new MonitorSession(sessionSettings(std::move(port), timeouts, serverPort, access),
                                   this);
    TextLabelVersion->setText(QLatin1String(VersionPrefix) + QLatin1String(BsensorVersion));
    SpinBoxNodeID->setValue(MonitorSession::DefaultNodeId);
    SpinBoxInterval->setValue(MonitorSession::DefaultIntervalSeconds);
    // Any port of 0 or below shows the default, e.g. 0 gives MonitorSession::DefaultServerPort.
    SpinBoxServerPortNo->setValue(serverPort > 0 ? serverPort : MonitorSession::DefaultServerPort);

    // The launcher's messages go through the session's say, so they join the session's diagnostic
    // lines.
    m_trends = new TrendLauncher(this, m_session->cyclePipeline(),
                                 [this](const QString &line) { m_session->say(line); });
    m_table = new ModuleTableView(m_session, &m_grid,
                                  {LineEditBtotal, LineEditBtotalStr, TabWidgetBstringData}, this);
    // Bindings and controls are in place before start, so any signal the session emits while
    // starting already reaches the window.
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
    // Each diagnostic line goes both to the window's view and to standard error.
    connect(session, &MonitorSession::diagnostic, this, [this](const MonitorDiagnostic &line) {
        m_diagnostics.show(line);
        StandardErrorLog::write(line);
    });
    // A module picked from the grid's menu opens as a trend of that one address.
    connect(m_table, &ModuleTableView::trendRequested, this,
            [this](int address) { openTrend({address}); });
    connect(session, &MonitorSession::firmwareVersionChanged, LineEditFirmwareVersion,
            &QLineEdit::setText);
    connect(session, &MonitorSession::readoutChanged, this, &VorezuveDerare::showReadoutState);
    connect(session, &MonitorSession::intervalChanged, SpinBoxInterval, &QSpinBox::setValue);
    connect(session, &MonitorSession::cycleCompleted, this, &VorezuveDerare::cycleCompleted);
    connect(session->logFile(), &LogFileWriter::openChanged, this, &VorezuveDerare::showLogState);
}

void VorezuveDerare::connectControls()
{
    // Each MySpinBox copies the layout's box, range and value included, and takes its place; the
    // original stays hidden as the model.
    nodeIdSpinBox = new MySpinBox(SpinBoxNodeID);
    SpinBoxNodeID->hide();
    moduleAddressSpinBox = new MySpinBox(SpinBoxBaddr);
    // The address entry stays disabled until Probe All is unchecked, which checkBoxProbeAllChanged
    // handles.
    moduleAddressSpinBox->setEnabled(false);
    SpinBoxBaddr->hide();

    // qOverload picks the text overload, so partly typed and out-of-range numbers reach setNodeID
    // too.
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
    // Choosing a full scale runs the same handler as the check box: the combo's enabled state, the
    // session's scale and the dropped Hall values.
    connect(ComboBoxFullScale, &QComboBox::activated, this, &VorezuveDerare::checkBoxGaussChanged);
    connect(SpinBoxInterval, &QSpinBox::valueChanged, m_session,
            &MonitorSession::setIntervalSeconds);
    // However the entries change (a click, the command line, a test), the session converts
    // with what they show.
    const auto followFullScale = [this] {
        // Both the session and the open trend views get the same scale, 0 while Gauss is
        // unchecked.
        m_session->setFullScaleGauss(gaussScale());
        m_trends->setFullScaleGauss(gaussScale());
    };
    connect(CheckBoxGauss, &QCheckBox::toggled, this, followFullScale);
    connect(ComboBoxFullScale, &QComboBox::currentIndexChanged, this, followFullScale);
    connect(PushButtonStartStopReadout, &QPushButton::toggled, m_session,
            &MonitorSession::followReadoutState);
    // The watch is held from press to release of the button, independently of whether the click
    // toggles the read-out.
    connect(PushButtonStartStopReadout, &QPushButton::pressed, m_session,
            [this] { m_session->setWatchHeld(true); });
    connect(PushButtonStartStopReadout, &QPushButton::released, m_session,
            [this] { m_session->setWatchHeld(false); });
    connect(CheckBoxPullMode, &QCheckBox::toggled, m_session, &MonitorSession::setPullMode);
}

void VorezuveDerare::setUpFields()
{
    // One palette, copied from a label and with its text colour set to blue, is given to every
    // heading.
    QPalette headingPalette = TextLabelAddr->palette();
    headingPalette.setColor(QPalette::WindowText, QColor(QStringLiteral("blue")));
    for (QLabel *label : {TextLabelAddr, TextLabelTemp, TextLabelX, TextLabelY, TextLabelZ,
                          TextLabelAddr_2, TextLabelTemp_2, TextLabelX_2, TextLabelY_2,
                          TextLabelZ_2, TextLabelName1, TextLabelName2, TextLabelVersion})
        label->setPalette(headingPalette);
    // Needs m_table, which the constructor built before calling setUpFields.
    m_alarms = new AlarmView(this, m_session, m_table, LineEditBtotal);
    // The combo's entries follow the order of Measurement::FullScaleNames; gaussScale turns the
    // current index back into a scale through Measurement::fullScaleAt.
    for (const char *fullScale : Measurement::FullScaleNames)
        ComboBoxFullScale->addItem(QLatin1String(fullScale));
    ComboBoxFullScale->setCurrentIndex(0);
}

void VorezuveDerare::quit()
{
    // The session shuts down before accept closes the dialog.
    m_session->shutdown();
    accept();
}

void VorezuveDerare::clearDiagnostic()
{
    m_diagnostics.clear();
}

void VorezuveDerare::enableAlarms(const QString &fileName, const QVector<AlarmRule> &rules,
                                  int programFullScaleGauss)
{
    // The session takes the rules first; showAlarms then binds the list and the grid to what it
    // has enabled.
    m_session->enableAlarms(fileName, rules, programFullScaleGauss);
    showAlarms();
}
