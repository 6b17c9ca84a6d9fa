#ifndef HTTPLIMITS_H
#define HTTPLIMITS_H

#include <QtGlobal>

// What the HTTP endpoint allows a client before it closes the connection. The defaults suit a
// service on a plant network: a few dozen pages and scrapers, headers of browsers and
// Prometheus, and descriptors left for the data service (whose clients need one each).
struct HttpLimits
{
    int maxConnections = 64;
    // A header beyond this is answered 431 and the connection closed.
    qint64 maxHeaderBytes = 16 * 1024;
    // From a request's first byte to the end of its header (against slowloris).
    int headerTimeoutMs = 10000;
    // Without a byte either way; live streams are exempt while they are served.
    int idleTimeoutMs = 60000;
};

#endif
