#ifndef FRAMEARRIVALS_H
#define FRAMEARRIVALS_H

#include <QObject>

#include <atomic>

class CanPort;

// Tells the thread it lives on that the port has received frames, so that a reader waiting
// for a reply takes it at once rather than at its next look. Arrivals while the news is on its
// way are told once: a flood costs one queued call at a time, not one per frame.
class FrameArrivals : public QObject
{
    Q_OBJECT

public:
    // The port must outlive this object.
    explicit FrameArrivals(CanPort *port, QObject *parent = nullptr);
    ~FrameArrivals() override;

    FrameArrivals(const FrameArrivals &) = delete;
    FrameArrivals &operator=(const FrameArrivals &) = delete;

signals:
    void framesArrived();

private:
    // On the CAN layer's thread.
    void noteArrival();

    CanPort *m_port;
    std::atomic<bool> m_told{false};
};

#endif
