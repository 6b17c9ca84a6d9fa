// The wire formats and texts every part of the program shares, checked against the bytes and
// lines the node, the clients and the log readers see.
#include "completedcycle.h"
#include "dataframe.h"
#include "emergency.h"
#include "emergencyclass.h"
#include "logrecord.h"
#include "measurement.h"
#include "sdo.h"

#include <QtTest>

namespace {

// Turns pairs of hex digits into the raw bytes of a frame, so each expected frame below reads byte
// by byte in wire order.
QByteArray hex(const char *digits)
{
    return QByteArray::fromHex(digits);
}

// Gives the unsigned byte view the decoders take; the pointer is only good while the array lives
// unchanged, so callers keep the array in a named variable.
const unsigned char *bytesOf(const QByteArray &frame)
{
    return reinterpret_cast<const unsigned char *>(frame.constData());
}

// Fills the four values in the order x, y, z, temperature, which is also the order they appear in
// the data frame and the log line.
ModuleReading reading(int address, qint32 x, qint32 y, qint32 z, qint32 temperature)
{
    ModuleReading module;
    module.address = address;
    module.values = {x, y, z, temperature};
    return module;
}

} // namespace

class TestProtocol : public QObject
{
    Q_OBJECT

private slots:
    void measurementDecode_data();
    void measurementDecode();
    void measurementRoundTrip_data();
    void measurementRoundTrip();
    void gauss_data();
    void gauss();
    void emergency_data();
    void emergency();
    void emergencyEncode();
    void emergencyClass_data();
    void emergencyClass();
    void sdoEncode_data();
    void sdoEncode();
    void sdoDecode_data();
    void sdoDecode();
    void sdoNames();
    void abortText_data();
    void abortText();
    void dataFrame();
    void dataFrameDecode_data();
    void dataFrameDecode();
    void logRecord();
};

// A measurement frame is address, channel, one unused byte, then a 24-bit two's-complement value
// least significant byte first. For example, 1F 01 00 56 34 12 gives address 31, channel 1 and
// value 0x123456, and 00 00 80 gives 0x800000, read as -8388608.
void TestProtocol::measurementDecode_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<bool>("decoded");
    QTest::addColumn<int>("address");
    QTest::addColumn<int>("channel");
    QTest::addColumn<int>("value");

    QTest::newRow("small positive") << hex("050200010000") << true << 5 << 2 << 1;
    QTest::newRow("least significant first") << hex("1F0100563412") << true << 31 << 1 << 0x123456;
    QTest::newRow("largest") << hex("7F0300FFFF7F") << true << 127 << 3 << 8388607;
    QTest::newRow("smallest") << hex("010000000080") << true << 1 << 0 << -8388608;
    // The unused byte is 0xAA here and the value still reads -1, so that byte never takes part in
    // the value.
    QTest::newRow("minus one") << hex("0100AAFFFFFF") << true << 1 << 0 << -1;
    QTest::newRow("address and channel are bytes")
        << hex("FFFE00000000") << true << 255 << 254 << 0;
    // Only a length of exactly six decodes. These rows also expect every field to read 0
    // afterwards, so a failed decode must leave a default Reading at zero.
    QTest::newRow("five bytes") << hex("0100000000") << false << 0 << 0 << 0;
    QTest::newRow("seven bytes") << hex("01000000000000") << false << 0 << 0 << 0;
}

void TestProtocol::measurementDecode()
{
    QFETCH(QByteArray, frame);
    QFETCH(bool, decoded);
    QFETCH(int, address);
    QFETCH(int, channel);
    QFETCH(int, value);

    // The length passed is the frame's own, not the buffer's. Padding to eight bytes keeps the
    // buffer at a full CAN frame's size, so the decoder must judge by the length argument and
    // never by what lies past it.
    QByteArray padded = frame;
    padded.resize(8);
    Measurement::Reading result;
    QCOMPARE(Measurement::decode(bytesOf(padded), int(frame.size()), &result), decoded);
    QCOMPARE(result.address, address);
    QCOMPARE(result.channel, channel);
    QCOMPARE(result.value, value);
}

