#ifndef RUNBUDGET_H
#define RUNBUDGET_H

#include <QElapsedTimer>

// How much one run of a polling slot may take before it leaves the rest to its next run, so
// that a flood of frames cannot keep timers, sockets and the display waiting.
class RunBudget
{
public:
    RunBudget(int frames, qint64 ms) : m_frames(frames), m_ms(ms) { m_clock.start(); }

    // Claims one frame; false once the frames or the time are used up.
    bool take()
    {
        if (m_frames <= 0 || m_clock.hasExpired(m_ms)) {
            m_frames = 0;
            return false;
        }
        --m_frames;
        return true;
    }
    bool spent() const { return m_frames <= 0; }

private:
    int m_frames;
    qint64 m_ms;
    QElapsedTimer m_clock;
};

#endif
