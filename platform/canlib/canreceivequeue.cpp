#include "canreceivequeue.h"

#include <algorithm>

CanReceiveQueue::CanReceiveQueue(std::size_t limit) : m_limit(limit > 0 ? limit : 1) { }

std::uint32_t CanReceiveQueue::keyOf(const CanlibFrame &frame)
{
    if (frame.flags & canMSG_ERROR_FRAME)
        return ErrorFrameKey;
    return (frame.flags & canMSG_EXT) ? (frame.id | ExtendedKeyBit) : frame.id;
}

bool CanReceiveQueue::isRecent(std::int64_t askedMs, std::int64_t nowMs)
{
    return askedMs != NeverAsked && nowMs - askedMs < canlibWantedIdleMs;
}

bool CanReceiveQueue::isWanted(std::uint32_t key, std::int64_t nowMs) const
{
    if (isRecent(m_allWantedMs, nowMs))
        return true;
    return std::any_of(m_wanted.begin(), m_wanted.end(), [&](const WantedId &wanted) {
        return wanted.key == key && isRecent(wanted.askedMs, nowMs);
    });
}

void CanReceiveQueue::markWanted(std::uint32_t id, std::int64_t nowMs)
{
    // The entry of the identifier, or else the one asked for longest ago: a table that is
    // full of live identifiers forgets the least recent one, which then counts as unwanted.
    WantedId *slot = &m_wanted.front();
    for (WantedId &wanted : m_wanted) {
        if (wanted.askedMs != NeverAsked && wanted.key == id) {
            slot = &wanted;
            break;
        }
        if (wanted.askedMs < slot->askedMs)
            slot = &wanted;
    }
    slot->key = id;
    slot->askedMs = nowMs;
}

void CanReceiveQueue::markAllWanted(std::int64_t nowMs)
{
    m_allWantedMs = nowMs;
}

void CanReceiveQueue::evictOldest(std::int64_t nowMs)
{
    const Slot &oldest = m_slots[static_cast<std::size_t>(m_first)];
    if (isWanted(keyOf(oldest.frame), nowMs)) {
        ++m_dropped;
        m_overrunPending = true;
    } else {
        ++m_discarded;
    }
    remove(m_first, nullptr);
}

void CanReceiveQueue::push(const CanlibFrame &frame, std::int64_t nowMs)
{
    if (m_size >= m_limit)
        evictOldest(nowMs);
    std::int32_t slot;
    if (!m_freeSlots.empty()) {
        slot = m_freeSlots.back();
        m_freeSlots.pop_back();
    } else {
        // The pool grows with the peak fill, never beyond the limit.
        slot = static_cast<std::int32_t>(m_slots.size());
        m_slots.emplace_back();
    }
    Slot &s = m_slots[static_cast<std::size_t>(slot)];
    s.frame = frame;
    s.previous = m_last;
    s.next = None;
    s.nextSameId = None;
    if (m_last != None)
        m_slots[static_cast<std::size_t>(m_last)].next = slot;
    else
        m_first = slot;
    m_last = slot;

    IdChain &chain = m_byId[keyOf(frame)];
    if (chain.last != None)
        m_slots[static_cast<std::size_t>(chain.last)].nextSameId = slot;
    else
        chain.first = slot;
    chain.last = slot;
    ++m_size;
}

// Unlinks a slot that is the first of its identifier chain (every caller takes frames in
// arrival order per identifier, so that always holds).
void CanReceiveQueue::remove(std::int32_t slot, CanlibFrame *frame)
{
    Slot &s = m_slots[static_cast<std::size_t>(slot)];
    if (frame) {
        *frame = s.frame;
        if (m_overrunPending) {
            frame->flags |= canMSGERR_OVERRUN;
            m_overrunPending = false;
        }
    }
    if (s.previous != None)
        m_slots[static_cast<std::size_t>(s.previous)].next = s.next;
    else
        m_first = s.next;
    if (s.next != None)
        m_slots[static_cast<std::size_t>(s.next)].previous = s.previous;
    else
        m_last = s.previous;

    const auto chain = m_byId.find(keyOf(s.frame));
    if (s.nextSameId == None)
        m_byId.erase(chain);
    else
        chain->second.first = s.nextSameId;

    m_freeSlots.push_back(slot);
    --m_size;
}

bool CanReceiveQueue::takeOldest(CanlibFrame *frame)
{
    if (m_first == None)
        return false;
    remove(m_first, frame);
    return true;
}

bool CanReceiveQueue::takeById(std::uint32_t id, bool dropOlder, CanlibFrame *frame)
{
    if (!containsId(id))
        return false;
    const std::int32_t target = m_byId.find(id)->second.first;
    if (dropOlder) {
        // Everything before the target is the oldest of its own identifier in turn.
        while (m_first != target)
            remove(m_first, nullptr);
    }
    remove(target, frame);
    return true;
}

bool CanReceiveQueue::containsId(std::uint32_t id) const
{
    // Keys of standard frames are their identifiers; every other key lies above them.
    return id <= canlibMaxStandardId && m_byId.find(id) != m_byId.end();
}
