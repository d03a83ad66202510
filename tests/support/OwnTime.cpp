#include "OwnTime.h"

#include <fstream>

OwnTime::OwnTime() : start_(std::chrono::steady_clock::now()), queuedNs_(runQueueNs()) {}

double OwnTime::ms() const
{
    double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_).count();
    double queued = static_cast<double>(runQueueNs() - queuedNs_) / 1e6;
    return queued < wall ? wall - queued : 0;
}

std::uint64_t OwnTime::runQueueNs()
{
    // "time on the processor, time waiting on a run queue, time slices", in ns.
    std::ifstream file("/proc/thread-self/schedstat");
    std::uint64_t running = 0, waiting = 0;
    return file >> running >> waiting ? waiting : 0;
}
