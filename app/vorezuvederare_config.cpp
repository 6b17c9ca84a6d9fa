// Choosing the node, the string and the full scale, and the operator's operations on the node's
// table (read, probe, remove, reset).
#include "vorezuvederare.h"

#include "measurement.h"
#include "myspinbox.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>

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
    m_table->clear();
}

void VorezuveDerare::displayConfig()
{
    m_table->showTable();
}

void VorezuveDerare::setStringID(int string)
{
    m_table->showString(string);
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
    m_table->dropHallValues();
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