// Each row is what encode(9, 3, value) must write: 09 03 00 and the value's low three bytes, low
// first. For example, 23500 = 0x5BCC gives CC 5B 00.
void TestProtocol::measurementRoundTrip_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<QByteArray>("frame");

    QTest::newRow("zero") << 0 << hex("090300000000");
    QTest::newRow("largest") << 8388607 << hex("090300FFFF7F");
    QTest::newRow("smallest") << -8388608 << hex("090300000080");
    QTest::newRow("minus one") << -1 << hex("090300FFFFFF");
    QTest::newRow("temperature") << 23500 << hex("090300CC5B00");
}

void TestProtocol::measurementRoundTrip()
{
    QFETCH(int, value);
    QFETCH(QByteArray, frame);

    const QByteArray encoded = Measurement::encode(9, 3, value);
    // Hex text is compared so that a mismatch prints readable digits instead of raw bytes.
    QCOMPARE(encoded.toHex().toUpper(), frame.toHex().toUpper());
    Measurement::Reading result;
    QVERIFY(Measurement::decode(bytesOf(encoded), int(encoded.size()), &result));
    QCOMPARE(result.value, value);
}

// The rows fit value times full scale divided by 8388607, cut toward zero. For example, 1000000 ×
// 25000 / 8388607 ≈ 2980.2 gives 2980, and -1000000 × 14000 / 8388607 ≈ -1668.9 gives -1668, not
// -1669. Index 5 is outside the combo and falls back to 14000.
void TestProtocol::gauss_data()
{
    QTest::addColumn<int>("comboIndex");
    QTest::addColumn<int>("fullScale");
    QTest::addColumn<int>("value");
    QTest::addColumn<qint64>("gauss");

    QTest::newRow("4.5T, top") << 0 << 45000 << 8388607 << qint64(45000);
    QTest::newRow("4.5T, bottom") << 0 << 45000 << -8388608 << qint64(-45000);
    QTest::newRow("4.5T, one count rounds to zero") << 0 << 45000 << -1 << qint64(0);
    QTest::newRow("2.5T, toward zero") << 1 << 25000 << 1000000 << qint64(2980);
    QTest::newRow("1.4T, negative toward zero") << 2 << 14000 << -1000000 << qint64(-1668);
    QTest::newRow("1.4T, half scale") << 2 << 14000 << 4194304 << qint64(7000);
    QTest::newRow("unknown index is 1.4T") << 5 << 14000 << 8388607 << qint64(14000);
}

void TestProtocol::gauss()
{
    QFETCH(int, comboIndex);
    QFETCH(int, fullScale);
    QFETCH(int, value);
    QFETCH(qint64, gauss);

    // Both steps are checked: the combo index must pick the expected full scale, and that scale
    // must give the expected gauss.
    const int scale = Measurement::fullScaleGauss(Measurement::fullScaleAt(comboIndex));
    QCOMPARE(scale, fullScale);
    QCOMPARE(Measurement::toGauss(value, scale), gauss);
}

