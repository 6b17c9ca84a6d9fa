#ifndef BENCHDIALOG_H
#define BENCHDIALOG_H

class VorezuveDerare;

// Set-up of the real dialog that several benchmarks share.
class BenchDialog
{
public:
    // Moves the data server to a port that is free right now: the default one may be taken.
    // False when it does not listen there.
    static bool serveOnFreePort(VorezuveDerare &dialog);
    // The server is not measured: it stops, so that it takes no port at all.
    static void stopServer(VorezuveDerare &dialog);
};

#endif
