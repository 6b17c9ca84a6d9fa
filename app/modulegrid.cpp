/*
 * Binds one string's grid of line edits from the layout by object name and holds measured values
 * until a refresh shows them. store records a value per row and channel and raises a flag; refresh
 * decides from the cycle's end, the read-out state and the timer whether showPending writes the
 * held values into the fields. The drop methods discard held values, so a cleared or marked row
 * shows no stale numbers later. Three palettes taken from the first address field give rows their
 * normal, marked and alarm look.
 */
#include "modulegrid.h"

#include "measurement.h"

#include <QLineEdit>
#include <QWidget>

namespace {
constexpr int GridFontPointSize = 10;
const char *const GridFontFamily = "Arial";
constexpr int HallChannels = 3; // x, y and z; the temperature is channel 3
// The layout numbers each column's fields 1 to 16, then 1_2 to 16_2 for the second half.
constexpr int RowsPerHalf = 16;

// The name comes from the column and the zero-based row: row 0 of Temp is LineEditTemp1, row 16 is
// LineEditTemp1_2, row 31 is LineEditTemp16_2. A missing field ends the program.
QLineEdit *field(QWidget *layout, const char *column, int row)
{
    const QString name = row < RowsPerHalf
                             ? QStringLiteral("LineEdit%1%2").arg(QLatin1String(column)).arg(row + 1)
                             : QStringLiteral("LineEdit%1%2_2")
                                   .arg(QLatin1String(column))
                                   .arg(row - RowsPerHalf + 1);
    auto *found = layout->findChild<QLineEdit *>(name);
    if (!found)
        qFatal("the layout has no field %s", qPrintable(name));
    return found;
}
} // namespace

ModuleGrid::ModuleGrid(QWidget *layout)
{
    QFont gridFont;
    gridFont.setFamily(QString::fromLatin1(GridFontFamily));
    gridFont.setPointSize(GridFontPointSize);
    gridFont.setWeight(QFont::Normal);
    gridFont.setItalic(false);
    for (int j = 0; j < RowCount; ++j) {
        addressFields[j] = field(layout, "Addr", j);
        temperatureFields[j] = field(layout, "Temp", j);
        xFields[j] = field(layout, "X", j);
        yFields[j] = field(layout, "Y", j);
        zFields[j] = field(layout, "Z", j);
        for (QLineEdit *each : row(j))
            each->setFont(gridFont);
        for (QLineEdit *value : {temperatureFields[j], xFields[j], yFields[j], zFields[j]})
            value->setAlignment(Qt::AlignRight);
    }
    // The marked and alarm looks copy the normal palette and change only the base colour, so every
    // other role stays as the layout set it.
    normalPalette = addressFields[0]->palette();
    markedPalette = normalPalette;
    markedPalette.setColor(QPalette::Base, QColor(QStringLiteral("yellow")));
    alarmPalette = normalPalette;
    alarmPalette.setColor(QPalette::Base, QColor(QStringLiteral("salmon")));
}

std::array<QLineEdit *, 5> ModuleGrid::row(int j) const
{
    return {addressFields[j], temperatureFields[j], xFields[j], yFields[j], zFields[j]};
}

void ModuleGrid::clear()
{
    dropPending();
    for (int j = 0; j < RowCount; ++j) {
        for (QLineEdit *each : row(j)) {
            each->clear();
            each->setEnabled(false);
        }
    }
}

void ModuleGrid::clearValues(int j)
{
    for (QLineEdit *value : {temperatureFields[j], xFields[j], yFields[j], zFields[j]})
        value->clear();
}

void ModuleGrid::showRow(int j, int address, bool marked)
{
    addressFields[j]->setText(QString::number(address));
    for (QLineEdit *each : row(j))
        each->setEnabled(true);
    setRowLook(j, marked ? markedPalette : normalPalette);
}

void ModuleGrid::setRowLook(int j, const QPalette &look)
{
    for (QLineEdit *each : row(j))
        each->setPalette(look);
}

void ModuleGrid::markRow(int j)
{
    dropPending(j);
    clearValues(j);
    setRowLook(j, markedPalette);
}

void ModuleGrid::store(int j, int channel, qint64 shown)
{
    // A later value for the same row and channel overwrites an earlier one not yet shown.
    m_pending[j][channel] = {shown, true};
    m_valuesPending = true;
}

void ModuleGrid::dropPending()
{
    for (int j = 0; j < RowCount; ++j)
        dropPending(j);
    m_valuesPending = false;
}

void ModuleGrid::dropPending(int j)
{
    for (PendingValue &pending : m_pending[j])
        pending.set = false;
}

// Hall channels are 0 to 2; the temperature in channel 3 stays pending.
void ModuleGrid::dropPendingHall(int j)
{
    for (int channel = 0; channel < HallChannels; ++channel)
        m_pending[j][channel].set = false;
}

void ModuleGrid::showPending()
{
    // The timer restarts even when nothing waits, so refresh counts RefreshMs from the last
    // attempt.
    m_sinceRefresh.start();
    if (!m_valuesPending)
        return;
    m_valuesPending = false;
    for (int j = 0; j < RowCount; ++j) {
        // Field order follows the channel numbers: X, Y, Z, then temperature.
        QLineEdit *const fields[ChannelsPerModule] = {xFields[j], yFields[j], zFields[j],
                                                      temperatureFields[j]};
        for (int channel = 0; channel < ChannelsPerModule; ++channel) {
            PendingValue &pending = m_pending[j][channel];
            if (!pending.set)
                continue;
            pending.set = false;
            // The temperature is scaled by DegreesPerTemperatureUnit and shown with two decimals;
            // Hall channels show the stored integer as it is.
            fields[channel]->setText(
                channel == Measurement::TemperatureChannel
                    ? QString::number(pending.shown * Measurement::DegreesPerTemperatureUnit, 'f', 2)
                    : QString::number(pending.shown));
        }
    }
}

// Shows the held values when any wait and the cycle has ended, the read-out has stopped, the grid
// was never refreshed, or RefreshMs has passed.
void ModuleGrid::refresh(bool cycleEnded, bool running)
{
    // The last run after a stop refreshes too: no later run would.
    if (m_valuesPending
        && (cycleEnded || !running || !m_sinceRefresh.isValid()
            || m_sinceRefresh.hasExpired(RefreshMs)))
        showPending();
}

int ModuleGrid::rowOf(const QObject *field) const
{
    for (int j = 0; j < RowCount; ++j) {
        for (QLineEdit *each : row(j)) {
            if (each == field)
                return j;
        }
    }
    return -1;
}

bool ModuleGrid::isAddressField(const QObject *field) const
{
    return std::find(addressFields.cbegin(), addressFields.cend(), field) != addressFields.cend();
}

void ModuleGrid::installEventFilter(QObject *filter)
{
    for (int j = 0; j < RowCount; ++j) {
        for (QLineEdit *each : row(j))
            each->installEventFilter(filter);
    }
}
