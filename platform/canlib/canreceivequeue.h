#ifndef CANRECEIVEQUEUE_H
#define CANRECEIVEQUEUE_H

#include "canlib.h"
#include "canlibframe.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <unordered_map>
#include <vector>

// Bounded receive queue of one channel, in arrival order, with an index per identifier:
// taking the oldest frame, the oldest frame of an identifier, or the oldest frame of an
// identifier together with everything queued before it all cost O(1) per frame removed.
// Frames live in a pool of slots linked twice: once in arrival order and once among the
// frames of the same identifier. Not thread-safe; the channel guards it.
//
// A full queue makes room for an arriving frame by giving up its oldest one, so a stream
// of frames nobody reads can delay but never shut out the frames a reader waits for. The
// queue tells the two kinds of eviction apart through the identifiers readers asked for
// lately (see canlib.h): losing a wanted frame is counted as dropped and marks the next
// frame taken with canMSGERR_OVERRUN; losing any other frame is only counted as discarded.
// Times are milliseconds of any monotonic clock the caller chooses.
class CanReceiveQueue
{
public:
    explicit CanReceiveQueue(std::size_t limit);

    std::size_t limit() const { return m_limit; }
    std::size_t size() const { return m_size; }
    // Wanted frames given up for newer ones, since construction.
    std::uint64_t dropped() const { return m_dropped; }
    // Frames of identifiers nobody asked for given up for newer ones, since construction.
    std::uint64_t discarded() const { return m_discarded; }

    // Appends a frame; a full queue gives up its oldest frame first.
    void push(const CanlibFrame &frame, std::int64_t nowMs);
    bool takeOldest(CanlibFrame *frame);
    // The oldest standard-format frame with this identifier; with dropOlder, the frames of
    // any identifier queued before it go too. Extended and error frames never match.
    bool takeById(std::uint32_t id, bool dropOlder, CanlibFrame *frame);
    bool containsId(std::uint32_t id) const;

    // A reader asked for the standard frames of this identifier.
    void markWanted(std::uint32_t id, std::int64_t nowMs);
    // A reader takes frames in arrival order: every frame is wanted.
    void markAllWanted(std::int64_t nowMs);

private:
    static constexpr std::int32_t None = -1;
    // Key of error frames in the identifier index: above every other key.
    static constexpr std::uint32_t ErrorFrameKey = 0xFFFFFFFFu;
    // Set in the key of extended frames, so that they never share a chain with the standard
    // frame of the same number (29-bit identifiers leave the top bits free).
    static constexpr std::uint32_t ExtendedKeyBit = 0x80000000u;
    static constexpr std::int64_t NeverAsked = std::numeric_limits<std::int64_t>::min();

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
    struct WantedId
    {
        std::uint32_t key = 0;
        std::int64_t askedMs = NeverAsked;
    };

    static std::uint32_t keyOf(const CanlibFrame &frame);
    static bool isRecent(std::int64_t askedMs, std::int64_t nowMs);
    bool isWanted(std::uint32_t key, std::int64_t nowMs) const;
    void evictOldest(std::int64_t nowMs);
    void remove(std::int32_t slot, CanlibFrame *frame);

    std::size_t m_limit;
    std::size_t m_size = 0;
    std::uint64_t m_dropped = 0;
    std::uint64_t m_discarded = 0;
    bool m_overrunPending = false;
    std::vector<Slot> m_slots;
    std::vector<std::int32_t> m_freeSlots;
    std::int32_t m_first = None;
    std::int32_t m_last = None;
    std::unordered_map<std::uint32_t, IdChain> m_byId;
    std::array<WantedId, canlibWantedIdentifierLimit> m_wanted{};
    std::int64_t m_allWantedMs = NeverAsked;
};

#endif
