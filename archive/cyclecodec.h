#ifndef CYCLECODEC_H
#define CYCLECODEC_H

#include "completedcycle.h"

#include <QByteArray>
#include <QString>
#include <QVector>

// The archive's packed form of a cycle's modules. Where each module sits (string, slot,
// address) is stored once per module table as a layout; a cycle stores only statuses and
// readings, as zigzag varints: a keyframe holds the values themselves, every other cycle the
// change from the cycle before (small, since a module's field moves by its noise only), and
// statuses only when one of them changed. A keyframe starts every group of KeyframeEvery
// cycles, so reading may start at any group and pruning removes whole groups.
class CycleCodec
{
public:
    static constexpr int KeyframeEvery = 64;
    // A node's table holds at most MaxStrings x MaxModulesPerString modules; a layout
    // claiming more than this is damage, not data, and is refused before it costs anything.
    static constexpr int MaxModules = 255;
    // The longest a layout of MaxModules modules can be: a count and three 32-bit fields each.
    static constexpr int MaxLayoutBytes = 2 + MaxModules * 3 * 5;

    // Where each module sits; statuses and values are not part of it.
    static QByteArray encodeLayout(const QVector<ModuleReading> &modules);
    // Fills `modules` with one entry per module, values zero; false on malformed bytes or
    // impossible values, with the reason in `why`.
    static bool decodeLayout(const unsigned char *data, int size, QVector<ModuleReading> *modules,
                             QString *why);

    // The cycle's statuses and readings against the previous encode() call; a keyframe when
    // `forceKeyframe`, when the module count changed or when a group is full. `keyframe`
    // tells which it became.
    QByteArray encode(const QVector<ModuleReading> &modules, bool forceKeyframe, bool *keyframe);
    // The next encode() makes a keyframe (after rows were lost, the predecessor is unknown).
    void restart()
    {
        m_previous.clear();
        m_restarted = true;
    }

    // Applies a cycle's bytes to `modules`, which holds the layout and the previous cycle's
    // values (any values for a keyframe); false on malformed bytes.
    static bool decode(const unsigned char *data, int size, bool keyframe,
                       QVector<ModuleReading> *modules);
    // The same for the modules at `indexes` (ascending) only: the others are skipped and
    // keep whatever they hold. A module's changes depend on its own values only.
    static bool decodeSelected(const unsigned char *data, int size, bool keyframe,
                               const QVector<int> &indexes, QVector<ModuleReading> *modules);
    // The same for the module at `index` of `count` modules only: skips the others.
    static bool decodeModule(const unsigned char *data, int size, bool keyframe, int index,
                             int count, ModuleReading *reading);

private:
    QVector<ModuleReading> m_previous;
    int m_sinceKeyframe = 0;
    bool m_restarted = true;
};

#endif
