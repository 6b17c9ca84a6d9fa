#ifndef CYCLECLOCK_H
#define CYCLECLOCK_H

#include <cstdint>
#include <mutex>
#include <vector>

// Send time of each cycle of the simulated node, taken on the node's thread right after its
// last frame was written; tells the node to stop after the wanted number of cycles.
class CycleClock
{
public:
    void arm(long cycles);
    // Node thread; true when the node should stop.
    bool record();
    std::vector<std::int64_t> times();
    long count();

private:
    std::mutex m_mutex;
    std::vector<std::int64_t> m_times;
    long m_goal = 0;
};

#endif
