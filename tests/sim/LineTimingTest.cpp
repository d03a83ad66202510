// The line's timing on a fake clock: how long bytes take at a baud rate, how
// bytes read together queue on the receiving line, and how a reply waits for
// the one before it and comes in a byte at a time.
#include "LineTiming.h"

#include <gtest/gtest.h>

namespace {

using Clock = LineTiming::Clock;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

const Clock::time_point t0 = Clock::time_point(std::chrono::hours(1));

TEST(LineTiming, TakesTenBitsABytePerBaud)
{
    struct Case {
        long long baud;
        std::size_t bytes;
        nanoseconds expected;
    } cases[] = {
        {9600, 21, nanoseconds(21'875'000)},  // a positions reply
        {9600, 1, nanoseconds(1'041'667)},    // rounded up to the nanosecond
        {300, 21, milliseconds(700)},
        {4'000'000, 1, nanoseconds(2'500)},
        {0, 21, nanoseconds(0)},              // unpaced
    };
    for (const Case& c : cases) {
        LineTiming line(c.baud);
        EXPECT_EQ(line.bytesTime(c.bytes), c.expected) << c.baud << " baud, " << c.bytes << " bytes";
    }
}

TEST(LineTiming, QueuesBytesReadTogetherOnTheReceivingLine)
{
    LineTiming line(9600);
    // Read back to back: the second lot starts when the first is in.
    EXPECT_EQ(line.receive(t0, 5), t0);
    EXPECT_EQ(line.receive(t0 + milliseconds(1), 6), t0 + line.bytesTime(5));
    // Read once the line has gone quiet: it starts when it is read.
    Clock::time_point later = t0 + milliseconds(50);
    EXPECT_EQ(line.receive(later, 4), later);
    line.reset();
    EXPECT_EQ(line.receive(t0, 1), t0);

    LineTiming unpaced;
    EXPECT_EQ(unpaced.receive(t0, 500), t0);
    EXPECT_EQ(unpaced.receive(t0, 500), t0);
}

TEST(LineTiming, StartsAReplyOnceTheOneBeforeIsOut)
{
    LineTiming line(9600, milliseconds(5));
    EXPECT_EQ(line.turnaround(), milliseconds(5));
    EXPECT_EQ(line.replyStart(t0), t0);
    line.send(t0, 21);
    Clock::time_point end = t0 + line.bytesTime(21);
    EXPECT_EQ(line.replyStart(t0 + milliseconds(3)), end) << "due while the first is going out";
    EXPECT_EQ(line.replyStart(end + milliseconds(3)), end + milliseconds(3));
    line.reset();
    EXPECT_EQ(line.replyStart(t0 + milliseconds(3)), t0 + milliseconds(3));
}

TEST(LineTiming, CountsAReplysBytesInAsEachStopBitIs)
{
    LineTiming line(9600);
    struct Case {
        Clock::duration after;
        std::size_t in;
    } cases[] = {
        {nanoseconds(0), 0},
        {line.bytesTime(1) - nanoseconds(1), 0},
        {line.bytesTime(1), 1},
        {line.bytesTime(20) + microseconds(500), 20},
        {line.bytesTime(21), 21},
        {std::chrono::hours(10), 21},  // long after: no overflow
        {-milliseconds(1), 0},         // before its start
    };
    for (const Case& c : cases)
        EXPECT_EQ(line.bytesIn(t0, 21, t0 + c.after), c.in) << nanoseconds(c.after).count() << " ns";

    LineTiming unpaced(0, milliseconds(5));
    EXPECT_EQ(unpaced.bytesIn(t0, 21, t0), 21u);
}

}  // namespace
