#ifndef CANRECEIVEQUEUE_H
#define CANRECEIVEQUEUE_H

#include "canlibframe.h"

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

// Bounded receive queue of one channel, in arrival order, with an index per identifier:
// taking the oldest frame, the oldest frame of an identifier, or the oldest frame of an
// identifier together with everything queued before it all cost O(1) per frame removed.
// Frames live in a pool of slots linked twice: once in arrival order and once among the
// frames of the same identifier. Not thread-safe; the channel guards it.
class CanReceiveQueue
{
public:
    explicit CanReceiveQueue(std::size_t limit);

    std::size_t limit() const { return m_limit; }
    std::size_t size() const { return m_size; }
    // Frames dropped because the queue was full, since construction.
    std::uint64_t dropped() const { return m_dropped; }

    // Appends a frame; false when the queue is full: the frame is dropped, counted, and
    // the next frame taken carries canMSGERR_OVERRUN.
    bool push(const CanlibFrame &frame);
    bool takeOldest(CanlibFrame *frame);
    // The oldest frame with this identifier; with dropOlder, the frames of any identifier
    // queued before it go too. Error frames have no identifier and never match.
    bool takeById(std::uint32_t id, bool dropOlder, CanlibFrame *frame);
    bool containsId(std::uint32_t id) const;
    void clear();

private:
    static constexpr std::int32_t None = -1;
    // Key of error frames in the identifier index: above every 29-bit identifier.
    static constexpr std::uint32_t ErrorFrameKey = 0xFFFFFFFFu;

    struct Slot
    {
        CanlibFrame frame;
        std::int32_t previous = None;
        std::int32_t next = None;
        std::int32_t nextSameId = None;
    };
    struct IdChain
    {
        std::int32_t first = None;
        std::int32_t last = None;
    };

    static std::uint32_t keyOf(const CanlibFrame &frame);
    void remove(std::int32_t slot, CanlibFrame *frame);

    std::size_t m_limit;
    std::size_t m_size = 0;
    std::uint64_t m_dropped = 0;
    bool m_overrunPending = false;
    std::vector<Slot> m_slots;
    std::vector<std::int32_t> m_freeSlots;
    std::int32_t m_first = None;
    std::int32_t m_last = None;
    std::unordered_map<std::uint32_t, IdChain> m_byId;
};

#endif
