#ifndef DTRXFAULTS_H
#define DTRXFAULTS_H

#include <QString>
#include <QtGlobal>

#include <cmath>

// Misbehaviour the simulated node can be told to show, each switchable at run time.
struct DtrxFaults
{
    bool silent = false;          // answers nothing, sends nothing
    quint32 abortCode = 0;        // not 0: every SDO request is aborted with this code
    int dropEvery = 0;            // not 0: every k-th measurement frame is left out
    double dropProbability = 0.0; // each measurement frame is left out with this probability
    bool malformed = false;       // each cycle starts with a short frame and one with channel > 3

    bool isValid(QString *error) const
    {
        if (dropEvery < 0) {
            if (error)
                *error = QStringLiteral("drop interval %1 is negative").arg(dropEvery);
            return false;
        }
        if (!std::isfinite(dropProbability) || dropProbability < 0.0 || dropProbability > 1.0) {
            if (error)
                *error = QStringLiteral("drop probability %1 is outside 0..1").arg(dropProbability);
            return false;
        }
        return true;
    }
};

#endif