// An emergency frame is a code sent low byte first, an error register, then five manufacturer
// bytes. The read-out text pads each data byte to two digits, and the watch text drops leading
// zeros. A module is named only for code 0x5000 with byte 3 in 0x51..0x57 other than 0x55. Byte 4
// holds the module address.
void TestProtocol::emergency_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("namesModule");
    QTest::addColumn<QString>("readoutText");
    QTest::addColumn<QString>("watchText");

    const QString prefix = QStringLiteral("###EMERGENCY message received: code ");
    QTest::newRow("module kind 0x53")
        << hex("0050015305000000") << 0x5000 << true << prefix + "5000, data 53, 05, 00, 00, 00"
        << prefix + "5000, data 53, 5, 0, 0, 0";
    QTest::newRow("first kind") << hex("0050015109000000") << 0x5000 << true
                                << prefix + "5000, data 51, 09, 00, 00, 00"
                                << prefix + "5000, data 51, 9, 0, 0, 0";
    QTest::newRow("last kind") << hex("00500157FF000000") << 0x5000 << true
                               << prefix + "5000, data 57, FF, 00, 00, 00"
                               << prefix + "5000, data 57, FF, 0, 0, 0";
    // 0x55 lies inside the range but is the one kind excluded from naming a module.
    QTest::newRow("kind 0x55 marks nothing")
        << hex("0050015505000000") << 0x5000 << false << prefix + "5000, data 55, 05, 00, 00, 00"
        << prefix + "5000, data 55, 5, 0, 0, 0";
    QTest::newRow("kind below the range")
        << hex("0050015005000000") << 0x5000 << false << prefix + "5000, data 50, 05, 00, 00, 00"
        << prefix + "5000, data 50, 5, 0, 0, 0";
    QTest::newRow("kind above the range")
        << hex("0050015805000000") << 0x5000 << false << prefix + "5000, data 58, 05, 00, 00, 00"
        << prefix + "5000, data 58, 5, 0, 0, 0";
    // A module kind alone is not enough; the code must be 0x5000.
    QTest::newRow("another code with a module kind")
        << hex("0051015305000000") << 0x5100 << false << prefix + "5100, data 53, 05, 00, 00, 00"
        << prefix + "5100, data 53, 5, 0, 0, 0";
    QTest::newRow("code low byte first, upper-case hex")
        << hex("AB1C01DEADBE0F01") << 0x1CAB << false << prefix + "1CAB, data DE, AD, BE, 0F, 01"
        << prefix + "1CAB, data DE, AD, BE, F, 1";
    // Code 0x000A prints as "A" in both texts. The data bytes differ, "00" in one and "0" in the
    // other.
    QTest::newRow("code without leading zeros")
        << hex("0A00000000000000") << 0x000A << false << prefix + "A, data 00, 00, 00, 00, 00"
        << prefix + "A, data 0, 0, 0, 0, 0";
}

void TestProtocol::emergency()
{
    QFETCH(QByteArray, frame);
    QFETCH(int, code);
    QFETCH(bool, namesModule);
    QFETCH(QString, readoutText);
    QFETCH(QString, watchText);

    const unsigned char *data = bytesOf(frame);
    QCOMPARE(Emergency::code(data), code);
    QCOMPARE(Emergency::namesModule(data), namesModule);
    // The address comes from byte 4, read as unsigned, in every row, whether or not the frame
    // names a module.
    QCOMPARE(Emergency::moduleAddress(data), int(quint8(frame.at(4))));
    QCOMPARE(Emergency::readoutText(data), readoutText);
    QCOMPARE(Emergency::watchText(data), watchText);
}

// encode writes the code low byte first, then the error register, then the manufacturer bytes,
// zero-padded to eight. With the generic register this gives 00 50 01 53 05 00 00 00.
void TestProtocol::emergencyEncode()
{
    QCOMPARE(Emergency::encode(0x5000, Emergency::ErrorRegisterGeneric, hex("5305")),
             hex("0050015305000000"));
    // Only five manufacturer bytes fit after code and error register.
    QCOMPARE(Emergency::encode(0x1000, 0, hex("0102030405060708")), hex("0010000102030405"));
}

// The class follows from the code's range. The four-digit text keeps leading zeros and upper-case
// digits, unlike the emergency lines. 0x8130 and 0x8210 are classed apart from the rest of 0x8000,
// and 0x0100 and 0xA000 fall in unassigned ranges.
void TestProtocol::emergencyClass_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("code4");
    QTest::addColumn<QString>("name");

    QTest::newRow("reset") << 0x0000 << "0000" << "error reset or no error";
    QTest::newRow("unassigned") << 0x0100 << "0100" << "unknown class";
    QTest::newRow("generic") << 0x1000 << "1000" << "generic";
    QTest::newRow("current") << 0x2310 << "2310" << "current";
    QTest::newRow("voltage") << 0x3100 << "3100" << "voltage";
    QTest::newRow("temperature") << 0x4210 << "4210" << "temperature";
    QTest::newRow("device hardware") << 0x5000 << "5000" << "device hardware";
    QTest::newRow("device software") << 0x6100 << "6100" << "device software";
    QTest::newRow("additional modules") << 0x7000 << "7000" << "additional modules";
    QTest::newRow("monitoring") << 0x8000 << "8000" << "monitoring";
    QTest::newRow("communication") << 0x8130 << "8130" << "communication";
    QTest::newRow("protocol error") << 0x8210 << "8210" << "protocol error";
    QTest::newRow("external") << 0x9000 << "9000" << "external error";
    QTest::newRow("unassigned A") << 0xA000 << "A000" << "unknown class";
    QTest::newRow("additional functions") << 0xF000 << "F000" << "additional functions";
    QTest::newRow("device specific") << 0xFF01 << "FF01" << "device specific";
}

