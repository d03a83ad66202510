// The network port's round-trip measure on its own clock: which answer times it
// keeps, and which arrivals it judges to answer an older exchange than the
// latest, as a poll's queries meet a link that slows down and recovers.
#include "comm/net/RoundTrip.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace nettest {
namespace {

using comm::RoundTrip;

constexpr std::size_t positions = 1;  // what: the sends' bytes, as hashes
constexpr std::size_t sensors = 2;
constexpr std::size_t motion = 3;
// What the server and the device add to the link's round trip.
constexpr std::uint64_t turnaroundMs = 5;

// A query's send with its reply waited for, as the controller's attempts make them.
void ask(RoundTrip& r, std::uint64_t atMs, std::size_t what)
{
    r.sent(atMs, what);
    r.waited();
}

TEST(RoundTrip, WaitsAsLongAsTheFastestOfTheLastFourAnswersTook)
{
    RoundTrip r;
    r.seed(40);
    EXPECT_EQ(r.estimateMs(), 40u) << "before any answer, the open's figure";
    std::uint64_t now = 0;
    for (std::uint64_t answerMs : {300, 80, 300, 300, 300}) {
        ask(r, now, positions);
        EXPECT_FALSE(r.arrived(now + answerMs));
        now += 1000;
    }
    // Slow answers of the device do not slow every later wait.
    EXPECT_EQ(r.estimateMs(), 80 - turnaroundMs);
    ask(r, now, positions);
    EXPECT_FALSE(r.arrived(now + 300));
    EXPECT_EQ(r.estimateMs(), 300 - turnaroundMs) << "four slow answers in a row are a slower link";
}

TEST(RoundTrip, AnAnswerToTheSameQuerySentBeforeIsKeptOneToAnotherIsNot)
{
    RoundTrip r;
    r.seed(0);
    // A query sent again because its reply was late: that reply is as good as its own.
    ask(r, 0, positions);
    ask(r, 110, positions);
    EXPECT_FALSE(r.arrived(150));
    EXPECT_EQ(r.estimateMs(), 150 - turnaroundMs) << "timed from the first send";
    // The second send's answer comes while another query waits: not its answer.
    ask(r, 200, sensors);
    EXPECT_TRUE(r.arrived(260));
    EXPECT_FALSE(r.arrived(350)) << "the sensors' own answer";
    // The bytes of one answer share the verdict of its first.
    ask(r, 400, positions);
    ask(r, 560, sensors);
    EXPECT_TRUE(r.arrived(570));
    EXPECT_TRUE(r.arrived(585));
    EXPECT_FALSE(r.arrived(710));
}

TEST(RoundTrip, AMotionCommandNobodyWaitsForIsNoExchange)
{
    RoundTrip r;
    r.seed(50);
    ask(r, 0, positions);
    EXPECT_FALSE(r.arrived(60));
    // The move, and its first status query at once, or a while later.
    r.sent(1000, motion);
    ask(r, 1001, sensors);
    EXPECT_FALSE(r.arrived(1061)) << "the status query's own answer";
    r.sent(2000, motion);
    ask(r, 2500, positions);
    EXPECT_FALSE(r.arrived(2560)) << "not blamed on the move";
    EXPECT_EQ(r.estimateMs(), 60 - turnaroundMs);
}

TEST(RoundTrip, TheLastSendOfAQueryThatGaveUpIsStillAnswered)
{
    RoundTrip r;
    r.seed(50);
    ask(r, 0, positions);
    EXPECT_FALSE(r.arrived(60));
    ask(r, 1000, sensors);
    ask(r, 1160, sensors);
    r.sent(1320, sensors);  // the attempts ran out: nobody waits for this one
    ask(r, 1330, positions);
    EXPECT_TRUE(r.arrived(1380)) << "answers the first sensors query";
    EXPECT_TRUE(r.arrived(1540));
    EXPECT_TRUE(r.arrived(1700)) << "the last send's answer";
    EXPECT_FALSE(r.arrived(1760)) << "the positions query's own answer";
}

// A poll's queries back to back (positions, then sensors) while the link's
// round trip rises from 50 ms to 1000 ms and falls back, each query sent as
// the controller sends it: again after each wait without an answer.
struct Poll {
    RoundTrip r;
    std::uint64_t nowMs = 0;
    std::uint64_t linkMs = 50;
    struct InFlight {
        std::uint64_t atMs;
        std::size_t what;
    };
    std::vector<InFlight> answers;  // each send's answer, on its way
    int wrongReads = 0;

    // One query: its sends until an answer to it is kept, or ten of them.
    // The sends it took.
    int query(std::size_t what)
    {
        for (int send = 1; send <= 10; ++send) {
            ask(r, nowMs, what);
            answers.push_back({nowMs + linkMs, what});
            std::uint64_t until = nowMs + 100 + r.estimateMs();
            bool got = false;
            while (!answers.empty() && answers.front().atMs <= until) {
                InFlight a = answers.front();
                answers.erase(answers.begin());
                bool dropped = r.arrived(a.atMs);
                if (dropped || got) continue;
                got = true;
                if (a.what != what) ++wrongReads;
            }
            nowMs = until + 10;  // the drain's poll
            if (got) return send;
        }
        return 10;
    }
};

TEST(RoundTrip, ARiseOfTheLinkNeverGivesAQueryAnotherQuerysReplyAndTheWaitComesBackDown)
{
    Poll poll;
    poll.r.seed(50);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(poll.query(positions), 1);
        EXPECT_EQ(poll.query(sensors), 1);
    }
    poll.linkMs = 1000;
    for (int i = 0; i < 5; ++i) {
        poll.query(positions);
        poll.query(sensors);
    }
    EXPECT_EQ(poll.wrongReads, 0);
    EXPECT_GE(poll.r.estimateMs(), 1000 - turnaroundMs) << "the slower link is measured";
    EXPECT_EQ(poll.query(positions), 1);
    poll.linkMs = 50;
    // The answers still on their way from the slow spell are dropped, and then
    // each query is sent once again, with the wait of before the rise.
    for (int i = 0; i < 5; ++i) {
        poll.query(positions);
        poll.query(sensors);
    }
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(poll.query(positions), 1) << i;
        EXPECT_EQ(poll.query(sensors), 1) << i;
    }
    EXPECT_EQ(poll.wrongReads, 0);
    EXPECT_EQ(poll.r.estimateMs(), 50 - turnaroundMs);
}

}  // namespace
}  // namespace nettest
