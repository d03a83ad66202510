#include "win32/net/RoundTrip.h"

#include <algorithm>

namespace win32 {

namespace {

// Sends this close together are one exchange: every attempt takes longer.
constexpr std::uint64_t oneExchangeMs = 50;
// Bytes this close to the bytes before are the rest of the same answer.
constexpr std::uint64_t oneAnswerMs = 30;
// What the server and the device take to answer on any line, which the
// controller's 100 ms covers already: an answer time is the link's round trip
// plus this much.
constexpr std::uint64_t turnaroundMs = 5;
// An exchange whose answer is this much overdue was not answered at all (a
// motion command, a controller switched off, bytes lost on the line).
constexpr std::uint64_t overdueMs = 150;

}  // namespace

void RoundTrip::seed(std::uint64_t ms) { seedMs_ = std::min(ms, longestMs); }

void RoundTrip::sent(std::uint64_t nowMs, std::size_t what)
{
    bool merged = !waiting_.empty() && nowMs - lastSentMs_ < oneExchangeMs;
    lastSentMs_ = nowMs;
    if (merged) waiting_.back().what = what;  // answered as the last of them
    else waiting_.push_back({nowMs, what});
}

bool RoundTrip::arrived(std::uint64_t nowMs)
{
    if (anyArrival_ && nowMs - lastArrivalMs_ < oneAnswerMs) {
        lastArrivalMs_ = nowMs;
        return lastVerdict_;
    }
    anyArrival_ = true;
    lastArrivalMs_ = nowMs;
    // The replies due long ago are given up: their exchanges got no answer.
    // Before the first answer nothing tells what is due when.
    std::uint64_t expiry = count_ == 0 ? longestMs + overdueMs : 100 + 2 * estimateMs() + overdueMs;
    while (!waiting_.empty() && nowMs - waiting_.front().atMs > expiry) waiting_.pop_front();
    if (waiting_.empty()) {
        lastVerdict_ = false;  // more than was asked for: left to the reader
        return false;
    }
    Exchange answered = waiting_.front();
    samples_[next_] = std::min(nowMs - answered.atMs, longestMs);
    next_ = (next_ + 1) % window;
    count_ = std::min(count_ + 1, window);
    waiting_.pop_front();
    lastVerdict_ = false;
    for (const Exchange& later : waiting_) {
        if (later.what != answered.what) lastVerdict_ = true;
    }
    return lastVerdict_;
}
std::uint64_t RoundTrip::estimateMs() const
{
    if (count_ == 0) return seedMs_;
    std::uint64_t fastest = *std::min_element(samples_, samples_ + count_);
    return fastest > turnaroundMs ? fastest - turnaroundMs : 0;
}

}  // namespace win32