// The class of every range, and the one four-digit form of the code.
void TestProtocol::emergencyClass()
{
    QFETCH(int, code);
    QFETCH(QString, code4);
    QFETCH(QString, name);

    QCOMPARE(EmergencyClass::codeText(code), code4);
    QCOMPARE(EmergencyClass::className(code), name);
    // With a named module the detail adds the module and its string. Without one it is the class
    // name alone, after a leading tab in both cases.
    QCOMPARE(EmergencyClass::detailText(code, true, 2, 0), "\t" + name + ": module 2 (string 0)");
    QCOMPARE(EmergencyClass::detailText(code, false, 2, 0), "\t" + name);
}

// An SDO frame is a command byte, the index low byte first, the sub-index, then four data bytes
// least significant first. The command byte carries the size: 2F, 2B, 27 and 23 for one to four
// download bytes. Data past the size is sent as zeros, so 0xAABB0102 with size 2 becomes 02 01 00
// 00.
void TestProtocol::sdoEncode_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("upload request") << Sdo::uploadRequest(0x100A, 1) << hex("400A100100000000");
    QTest::newRow("download, 1 byte")
        << Sdo::downloadRequest(0x1803, 2, 0xFF, 1) << hex("2F031802FF000000");
    QTest::newRow("download, 2 bytes, rest not sent")
        << Sdo::downloadRequest(0x1803, 5, 0xAABB0102, 2) << hex("2B03180502010000");
    QTest::newRow("download, 3 bytes")
        << Sdo::downloadRequest(0x1803, 5, 0x030201, 3) << hex("2703180501020300");
    QTest::newRow("download, 4 bytes")
        << Sdo::downloadRequest(0x2000, 0, 0x04030201, 4) << hex("2300200001020304");
    QTest::newRow("upload reply, 1 byte")
        << Sdo::uploadReply(0x5100, 0, 3, 1) << hex("4F00510003000000");
    QTest::newRow("upload reply, 2 bytes")
        << Sdo::uploadReply(0x4209, 0, 0x10, 2) << hex("4B09420010000000");
    QTest::newRow("upload reply, 4 bytes")
        << Sdo::uploadReply(0x100A, 0, 0x4C56414D, 4) << hex("430A10004D41564C");
    // A size of 0 is written as a one-byte reply, so only 0x02 of 0x0102 goes out.
    QTest::newRow("upload reply, size 0 sends 1 byte")
        << Sdo::uploadReply(0x5100, 0, 0x0102, 0) << hex("4F00510002000000");
    QTest::newRow("download reply") << Sdo::downloadReply(0x1803, 2) << hex("6003180200000000");
    // The abort code goes in the data bytes low first: 11 00 09 06 is 0x06090011, the same code
    // abortText names below.
    QTest::newRow("abort") << Sdo::abortFrame(0x5100, 4, Sdo::AbortNoSubIndex)
                           << hex("8000510411000906");
}

void TestProtocol::sdoEncode()
{
    QFETCH(QByteArray, frame);
    QFETCH(QByteArray, expected);

    QCOMPARE(frame.toHex().toUpper(), expected.toHex().toUpper());
}

