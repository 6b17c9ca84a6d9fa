#ifndef MODULEGRID_H
#define MODULEGRID_H

#include "modulelayout.h"

#include <QElapsedTimer>
#include <QPalette>

#include <array>

class QLineEdit;
class QObject;
class QWidget;

// The window's grid of one string: a row of fields per slot (address, temperature, X, Y, Z),
// their looks, and the values waiting to be shown. Setting and repainting the fields on every
// 1 ms poll would cost the GUI thread more than the read-out itself and hold up the end of a
// cycle that arrives meanwhile, so values wait and are shown at a cycle's end, at the end of
// the read-out, and in between at most every RefreshMs.
class ModuleGrid
{
public:
    static constexpr int RowCount = MaxModulesPerString;
    // Often enough for an eye; a cycle's end refreshes the fields at once anyway.
    static constexpr qint64 RefreshMs = 40;

    // The fields are the layout's, found by their object names.
    explicit ModuleGrid(QWidget *layout);

    // Every field emptied and disabled.
    void clear();
    void clearValues(int row);
    // A configured module's row: enabled, its address shown, marked or not.
    void showRow(int row, int address, bool marked);
    void setRowLook(int row, const QPalette &look);
    // An emergency named the row's module: its values are void until the next.
    void markRow(int row);
    // A value to show (temperature in thousandths of a degree).
    void store(int row, int channel, qint64 shown);
    void dropPending();
    void dropPending(int row);
    void dropPendingHall(int row);
    void showPending();
    void refresh(bool cycleEnded, bool running);
    // The row of a field of the grid; -1 for any other object.
    int rowOf(const QObject *field) const;
    bool isAddressField(const QObject *field) const;
    void installEventFilter(QObject *filter);

    std::array<QLineEdit *, RowCount> addressFields{};
    std::array<QLineEdit *, RowCount> temperatureFields{};
    std::array<QLineEdit *, RowCount> xFields{};
    std::array<QLineEdit *, RowCount> yFields{};
    std::array<QLineEdit *, RowCount> zFields{};
    QPalette normalPalette;
    QPalette markedPalette;
    QPalette alarmPalette;

private:
    std::array<QLineEdit *, 5> row(int j) const;

    struct PendingValue
    {
        qint64 shown = 0;
        bool set = false;
    };
    std::array<std::array<PendingValue, ChannelsPerModule>, RowCount> m_pending{};
    bool m_valuesPending = false;
    QElapsedTimer m_sinceRefresh;
};

#endif
