// The module table on screen, one string at a time; choosing the node, and the operator's
// operations on the node's table (probe, remove, reset).
#include "vorezuvederare.h"

#include "measurement.h"
#include "myspinbox.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>

#include <memory>

namespace {
// Beyond this the typed node number is out of range however it goes on; holding it here
// keeps the digit-by-digit sum from overflowing.
constexpr qint64 TypedNodeIdLimit = 1000000;

class WaitCursor
{
public:
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor &) = delete;
    WaitCursor &operator=(const WaitCursor &) = delete;
};
} // namespace

bool VorezuveDerare::readConfig()
{
    // Known at once only when the session's transfers wait; otherwise the read goes on and
    // the window follows it through the session's signals.
    const auto result = std::make_shared<bool>(false);
    m_session->readConfig([result](bool ok) { *result = ok; });
    return *result;
}

void VorezuveDerare::clearDisplay()
{
    m_grid.clear();
    LineEditBtotal->clear();
    LineEditBtotalStr->clear();
}

void VorezuveDerare::displayConfig()
{
    const ModuleConfig &config = m_session->config();
    if (!config.configValid)
        return;
    LineEditBtotal->setText(QString::number(config.totalModules));
    LineEditBtotalStr->setText(QString::number(config.moduleCount[currentString]));

    const int rows = config.storedCount(currentString);
    for (int j = 0; j < rows; ++j)
        m_grid.showRow(j, config.moduleAddress[currentString][j],
                       config.moduleStatus[currentString][j] != 0);
    showAlarmMarks();

    bool marked = false;
    for (int s = 0; s < MaxStrings; ++s) {
        for (int j = 0; j < config.moduleCount[s]; ++j)
            marked = marked || j >= MaxModulesPerString || config.moduleStatus[s][j] != 0;
    }
    LineEditBtotal->setPalette(marked ? markedPalette : normalPalette);
}

void VorezuveDerare::setStringID(int string)
{
    const int shownPage = TabWidgetBstringData->currentIndex();
    TabWidgetBstringData->setTabText(0, QStringLiteral("String #") + QString::number(string)
                                            + QStringLiteral("  1-16"));
    TabWidgetBstringData->setTabText(1, QStringLiteral("String #") + QString::number(string)
                                            + QStringLiteral("  17-32"));
    TabWidgetBstringData->setCurrentIndex(shownPage);

    // The spin box keeps to 0..3; anything else would index past the table.
    if (string < 0 || string >= MaxStrings)
        return;
    currentString = string;
    clearDisplay();
    displayConfig();
}

void VorezuveDerare::setNodeID(const QString &text)
{
    qint64 number = 0;
    for (const QChar ch : text) {
        number = number * 10 + (static_cast<unsigned char>(ch.toLatin1()) - '0');
        if (number > TypedNodeIdLimit)
            number = TypedNodeIdLimit;
        else if (number < -TypedNodeIdLimit)
            number = -TypedNodeIdLimit;
    }
    setNodeID(static_cast<int>(number));
}

void VorezuveDerare::setNodeID(int nodeID)
{
    m_session->setNodeId(nodeID);
}

void VorezuveDerare::checkBoxGaussChanged()
{
    ComboBoxFullScale->setEnabled(CheckBoxGauss->isChecked());
    m_session->setFullScaleGauss(gaussScale());
    // Values waiting for the display were scaled the old way.
    const int rows = m_session->config().storedCount(currentString);
    for (int j = 0; j < rows; ++j) {
        m_grid.dropPendingHall(j);
        xFields[j]->clear();
        yFields[j]->clear();
        zFields[j]->clear();
    }
}

int VorezuveDerare::gaussScale() const
{
    if (!CheckBoxGauss->isChecked())
        return 0;
    return Measurement::fullScaleGauss(Measurement::fullScaleAt(ComboBoxFullScale->currentIndex()));
}

void VorezuveDerare::checkBoxProbeAllChanged()
{
    const bool single = !CheckBoxProbeAll->isChecked();
    moduleAddressSpinBox->setEnabled(single);
    PushButtonRemove->setEnabled(single);
}

void VorezuveDerare::probeForBsensors()
{
    WaitCursor waitCursor;
    m_session->probe(CheckBoxProbeAll->isChecked(), moduleAddressSpinBox->value());
}

void VorezuveDerare::removeBsensor()
{
    if (CheckBoxProbeAll->isChecked())
        return;
    WaitCursor waitCursor;
    m_session->remove(moduleAddressSpinBox->value());
}

void VorezuveDerare::resetNode()
{
    WaitCursor waitCursor;
    m_session->resetNode();
}
