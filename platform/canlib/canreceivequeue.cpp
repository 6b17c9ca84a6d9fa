#include "canreceivequeue.h"

#include "canlib.h"

CanReceiveQueue::CanReceiveQueue(std::size_t limit) : m_limit(limit > 0 ? limit : 1)
{
}

std::uint32_t CanReceiveQueue::keyOf(const CanlibFrame &frame)
{
    return (frame.flags & canMSG_ERROR_FRAME) ? ErrorFrameKey : frame.id;
}

bool CanReceiveQueue::push(const CanlibFrame &frame)
{
    if (m_size >= m_limit) {
        ++m_dropped;
        m_overrunPending = true;
        return false;
    }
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
    return true;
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
    if (id == ErrorFrameKey)
        return false;
    const auto chain = m_byId.find(id);
    if (chain == m_byId.end())
        return false;
    const std::int32_t target = chain->second.first;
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
    return id != ErrorFrameKey && m_byId.find(id) != m_byId.end();
}

void CanReceiveQueue::clear()
{
    m_slots.clear();
    m_freeSlots.clear();
    m_byId.clear();
    m_first = m_last = None;
    m_size = 0;
}
