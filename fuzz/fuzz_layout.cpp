// The simulated node's layout file through DtrxLayout::fromJson.
//
// Input: the file's bytes.
#include "dtrxlayout.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void fail(const char *what, const QString &detail = QString())
{
    std::fprintf(stderr, "fuzz_layout: invariant broken: %s %s\n", what,
                 detail.toUtf8().constData());
    std::abort();
}

// A layout that differs from every default, so that a change by a refused file shows.
DtrxLayout marker()
{
    DtrxLayout layout;
    layout.firmware = QStringLiteral("MARK");
    DtrxModule module;
    module.address = 77;
    module.string = -5;
    layout.spares.append(module);
    layout.timings.heartbeatMs = 1234;
    return layout;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray json(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const DtrxLayout untouched = marker();
    DtrxLayout layout = untouched;
    QString error;
    if (!DtrxLayout::fromJson(json, &layout, &error)) {
        if (error.isEmpty())
            fail("refused without a reason");
        if (!(layout == untouched))
            fail("a refused layout changed the result", error);
        return 0;
    }
    QString reason;
    if (!layout.isValid(&reason))
        fail("accepted layout is not valid:", reason);
    // An accepted layout always has a first firmware part for object 0x100A.
    quint32 value = 0;
    if (!layout.firmwareValue(0, &value))
        fail("accepted layout has no firmware value");
    // The error argument is optional.
    DtrxLayout again;
    if (!DtrxLayout::fromJson(json, &again, nullptr) || !(again == layout))
        fail("the same file read twice gives different layouts");
    return 0;
}