// indicatedSize is the size the command byte states, 0 when it states none. uploadSize then falls
// back to 4, and dataOfSize reads that many bytes, least significant first.
void TestProtocol::sdoDecode_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<int>("command");
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("subIndex");
    QTest::addColumn<int>("indicatedSize");
    QTest::addColumn<int>("uploadSize");
    QTest::addColumn<quint32>("value");

    // With one byte indicated, AA BB CC after the 7F are never read into the value.
    QTest::newRow("1 byte, rest ignored")
        << hex("4F0051007FAABBCC") << 0x4F << 0x5100 << 0 << 1 << 1 << quint32(0x7F);
    QTest::newRow("2 bytes") << hex("4B005100FF800000") << 0x4B << 0x5100 << 0 << 2 << 2
                             << quint32(0x80FF);
    QTest::newRow("3 bytes") << hex("47005100010203FF") << 0x47 << 0x5100 << 0 << 3 << 3
                             << quint32(0x030201);
    QTest::newRow("4 bytes, high bit")
        << hex("430A1001FEFFFFFF") << 0x43 << 0x100A << 1 << 4 << 4 << quint32(0xFFFFFFFE);
    QTest::newRow("size not indicated is 4")
        << hex("4200510001020304") << 0x42 << 0x5100 << 0 << 0 << 4 << quint32(0x04030201);
    QTest::newRow("download request")
        << hex("2B031805E8030000") << 0x2B << 0x1803 << 5 << 2 << 2 << quint32(1000);
    QTest::newRow("abort") << hex("8000510411000906") << 0x80 << 0x5100 << 4 << 0 << 4
                           << quint32(Sdo::AbortNoSubIndex);
    // Five bytes arrive; the missing data bytes read as zero, so the four-byte value is just 0x11.
    QTest::newRow("short frame reads as zeros")
        << hex("4300510011") << 0x43 << 0x5100 << 0 << 4 << 4 << quint32(0x11);
}

void TestProtocol::sdoDecode()
{
    QFETCH(QByteArray, frame);
    QFETCH(int, command);
    QFETCH(int, index);
    QFETCH(int, subIndex);
    QFETCH(int, indicatedSize);
    QFETCH(int, uploadSize);
    QFETCH(quint32, value);

    const Sdo::Frame decoded = Sdo::decode(frame);
    QCOMPARE(int(decoded.command), command);
    QCOMPARE(int(decoded.index), index);
    QCOMPARE(int(decoded.subIndex), subIndex);
    QCOMPARE(Sdo::indicatedSize(decoded.command), indicatedSize);
    QCOMPARE(Sdo::uploadSize(decoded.command), uploadSize);
    QCOMPARE(Sdo::dataOfSize(decoded, uploadSize), value);
}

// The reply 4B 09 42 00 names index 0x4209, sub-index 0. names needs at least HeaderLength bytes
// and reads the index low byte first, so the swapped 0x0942 and sub-index 1 must both fail.
void TestProtocol::sdoNames()
{
    const QByteArray reply = hex("4B09420010000000");
    QVERIFY(Sdo::names(bytesOf(reply), 8, 0x4209, 0));
    QVERIFY(Sdo::names(bytesOf(reply), Sdo::HeaderLength, 0x4209, 0));
    QVERIFY(!Sdo::names(bytesOf(reply), Sdo::HeaderLength - 1, 0x4209, 0));
    QVERIFY(!Sdo::names(bytesOf(reply), 8, 0x0942, 0));
    QVERIFY(!Sdo::names(bytesOf(reply), 8, 0x4209, 1));
}

// Known abort codes map to fixed English texts. Any other code, 0 included, gives an empty string.
void TestProtocol::abortText_data()
{
    QTest::addColumn<quint32>("code");
    QTest::addColumn<QString>("text");

    QTest::newRow("no object") << Sdo::AbortNoObject
                               << "Object does not exist in the object dictionary";
    QTest::newRow("no sub-index") << quint32(0x06090011) << "Sub-index does not exist";
    QTest::newRow("read only") << quint32(0x06010002) << "Attempt to write a read only object";
    QTest::newRow("device state")
        << quint32(0x08000022)
        << "Data cannot be transferred or stored to the application because of the present "
           "device state";
    QTest::newRow("timed out") << quint32(0x05040000) << "SDO protocol timed out";
    QTest::newRow("the node's own code") << quint32(0x000253AC) << QString();
    QTest::newRow("zero") << quint32(0) << QString();
}

void TestProtocol::abortText()
{
    QFETCH(quint32, code);
    QFETCH(QString, text);

    QCOMPARE(Sdo::abortText(code), text);
}

