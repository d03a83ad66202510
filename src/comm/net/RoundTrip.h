// How long a network port's link takes to answer, for the reply wait: a local
// line's reply is in within the controller's 100 ms, one over the network as
// much later as the link takes there and back.
//
// Measured where the bytes turn back, as the time from a send to the first
// byte that comes after it, not with TCP_INFO: TCP's round trip ends at the
// nearest TCP peer, which behind an ssh port forward, a proxy or a relay is on
// this machine and says nothing of the link. Over rfc2217:// the open's
// answers give a first figure; over socket:// the first exchange does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

namespace comm {

class RoundTrip {
public:
    // Round trips beyond this are not waited for: a reply so late is missing.
    static constexpr std::uint64_t longestMs = 2000;

    // A figure from before any exchange (the connect, the server's first answers).
    void seed(std::uint64_t ms);
    // A send went out at nowMs; what tells sends of the same bytes apart from
    // others. It is an exchange, answered once, when its reply is waited for
    // (waited); a send nobody waits for (a motion command) is none, unless it
    // repeats the exchange before it: a query's last send, after its attempts
    // ran out, is answered all the same.
    void sent(std::uint64_t nowMs, std::size_t what);
    // The reply to the last send is waited for.
    void waited();
    // Whether no exchange has been waited for yet: the first one's reply is
    // waited for as long as a round trip may take, whatever the figure from
    // before (a connect through a local relay says nothing of the link).
    bool beforeFirstExchange() const { return !anyWaited_; }
    // Bytes came at nowMs. They answer the oldest exchange still waiting, as a
    // device answers in order: a query sent again because its reply was late
    // is answered first by that late reply, which is timed from the first
    // send. True when the bytes answer an exchange older than the latest one
    // and other than it: they arrived after a send, yet cannot be its answer.
    // (The answer to the same query sent before is as good as its own.) An
    // exchange is given up only once its answer would be later than longestMs:
    // one given up sooner, on a link slower than measured so far, would leave
    // its answer to be taken for a later exchange's.
    bool arrived(std::uint64_t nowMs);
    // The extra wait for a reply, 0 to longestMs.
    std::uint64_t estimateMs() const;

private:
    // The smallest of the last few answer times: a controller slow to answer
    // once does not slow every later wait, and a slower link shows within a
    // few exchanges.
    static constexpr int window = 4;
    std::uint64_t samples_[window] = {};
    int count_ = 0;
    int next_ = 0;
    std::uint64_t seedMs_ = 0;
    struct Exchange {
        std::uint64_t atMs;
        std::size_t what;
    };
    // A send not known yet to be waited for.
    void settle();
    std::deque<Exchange> waiting_;  // not answered yet, oldest first
    bool pending_ = false;
    Exchange pendingSend_{};
    bool anyWaited_ = false;
    std::size_t lastWaited_ = 0;  // what the last exchange waited for sent
    std::uint64_t lastArrivalMs_ = 0;
    bool lastVerdict_ = false;
    bool anyArrival_ = false;
};

}  // namespace comm
