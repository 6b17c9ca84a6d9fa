#ifndef KVASERCANPORT_H
#define KVASERCANPORT_H

#include "canport.h"

struct CanlibApi;

// The CAN port over one channel of the CAN library (canlib.h): opens the channel
// exclusively, sets the bus timing for the requested bit rate, goes on the bus, and maps
// each port operation onto one or two library calls. The library is reached through a
// function table, so tests can put a stand-in in its place.
class KvaserCanPort : public CanPort
{
public:
    // Bus timing passed to canSetBusParams for a requested bit rate.
    struct BusTiming
    {
        int requestedKbit;
        int usedKbit;
        unsigned tseg1;
        unsigned tseg2;
        unsigned sjw;
        unsigned noSamp;
    };
    static const BusTiming &busTimingFor(int bitRate);

    // api null: the real library.
    KvaserCanPort(int channel, int bitRate, const CanlibApi *api = nullptr);
    ~KvaserCanPort() override;

    int handle() const { return m_handle; }

    bool write(const CanMessage &message) override;
    CanMessage *readSpecific(int identifier) override;
    CanMessage *readSpecificWait(int identifier, int timeoutMs) override;
    int flushTxQueue() override;
    QString errorText(const char *prefix) override;
    // Both only for the real library: a stand-in's handles mean nothing to it.
    ChannelState channelState(QString *reason) const override;
    long long framesDropped() const override;
    bool busErrors(BusErrors *errors) const override;
    void setReceiveFilter(const std::vector<int> &identifiers) override;
    void setReceiveNotify(std::function<void()> notify) override;
    bool takeNotice(QString *text) override;

private:
    bool usesRealLibrary() const;

    CanMessage *takeFrame(int result, long identifier, const unsigned char *data, unsigned length,
                          unsigned flags);
    CanMessage *readById(int identifier);

    static void notifyReceived(void *port);

    const CanlibApi &m_api;
    int m_handle;
    std::function<void()> m_receiveNotify;
};

#endif
