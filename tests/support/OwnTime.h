// How long a stretch of this thread took, less the time it spent runnable but
// waiting for a processor: a loaded machine stretches the wall time of any
// call, and a bound on what the call itself waits for must not fail on that.
// Where the kernel keeps no such figure, the wall time.
#pragma once

#include <chrono>
#include <cstdint>

class OwnTime {
public:
    OwnTime();  // from now
    double ms() const;

private:
    static std::uint64_t runQueueNs();
    std::chrono::steady_clock::time_point start_;
    std::uint64_t queuedNs_;
};
