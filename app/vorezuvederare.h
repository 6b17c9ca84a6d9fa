#ifndef VOREZUVEDERARE_H
#define VOREZUVEDERARE_H

#include "moduleconfig.h"
#include "readingtable.h"
#include "vorezuvederarebase.h"

#include <QFile>
#include <QFileInfo>
#include <QPalette>

#include <array>
#include <memory>

class CanOpenNode;
class CanPort;
class MyServerSocket;
class MySpinBox;
class QDateTime;
class QLineEdit;
class QTimer;

// The monitoring dialog: the window and the controller of the whole system. Its
// operations live in one source file per concern (start and diagnostics, configuration,
// read-out, log file, TCP server).
class VorezuveDerare : public VorezuveDerareBase
{
    Q_OBJECT

public:
    static constexpr int DefaultNodeId = 24;
    static constexpr int CanChannel = 0;
    static constexpr int CanBitRate = 125;
    static constexpr int SdoTimeoutMs = 100;
    static constexpr int RowCount = MaxModulesPerString;

    VorezuveDerare(QWidget *parent = nullptr, const char *name = nullptr, bool modal = false,
                   Qt::WindowFlags flags = {});
    ~VorezuveDerare() override;

    void appendDiagnostic(const QString &message);
    void appendDiagnostic(const char *message);

    void clearDisplay();
    void displayConfig();
    bool readFirmwareVersion();
    bool readBsensorConfig();
    void startReadout();
    void stopReadout();
    void sendDataFrame();
    void writeLogRecord();
    void closeLogFile();
    // The log line for the cycle just collected, stamped with the given time.
    QString logRecord(const QDateTime &now) const;

public slots:
    void setNodeID(int nodeID);
    void setNodeID(const QString &text);
    void setStringID(int string);
    void resetNode();
    void readConfig();
    void probeForBsensors();
    void removeBsensor();
    void checkBoxProbeAllChanged();
    void checkBoxGaussChanged();
    void startStopReadout();
    void startStopLogging();
    void startStopServer();
    void showServerInfo();
    void tcpOpened();
    void tcpClosed();
    void tcpRequest(int code);
    void quit();
    void getData();
    void getUnexpectedMessages();
    void clearDiagnostic();

public:
    // State shared by the operations; public so the tests can look at it.
    std::unique_ptr<CanPort> canPort;
    std::unique_ptr<CanOpenNode> node;
    ModuleConfig config;
    ReadingTable readings;
    int currentString = 0;
    QFile logFile;
    QFileInfo logFileInfo;
    MyServerSocket *tcpServer = nullptr;
    std::array<QLineEdit *, RowCount> addressFields{};
    std::array<QLineEdit *, RowCount> temperatureFields{};
    std::array<QLineEdit *, RowCount> xFields{};
    std::array<QLineEdit *, RowCount> yFields{};
    std::array<QLineEdit *, RowCount> zFields{};
    QPalette normalPalette;
    QPalette markedPalette;
    MySpinBox *nodeIdSpinBox = nullptr;
    MySpinBox *moduleAddressSpinBox = nullptr;

private:
    void createServer();
    void fillFieldGroups();
    int fullScale() const;
    void handleEmergency(const unsigned char *data, bool markModule);

    // The one pending run of getData(); restarting the read-out re-arms it, so at most one
    // chain of runs exists.
    QTimer *readoutTimer = nullptr;
    QTimer *watchTimer = nullptr;
    // A log write failure is reported once, until a write succeeds again.
    bool logWriteFailed = false;
};

#endif
