// The controller model on a fake clock: motion in time, retargeting, origin,
// limits, sensors, and the reply bytes as the client reads them.
#include "SimulatedStage.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using Time = SimulatedStage::Time;
using std::chrono::milliseconds;

// Indexes into the axes of the settings, and the axis argument of the stage's methods.
constexpr int A = 0;
constexpr int B = 1;

// The stage is told the time with each call, so a test can jump seconds ahead without waiting.
Time ms(long long value)
{
    return std::chrono::duration_cast<Time>(milliseconds(value));
}

// The default speed of 1000 units a second is one unit a millisecond, so distances and times in
// these tests are the same numbers. With no settling time the letter changes on arrival.
StageSettings settings(double speed = 1000.0, int settleMs = 0)
{
    StageSettings s;
    s.speed = speed;
    s.settle = milliseconds(settleMs);
    return s;
}

// --- Replies, byte for byte, and what the client's atof and letter scan see ---

struct ReplyCase {
    const char* what;
    long long a;
    long long b;
    const char* positions;
    const char* statusA;
    const char* statusB;
};

// The last case fills the fields: -9999999 and 99999999 both have eight characters, the full width
// of a status field, and leave one space in the nine of a positions field.
const ReplyCase replyCases[] = {
    {"both at the origin", 0, 0, "        0,        0\r\n", "       0,K\r\n", "       0,K\r\n"},
    {"A ahead, B behind", 1500, -250, "     1500,     -250\r\n", "    1500,K\r\n", "    -250,K\r\n"},
    {"the ends of the range", -9999999, 99999999, " -9999999, 99999999\r\n", "-9999999,K\r\n",
     "99999999,K\r\n"},
};

class ReplyBytes : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(ReplyBytes, AreExactAndReadBackAsTheClientReadsThem)
{
    const ReplyCase& c = GetParam();
    StageSettings s = settings();
    s.axes[A].start = c.a;
    s.axes[B].start = c.b;
    SimulatedStage stage(s);

    std::string positions = stage.positionsReply(ms(0));
    EXPECT_EQ(positions, c.positions);
    // Must hold before the second number is read at offset 10, which would lie outside a shorter
    // string.
    ASSERT_EQ(positions.size(), 21u);
    // atof skips the leading spaces and stops at the comma. The second number begins at offset 10,
    // after nine characters and that comma.
    EXPECT_EQ(std::atof(positions.c_str()), c.a);
    EXPECT_EQ(std::atof(positions.c_str() + 10), c.b);

    std::string statusA = stage.statusReply(A, ms(0));
    std::string statusB = stage.statusReply(B, ms(0));
    EXPECT_EQ(statusA, c.statusA);
    EXPECT_EQ(statusB, c.statusB);
    // Stops the test on a wrong length, since substr(9) below throws on a string shorter than
    // nine.
    ASSERT_EQ(statusA.size(), 12u);
    EXPECT_EQ(std::atof(statusA.c_str()), c.a);
    EXPECT_EQ(std::atof(statusB.c_str()), c.b);
    // Bytes 10 and 11 are CR LF: the letter at 9 is the only one the scan finds.
    EXPECT_EQ(statusA.substr(9), "K\r\n");
}

