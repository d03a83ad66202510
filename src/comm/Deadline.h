// A bounded wait on a backend's clock, so that a virtual clock drives it in tests.
#pragma once

#include <cstdint>
#include <functional>

namespace comm {

class Deadline {
public:
    using Clock = std::function<std::uint64_t()>;

    // limitMs 0 means no limit, as a zero time-out does in the serial time-out record.
    Deadline(Clock clock, std::uint64_t limitMs)
        : clock_(std::move(clock)), start_(clock_()), limitMs_(limitMs) {}

    bool unlimited() const { return limitMs_ == 0; }
    bool expired() const { return !unlimited() && clock_() - start_ >= limitMs_; }

    // Milliseconds left, or -1 without a limit (poll's "wait forever").
    int remainingMs() const
    {
        if (unlimited()) return -1;
        std::uint64_t used = clock_() - start_;
        return used >= limitMs_ ? 0 : static_cast<int>(limitMs_ - used);
    }

private:
    Clock clock_;
    std::uint64_t start_;
    std::uint64_t limitMs_;
};

}  // namespace comm
