/*
 * Collects timestamps under one mutex. arm resets the list and sets the goal. record appends on
 * the node's thread and reports when the goal is reached. times and count may be read from any
 * thread.
 */
#include "cycleclock.h"

#include "benchenvironment.h"

void CycleClock::arm(long cycles)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_times.clear();
    m_times.reserve(std::size_t(cycles));
    m_goal = cycles;
}

bool CycleClock::record()
{
    const std::int64_t t = BenchEnvironment::nowNs();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_times.push_back(t);
    return long(m_times.size()) >= m_goal;
}

std::vector<std::int64_t> CycleClock::times()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_times;
}

long CycleClock::count()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return long(m_times.size());
}