INSTANTIATE_TEST_SUITE_P(Stage, ReplyBytes, ::testing::ValuesIn(replyCases),
                         [](const auto& info) {
                             // Test names may hold only letters, digits and underscores, so "A
                             // ahead, B behind" becomes "A_ahead__B_behind". Two cases must not
                             // end up with the same name.
                             std::string name = info.param.what;
                             for (char& ch : name) if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

TEST(SimulatedStage, SensorReplyPutsEachFlagAtItsPosition)
{
    // At a million units a second the 500 units to a limit take half a millisecond, so both axes
    // have long arrived at the next time asked for.
    StageSettings s = settings(1e6);
    s.axes[A] = {-500, 500, 0};
    s.axes[B] = {-500, 500, 0};
    s.bOriginWindow = 100;
    SimulatedStage stage(s);
    // Both at 0: B-ORIGIN (2, 7) and ORIGIN (3, 8) on.
    EXPECT_EQ(stage.sensorsReply(ms(0)), "0011,0011\r\n");
    stage.moveTo(A, 900, ms(0));   // stops at 500: LIMIT CW of A
    stage.moveTo(B, -900, ms(0));  // stops at -500: LIMIT CCW of B
    // The four digits of each axis are LIMIT CW, LIMIT CCW, B-ORIGIN and ORIGIN, the first group
    // being A's.
    EXPECT_EQ(stage.sensorsReply(ms(10)), "1000,0100\r\n");
    stage.moveTo(A, 50, ms(20));   // inside the B-ORIGIN window, off the origin
    // The new move has cleared A's limit, and 50 lies within the window of 100. B has had no new
    // move and keeps its own.
    EXPECT_EQ(stage.sensorsReply(ms(30)), "0010,0100\r\n");
    EXPECT_EQ(stage.sensorsReply(ms(30)).size(), 11u);
}

// --- Motion in time ---

struct MotionStep {
    long long atMs;
    long long position;
    char letter;
};

struct MotionCase {
    const char* what;
    int settleMs;
    long long target;
    std::vector<MotionStep> steps;
};

// The steps sit on both sides of each change: D at 1499 and K at 1500. With 100 ms of settling the
// position stands at 1500 from 1500 ms on, but the letter stays D to 1599 and turns K at 1600.
const MotionCase motionCases[] = {
    {"a move runs at the set speed and settles on arrival", 0, 1500,
     {{0, 0, 'D'}, {500, 500, 'D'}, {1499, 1499, 'D'}, {1500, 1500, 'K'}, {5000, 1500, 'K'}}},
    {"settling keeps D after arrival", 100, 1500,
     {{1500, 1500, 'D'}, {1599, 1500, 'D'}, {1600, 1500, 'K'}}},
    {"a move backwards", 0, -300, {{100, -100, 'D'}, {300, -300, 'K'}}},
    {"a move to where the axis is settles at once", 0, 0, {{0, 0, 'K'}}},
};

class Motion : public ::testing::TestWithParam<MotionCase> {};

TEST_P(Motion, PositionAndLetterFollowTheClock)
{
    const MotionCase& c = GetParam();
    SimulatedStage stage(settings(1000.0, c.settleMs));
    stage.moveTo(A, c.target, ms(0));
    // The same stage is asked at rising times after a single move, so each answer has to follow
    // from the time alone.
    for (const MotionStep& step : c.steps) {
        SCOPED_TRACE(step.atMs);
        EXPECT_EQ(stage.position(A, ms(step.atMs)), step.position);
        EXPECT_EQ(stage.statusLetter(A, ms(step.atMs)), step.letter);
    }
    // The other axis never moved.
    EXPECT_EQ(stage.position(B, ms(100)), 0);
    EXPECT_EQ(stage.statusLetter(B, ms(100)), 'K');
}

INSTANTIATE_TEST_SUITE_P(Stage, Motion, ::testing::ValuesIn(motionCases));

TEST(SimulatedStage, NewMoveWhileMovingStartsFromWhereTheAxisIs)
{
    SimulatedStage stage(settings(1000.0));
    stage.moveTo(A, 1000, ms(0));
    stage.moveTo(A, 0, ms(600));  // turned round at 600
    // Turned round at 600, the axis has gone back 100 units by 700 ms. The 600 units back to 0 end
    // at 1200 ms.
    EXPECT_EQ(stage.position(A, ms(700)), 500);
    EXPECT_EQ(stage.statusLetter(A, ms(1199)), 'D');
    EXPECT_EQ(stage.position(A, ms(1200)), 0);
    EXPECT_EQ(stage.statusLetter(A, ms(1200)), 'K');

    // A relative move counts from the position now, not from the old target.
    stage.moveTo(B, 1000, ms(0));
    // At 300 ms B is at 300, so it ends at 200. Counted from the old target it would be 900. Each
    // axis keeps its own time, so B may start at 0 ms after A was asked about 1200.
    stage.moveBy(B, -100, ms(300));
    EXPECT_EQ(stage.position(B, ms(5000)), 200);
}

TEST(SimulatedStage, OriginReturnGoesToZeroAndLightsOrigin)
{
    StageSettings s = settings(1000.0);
    s.axes[B].start = -250;
    // From -250 the axis is at -150 after 100 ms, outside the window of 10. After 245 ms it is at
    // -5, inside the window but off the origin, and after 250 ms at 0, where both flags are on.
    s.bOriginWindow = 10;
    SimulatedStage stage(s);
    EXPECT_FALSE(stage.sensors(B, ms(0)).origin);
    stage.returnToOrigin(B, ms(0));
    EXPECT_FALSE(stage.sensors(B, ms(100)).origin);
    EXPECT_FALSE(stage.sensors(B, ms(100)).bOrigin);
    EXPECT_TRUE(stage.sensors(B, ms(245)).bOrigin);
    EXPECT_FALSE(stage.sensors(B, ms(245)).origin);
    SimulatedStage::Sensors atZero = stage.sensors(B, ms(250));
    EXPECT_TRUE(atZero.origin);
    EXPECT_TRUE(atZero.bOrigin);
    EXPECT_EQ(stage.statusLetter(B, ms(250)), 'K');
}

// --- Limits ---

struct LimitCase {
    const char* what;
    long long target;
    long long stopsAt;
    bool cw;
    bool ccw;
};

// Only a target beyond the range trips a switch. 500 and 800 both end at 500, but only 800 counts
// as a limit.
const LimitCase limitCases[] = {
    {"past MAX stops at MAX with LIMIT CW", 800, 500, true, false},
    {"past MIN stops at MIN with LIMIT CCW", -800, -200, false, true},
    {"onto MAX exactly is no limit", 500, 500, false, false},
    {"inside the range is no limit", 100, 100, false, false},
};

class Limits : public ::testing::TestWithParam<LimitCase> {};

TEST_P(Limits, StopTheAxisAndReportL)
{
    const LimitCase& c = GetParam();
    StageSettings s = settings(1000.0);
    s.axes[A] = {-200, 500, 0};
    SimulatedStage stage(s);
    stage.moveTo(A, c.target, ms(0));
    // The axis starts at 0 and runs one unit a millisecond, so the distance is also the arrival
    // time: 200 ms for a stop at -200.
    long long arrival = std::llabs(c.stopsAt);
    // Only reaching the limit trips its switch.
    EXPECT_FALSE(stage.sensors(A, ms(arrival - 1)).limitCw);
    EXPECT_FALSE(stage.sensors(A, ms(arrival - 1)).limitCcw);
    EXPECT_EQ(stage.statusLetter(A, ms(arrival - 1)), 'D');

    EXPECT_EQ(stage.position(A, ms(arrival + 1000)), c.stopsAt);
    EXPECT_EQ(stage.sensors(A, ms(arrival)).limitCw, c.cw);
    EXPECT_EQ(stage.sensors(A, ms(arrival)).limitCcw, c.ccw);
    // The condition is cw or ccw taken together, as || binds tighter than the question mark.
    EXPECT_EQ(stage.statusLetter(A, ms(arrival + 1000)), c.cw || c.ccw ? 'L' : 'K');
}

INSTANTIATE_TEST_SUITE_P(Stage, Limits, ::testing::ValuesIn(limitCases));

TEST(SimulatedStage, LimitHoldsUntilTheNextMove)
{
    StageSettings s = settings(1000.0);
    s.axes[A] = {-200, 500, 0};
    SimulatedStage stage(s);
    stage.moveTo(A, 800, ms(0));
    EXPECT_EQ(stage.statusLetter(A, ms(10'000)), 'L');
    EXPECT_TRUE(stage.sensors(A, ms(10'000)).limitCw);
    // Pushing on past it stops at once, again at the limit.
    stage.moveBy(A, 10, ms(10'000));
    // The target of 510 is cut back to 500, where the axis already stands. The move has no
    // distance to cover, so L shows at the same instant with no D before it.
    EXPECT_EQ(stage.statusLetter(A, ms(10'000)), 'L');
    EXPECT_EQ(stage.position(A, ms(10'000)), 500);
    stage.moveBy(A, -100, ms(11'000));
    // The switch clears as the move away begins, with the axis still at 500. The 100 units to 400
    // then end at 11'100 ms.
    EXPECT_FALSE(stage.sensors(A, ms(11'000)).limitCw);
    EXPECT_EQ(stage.statusLetter(A, ms(11'000)), 'D');
    EXPECT_EQ(stage.statusLetter(A, ms(11'100)), 'K');
}

TEST(SimulatedStage, WithoutLimitsTheReplyFieldsBoundTheTravel)
{
    SimulatedStage stage(settings(StageSettings::maxSpeed));
    // The largest argument a command can carry reaches past the ends of the range from 0, so both
    // axes are stopped by the bounds.
    stage.moveBy(A, SimCommand::maxArgument, ms(0));
    stage.moveBy(B, -SimCommand::maxArgument, ms(0));
    EXPECT_EQ(stage.position(A, ms(1000)), StageSettings::highestPosition);
    EXPECT_EQ(stage.position(B, ms(1000)), StageSettings::lowestPosition);
    EXPECT_EQ(stage.statusLetter(A, ms(1000)), 'L');
    // Even at the ends of the travel the replies keep their fixed lengths, on which a client that
    // reads by offset depends.
    EXPECT_EQ(stage.statusReply(A, ms(1000)).size(), 12u);
    EXPECT_EQ(stage.statusReply(B, ms(1000)).size(), 12u);
    EXPECT_EQ(stage.positionsReply(ms(1000)).size(), 21u);
}

TEST(SimulatedStage, ExecuteAnswersQueriesAndNotMoves)
{
    SimulatedStage stage(settings(1000.0));
    auto run = [&](std::string_view line, long long atMs) {
        std::optional<SimCommand> command = parseCommand(line);
        EXPECT_TRUE(command) << line;
        // A line that failed to parse has no command to execute. Returning nothing lets the test
        // go on, with the failure already reported.
        return command ? stage.execute(*command, ms(atMs)) : std::nullopt;
    };
    EXPECT_FALSE(run("AGO:A1500", 0));
    EXPECT_FALSE(run("MGO:B-250", 0));
    // Both axes have run for 100 ms, A towards 1500 and B towards -250, so they stand at 100 and
    // -100 and still show D.
    EXPECT_EQ(run("Q:A0", 100), "     100,D\r\n");
    EXPECT_EQ(run("Q:B0", 100), "    -100,D\r\n");
    EXPECT_EQ(run("Q:1", 2000), "     1500,     -250\r\n");
    EXPECT_FALSE(run("H:A", 2000));
    // The return to the origin starts at 2000 ms from 1500, so it ends at exactly 3500.
    EXPECT_EQ(run("Q:A0", 3500), "       0,K\r\n");
    EXPECT_EQ(run("I:", 3500), "0011,0000\r\n");
}

}  // namespace
