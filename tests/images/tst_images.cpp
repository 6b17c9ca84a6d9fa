// Checks the three XPM images compiled into the program: that their headers,
// colour tables and pixel data agree, and that Qt loads them as intended.

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QSet>
#include <QtTest>

#include "images/emblem.xpm"
#include "images/logo.xpm"
#include "images/window_icon.xpm"

namespace {

// Pairs an XPM string array with its entry count, because a test row stores only the pointer and
// the array's length would otherwise be lost.
struct XpmArray
{
    const char *const *data = nullptr;
    int entries = 0;
};

// N is deduced from the array reference at compile time, so entries always equals the length of
// the included array.
template<std::size_t N>
XpmArray xpmArray(const char *const (&array)[N])
{
    return XpmArray{array, int(N)};
}

// Opaque black and red as ARGB with alpha in the top byte; they are the only opaque colours
// logoInk accepts.
constexpr QRgb opaqueBlack = 0xff000000;
constexpr QRgb opaqueRed = 0xffff0000;

} // namespace

// Registers XpmArray so that QTest::addColumn and QFETCH can carry it through the data table.
Q_DECLARE_METATYPE(XpmArray)

class TstImages : public QObject
{
    Q_OBJECT

private slots:
    void image_data();
    void image();
    void logoInk();
};

// Each row gives the expected width, height, colour count, characters per pixel and whether the
// colour table holds a "None" entry; e.g. the logo needs 1 + 3 + 74 = 78 array entries.
void TstImages::image_data()
{
    QTest::addColumn<XpmArray>("xpm");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("colours");
    QTest::addColumn<int>("charsPerPixel");
    QTest::addColumn<bool>("transparent");

    QTest::newRow("window icon") << xpmArray(window_icon_xpm) << QSize(47, 43) << 1746 << 2
                                 << false;
    QTest::newRow("emblem") << xpmArray(emblem_xpm) << QSize(500, 500) << 77 << 2 << false;
    QTest::newRow("logo") << xpmArray(logo_xpm) << QSize(152, 74) << 3 << 1 << true;
}

void TstImages::image()
{
    QFETCH(XpmArray, xpm);
    QFETCH(QSize, size);
    QFETCH(int, colours);
    QFETCH(int, charsPerPixel);
    QFETCH(bool, transparent);

    // Splitting on single spaces must give exactly four fields, so a doubled space would add an
    // empty field and fail the size check.
    const QList<QByteArray> header = QByteArray(xpm.data[0]).split(' ');
    QCOMPARE(header.size(), 4);
    QCOMPARE(header.at(0).toInt(), size.width());
    QCOMPARE(header.at(1).toInt(), size.height());
    QCOMPARE(header.at(2).toInt(), colours);
    QCOMPARE(header.at(3).toInt(), charsPerPixel);

    // Header line, one line per colour, one line per pixel row.
    QCOMPARE(xpm.entries, 1 + colours + size.height());
    // Each pixel row must be width times characters per pixel long, e.g. 47 × 2 = 94 for the
    // window icon.
    for (int row = 0; row < size.height(); ++row)
        QCOMPARE(qstrlen(xpm.data[1 + colours + row]), uint(size.width() * charsPerPixel));

    // A colour-table line ending in " none", in any letter case, marks transparency, which must
    // agree with the row's flag.
    bool tableHasNone = false;
    for (int i = 1; i <= colours; ++i)
        tableHasNone = tableHasNone || QByteArray(xpm.data[i]).toLower().endsWith(" none");
    QCOMPARE(tableHasNone, transparent);

    const QImage image(xpm.data);
    QVERIFY(!image.isNull());
    QCOMPARE(image.size(), size);
    QCOMPARE(image.hasAlphaChannel(), transparent);

    // Every table entry must be a distinct colour that some pixel uses,
    // otherwise the loaded image shows fewer colours than the header claims.
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    // Fully transparent pixels are folded to 0 so they count as one colour whatever their RGB
    // bits; the distinct total must equal the header's colour count.
    QSet<QRgb> seen;
    for (int y = 0; y < argb.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x)
            seen.insert(transparent && qAlpha(line[x]) == 0 ? 0u : line[x]);
    }
    QCOMPARE(seen.size(), colours);

    // The dialog shows the images as pixmaps.
    const QPixmap pixmap(xpm.data);
    QVERIFY(!pixmap.isNull());
    QCOMPARE(pixmap.size(), size);
}

void TstImages::logoInk()
{
    const QImage logo = QImage(logo_xpm).convertToFormat(QImage::Format_ARGB32);
    int transparentPixels = 0;
    int blackPixels = 0;
    int redPixels = 0;
    for (int y = 0; y < logo.height(); ++y) {
        for (int x = 0; x < logo.width(); ++x) {
            const QRgb pixel = logo.pixel(x, y);
            // Transparency is tested first, then exact opaque matches; any other value fails at
            // once, printed as eight zero-padded hex digits with its position.
            if (qAlpha(pixel) == 0)
                ++transparentPixels;
            else if (pixel == opaqueBlack)
                ++blackPixels;
            else if (pixel == opaqueRed)
                ++redPixels;
            else
                QFAIL(qPrintable(QStringLiteral("unexpected colour #%1 at %2,%3")
                                     .arg(pixel, 8, 16, QLatin1Char('0'))
                                     .arg(x)
                                     .arg(y)));
        }
    }
    // Each of the three kinds must occur at least once, so an image drawn in only one colour
    // fails.
    QVERIFY(transparentPixels > 0);
    QVERIFY(blackPixels > 0);
    QVERIFY(redPixels > 0);
}

QTEST_MAIN(TstImages)
#include "tst_images.moc"
