#include "LineTiming.h"

#include <algorithm>

namespace {

constexpr long long nanosPerSecond = 1'000'000'000;

}  // namespace

LineTiming::Clock::duration LineTiming::bytesTime(std::size_t count) const
{
    if (!paced()) return Clock::duration::zero();
    // Whole counts at once, so a long reply's bytes carry no rounding of each;
    // rounded up, so that at this time bytesIn() counts them in.
    long long bitNanos = static_cast<long long>(count) * bitsPerByte * nanosPerSecond;
    long long nanos = (bitNanos + baud_ - 1) / baud_;
    return std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(nanos));
}

LineTiming::Clock::time_point LineTiming::receive(Clock::time_point at, std::size_t count)
{
    Clock::time_point start = std::max(at, receivingUntil_);
    receivingUntil_ = start + bytesTime(count);
    return start;
}

LineTiming::Clock::time_point LineTiming::replyStart(Clock::time_point due) const
{
    return std::max(due, sendingUntil_);
}

void LineTiming::send(Clock::time_point start, std::size_t count)
{
    sendingUntil_ = start + bytesTime(count);
}

std::size_t LineTiming::bytesIn(Clock::time_point start, std::size_t count, Clock::time_point now) const
{
    if (!paced() || now >= start + bytesTime(count)) return count;
    if (now <= start) return 0;
    // Below the whole reply's time, so the product stays far inside 64 bits.
    auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(now - start).count();
    return static_cast<std::size_t>(elapsed * baud_ / (bitsPerByte * nanosPerSecond));
}

void LineTiming::reset()
{
    receivingUntil_ = sendingUntil_ = Clock::time_point{};
}
