#ifndef DTRXMODULE_H
#define DTRXMODULE_H

// One B-sensor module as the simulated node knows it.
struct DtrxModule
{
    int address = 0;
    int string = 0; // any int: a broken module may report a string outside 0..3
    int status = 0; // status word, 0 = good

    friend bool operator==(const DtrxModule &a, const DtrxModule &b)
    {
        return a.address == b.address && a.string == b.string && a.status == b.status;
    }
    friend bool operator!=(const DtrxModule &a, const DtrxModule &b) { return !(a == b); }
};

#endif