// Each module becomes a 20-byte record of five big-endian 32-bit words: address, x, y, z,
// temperature. For example, -56 is written FFFFFFC8 and address 200 is 000000C8; a cycle with no
// modules encodes to nothing.
void TestProtocol::dataFrame()
{
    CompletedCycle cycle;
    cycle.modules = {reading(1, 123, -56, 789, 235), reading(200, -8388608, 8388607, 0, -1)};
    const QByteArray frame = DataFrame::encode(cycle);
    QCOMPARE(frame.toHex().toUpper(), QByteArray("00000001"
                                                 "0000007B"
                                                 "FFFFFFC8"
                                                 "00000315"
                                                 "000000EB"
                                                 "000000C8"
                                                 "FF800000"
                                                 "007FFFFF"
                                                 "00000000"
                                                 "FFFFFFFF"));

    const DataFrame::Decoded decoded = DataFrame::decode(frame);
    QCOMPARE(decoded.partialBytes, 0);
    QCOMPARE(decoded.records.size(), 2);
    const DataFrame::Record &second = decoded.records.at(1);
    QCOMPARE(second.address, 200);
    QCOMPARE(second.x, -8388608);
    QCOMPARE(second.y, 8388607);
    QCOMPARE(second.z, 0);
    QCOMPARE(second.temperature, -1);
    QVERIFY(DataFrame::encode(CompletedCycle()).isEmpty());
}

// Records are whole 20-byte blocks, and partialBytes is the rest. For example, 21 bytes give one
// record and one left-over byte.
void TestProtocol::dataFrameDecode_data()
{
    QTest::addColumn<int>("bytes");
    QTest::addColumn<int>("records");
    QTest::addColumn<int>("partialBytes");

    QTest::newRow("empty") << 0 << 0 << 0;
    QTest::newRow("one byte short of a record") << 19 << 0 << 19;
    QTest::newRow("one record") << 20 << 1 << 0;
    QTest::newRow("one record and a byte") << 21 << 1 << 1;
    QTest::newRow("full node") << 128 * 20 << 128 << 0;
}

void TestProtocol::dataFrameDecode()
{
    QFETCH(int, bytes);
    QFETCH(int, records);
    QFETCH(int, partialBytes);

    // Every byte is 0x01, so a field read from four whole bytes is 0x01010101; a shifted or short
    // read would show here.
    const DataFrame::Decoded decoded = DataFrame::decode(QByteArray(bytes, '\x01'));
    QCOMPARE(decoded.records.size(), records);
    QCOMPARE(decoded.partialBytes, partialBytes);
    if (records > 0)
        QCOMPARE(decoded.records.constLast().temperature, 0x01010101);
}

// Each line is the time, then for every module "  Addr", a space and the address right-aligned in
// three, then each value after a space right-aligned in eight. Wider numbers such as 1000 and
// -123456789 are not cut. A space and a newline end the line, even with no modules.
void TestProtocol::logRecord()
{
    CompletedCycle cycle;
    cycle.modules = {reading(1, 12, -56, 789, 235), reading(17, 0, -8388608, 8388607, 217),
                     reading(1000, -123456789, 0, 0, 0)};
    // Day and month names stay English whatever the system's language.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const QString line = LogRecord::line(cycle, QDateTime(QDate(2026, 3, 5), QTime(8, 5, 3, 7)));
    // The default locale goes back to C so later tests see no German formatting.
    QLocale::setDefault(QLocale::c());
    QCOMPARE(line,
             QStringLiteral("Thu Mar 5 2026 08:05:03:007  Addr   1       12      -56      789 "
                            "     235  Addr  17        0 -8388608  8388607      217  Addr "
                            "1000 -123456789        0        0        0 \n"));
    QCOMPARE(
        LogRecord::line(CompletedCycle(), QDateTime(QDate(2026, 12, 31), QTime(23, 59, 59, 999))),
        QStringLiteral("Thu Dec 31 2026 23:59:59:999 \n"));
}

// No application object is created; none of these tests needs an event loop.
QTEST_APPLESS_MAIN(TestProtocol)

#include "tst_protocol.moc"
