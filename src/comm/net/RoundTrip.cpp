#include "comm/net/RoundTrip.h"

#include <algorithm>

namespace comm {

namespace {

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

void RoundTrip::settle()
{
    if (!pending_) return;
    pending_ = false;
    if (anyWaited_ && pendingSend_.what == lastWaited_) waiting_.push_back(pendingSend_);
}

void RoundTrip::sent(std::uint64_t nowMs, std::size_t what)
{
    settle();
    pending_ = true;
    pendingSend_ = {nowMs, what};
}

void RoundTrip::waited()
{
    if (!pending_) return;
    pending_ = false;
    waiting_.push_back(pendingSend_);
    anyWaited_ = true;
    lastWaited_ = pendingSend_.what;
}

bool RoundTrip::arrived(std::uint64_t nowMs)
{
    if (anyArrival_ && nowMs - lastArrivalMs_ < oneAnswerMs) {
        lastArrivalMs_ = nowMs;
        return lastVerdict_;
    }
    anyArrival_ = true;
    lastArrivalMs_ = nowMs;
    settle();
    // The replies due longer ago than any is waited for are given up: their
    // exchanges got no answer.
    while (!waiting_.empty() && nowMs - waiting_.front().atMs > longestMs + overdueMs) waiting_.pop_front();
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

}  // namespace comm
