// How each operation of the controller client ended, beside its int result: one
// row for each way an operation ends, on the scripted device and its virtual
// clock, so the silent rows' 330 s of attempts take microseconds.
#include "ScriptedLink.h"

#include <functional>
#include <limits>

namespace commtest {
namespace {

using Outcome = StageController::Outcome;
using Ending = StageController::Ending;

const std::string positions = "    1500      -250   ";
const std::string sensors = "10000000001";

class OutcomeTest : public ScriptedControllerTest {
public:
    // For the rows' arrangements.
    using ScriptedControllerTest::backend;
    using ScriptedControllerTest::controller;
    using ScriptedControllerTest::device;
    using ScriptedControllerTest::openController;
    using ScriptedControllerTest::repeatLast;
    using ScriptedControllerTest::replies;

    // The line hangs up as soon as line is written: the write went out, nothing comes back.
    void hangUpOn(const std::string& line)
    {
        device.script = [this, line](const std::string& written) {
            if (written == line) backend.hungUp = true;
            return written == line;
        };
    }
    // The line hangs up at the first query and the next call starts on a lost line.
    void loseTheLine()
    {
        openController();
        hangUpOn(positionsLine);
        ASSERT_EQ(controller.QueryPositions(), StageController::failed);
        ASSERT_TRUE(controller.LineLost());
    }
};

struct OutcomeCase {
    const char* name;
    std::function<void(OutcomeTest&)> arrange;
    std::function<int(StageController&)> act;
    int result;
    Outcome outcome;
    Ending ending;  // what the faces read: the outcome, and what a query's or a wait's replies said
    bool writes;    // whether the call itself writes to the line
};

std::ostream& operator<<(std::ostream& out, const OutcomeCase& c) { return out << c.name; }

void opened(OutcomeTest& t) { t.openController(); }

const OutcomeCase outcomeCases[] = {
    // Answered: the reply came, or a move's status said it had settled.
    {"OpenOpensAndConfigures", nullptr, [](StageController& c) { return c.Open(); }, 0, Outcome::answered, Ending::done,
     false},
    {"PositionsAnswered",
     [](OutcomeTest& t) {
         t.openController();
         t.replies[positionsLine] = {positions};
     },
     [](StageController& c) { return c.QueryPositions(); }, 0, Outcome::answered, Ending::done, true},
    {"SensorsAnswered",
     [](OutcomeTest& t) {
         t.openController();
         t.replies["I:\r\n"] = {sensors};
     },
     [](StageController& c) { return c.QuerySensors(); }, 0, Outcome::answered, Ending::done, true},
    // The 1 of a busy axis is an answer too, unlike the 1 of a status query that gave up.
    {"StatusOfABusyAxisAnswered",
     [](OutcomeTest& t) {
         t.openController();
         t.replies["Q:B0\r\n"] = {statusReply("250", "D")};
     },
     [](StageController& c) { return c.QueryAxisStatus(2); }, 1, Outcome::answered, Ending::done, true},
    {"MoveSettled",
     [](OutcomeTest& t) {
         t.openController();
         t.replies[statusALine] = {statusReply("100", "D"), statusReply("1500", "K")};
     },
     [](StageController& c) { return c.MoveAbsolute(1, 1500); }, 0, Outcome::answered, Ending::done, true},
    {"MoveStoppedAtALimit",
     [](OutcomeTest& t) {
         t.openController();
         t.replies[statusALine] = {statusReply("100", "D"), statusReply("900", "L")};
     },
     [](StageController& c) { return c.MoveAbsolute(1, 1500); }, 0, Outcome::answered, Ending::atLimit, true},
    {"LineEchoAnswered",
     [](OutcomeTest& t) {
         t.openController();
         t.replies["VER\r\n"] = {"1.0\r\n"};
     },
     [](StageController& c) {
         std::string got;
         return c.SendLine("VER", got);
     },
     0, Outcome::answered, Ending::done, true},
    {"ReopenFindsTheDeviceAgain",
     [](OutcomeTest& t) {
         t.loseTheLine();
         t.device.script = nullptr;
     },
     [](StageController& c) { return c.Reopen(); }, 0, Outcome::answered, Ending::done, false},

    // Silent: every attempt made, no valid reply; a move whose axis never settles.
    {"PositionsSilentAfterAllAttempts", opened, [](StageController& c) { return c.QueryPositions(); }, 1,
     Outcome::silent, Ending::silent, true},
    {"ShortRepliesOnlyAreSilence",
     [](OutcomeTest& t) {
         t.openController();
         t.repeatLast = true;
         t.replies[positionsLine] = {positions.substr(0, 20)};
     },
     [](StageController& c) { return c.QueryPositions(); }, 1, Outcome::silent, Ending::silent, true},
    {"StatusSilent", opened, [](StageController& c) { return c.QueryAxisStatus(1); }, 1, Outcome::silent, Ending::silent,
     true},
    {"MoveWhoseStatusGoesSilent",
     [](OutcomeTest& t) {
         t.openController();
         t.replies[statusALine] = {statusReply("9", "D")};
     },
     [](StageController& c) { return c.MoveRelativePlus(1, 250); }, 1, Outcome::silent, Ending::silent, true},
    {"MoveThatNeverSettles",
     [](OutcomeTest& t) {
         t.openController();
         t.repeatLast = true;
         t.replies["Q:B0\r\n"] = {statusReply("9", "D")};
     },
     [](StageController& c) { return c.MoveToOrigin(2); }, 1, Outcome::silent, Ending::stillMoving, true},

    // Garbled: as silent, but bytes came that no controller writes there.
    {"PositionsGarbledAfterAllAttempts",
     [](OutcomeTest& t) {
         t.openController();
         t.repeatLast = true;
         t.replies[positionsLine] = {std::string(21, 'x')};
     },
     [](StageController& c) { return c.QueryPositions(); }, 1, Outcome::silent, Ending::garbled, true},
    // A move whose axis was idle before and whose status then goes silent ends
    // as the wait would, with 0; nothing confirmed it.
    {"MoveWhoseFirstStatusIsSilent", opened, [](StageController& c) { return c.MoveAbsolute(1, 1500); }, 0,
     Outcome::silent, Ending::silent, true},
    {"LineEchoSilent", opened,
     [](StageController& c) {
         std::string got;
         return c.SendLine("Q:1", got);
     },
     1, Outcome::silent, Ending::silent, true},

    // Line lost: the device went away during the call, or before it.
    {"LineLostDuringAQuery", [](OutcomeTest& t) { t.openController(); t.hangUpOn(positionsLine); },
     [](StageController& c) { return c.QueryPositions(); }, 1, Outcome::lineLost, Ending::lineLost, true},
    {"LineLostDuringAMoveWait", [](OutcomeTest& t) { t.openController(); t.hangUpOn(statusALine); },
     [](StageController& c) { return c.MoveAbsolute(1, 1500); }, 1, Outcome::lineLost, Ending::lineLost, true},
    {"LineLostBeforeAQuery", [](OutcomeTest& t) { t.loseTheLine(); },
     [](StageController& c) { return c.QuerySensors(); }, 1, Outcome::lineLost, Ending::lineLost, false},
    {"LineLostBeforeAMove", [](OutcomeTest& t) { t.loseTheLine(); },
     [](StageController& c) { return c.MoveToOrigin(1); }, 1, Outcome::lineLost, Ending::lineLost, false},

    // Stopped: keepAsking said no before an attempt.
    {"QueryStoppedByKeepAsking",
     [](OutcomeTest& t) {
         t.openController();
         t.controller.keepAsking = [](int attempt) { return attempt < 3; };
     },
     [](StageController& c) { return c.QueryPositions(); }, 1, Outcome::stopped, Ending::stopped, true},
    {"MoveWaitStoppedByKeepAsking",
     [](OutcomeTest& t) {
         t.openController();
         t.repeatLast = true;
         t.replies[statusALine] = {statusReply("9", "D")};
         t.controller.keepAsking = [n = 0](int) mutable { return ++n <= 5; };
     },
     [](StageController& c) { return c.MoveAbsolute(1, 1500); }, 1, Outcome::stopped, Ending::stoppedMoving, true},

    {"QueryOnGarbleStoppedByKeepAsking",
     [](OutcomeTest& t) {
         t.openController();
         t.repeatLast = true;
         t.replies[positionsLine] = {std::string(21, 'x')};
         t.controller.keepAsking = [](int attempt) { return attempt < 3; };
     },
     [](StageController& c) { return c.QueryPositions(); }, 1, Outcome::stopped, Ending::stoppedGarbled, true},
    // Before any status said busy: a plain stop, not one of a moving axis.
    {"MoveWaitStoppedAtItsFirstStatus",
     [](OutcomeTest& t) {
         t.openController();
         t.controller.keepAsking = [](int) { return false; };
     },
     [](StageController& c) { return c.MoveAbsolute(1, 1500); }, 1, Outcome::stopped, Ending::stopped, true},

    // Not opened: no port was ever opened, or Open failed.
    {"QueryWithoutOpen", nullptr, [](StageController& c) { return c.QueryPositions(); }, 1, Outcome::notOpened,
     Ending::notOpened, false},
    {"MoveWithoutOpen", nullptr, [](StageController& c) { return c.MoveAbsolute(2, 10); }, 1, Outcome::notOpened,
     Ending::notOpened, false},
    {"OpenFindsNoDevice", [](OutcomeTest& t) { t.backend.deviceExists = false; },
     [](StageController& c) { return c.Open(); }, 1, Outcome::notOpened, Ending::notOpened, false},
    {"OpenWhoseSettingsAreRefused", [](OutcomeTest& t) { t.backend.force("SetCommState", Result{}); },
     [](StageController& c) { return c.Open(); }, 3, Outcome::notOpened, Ending::notOpened, false},
    {"ReopenFindsTheDeviceStillGone",
     [](OutcomeTest& t) {
         t.loseTheLine();
         t.backend.deviceExists = false;
     },
     [](StageController& c) { return c.Reopen(); }, 1, Outcome::notOpened, Ending::notOpened, false},
    {"QueryAfterAFailedOpen",
     [](OutcomeTest& t) {
         t.backend.deviceExists = false;
         ASSERT_EQ(t.controller.Open(), StageController::failed);
     },
     [](StageController& c) { return c.QuerySensors(); }, 1, Outcome::notOpened, Ending::notOpened, false},

    // Refused: a check said no before anything was written, open line or not.
    {"MoveOnAnUnknownAxis", opened, [](StageController& c) { return c.MoveAbsolute(3, 10); }, 1,
     Outcome::refused, Ending::refused, false},
    {"OriginOfAxisZero", opened, [](StageController& c) { return c.MoveToOrigin(0); }, 1, Outcome::refused,
     Ending::refused, false},
    {"StatusOfAnUnknownAxis", opened, [](StageController& c) { return c.QueryAxisStatus(3); }, 1,
     Outcome::refused, Ending::refused, false},
    {"ValueWhoseCommandDoesNotFit", opened, [](StageController& c) { return c.MoveAbsolute(1, 1e13f); }, 1,
     Outcome::refused, Ending::refused, false},
    // 999999995904 fits in 12 characters; its negation does not.
    {"NegatedValueWhoseCommandDoesNotFit", opened,
     [](StageController& c) { return c.MoveRelativeMinus(2, 1e12f); }, 1, Outcome::refused, Ending::refused, false},
    {"ValueThatIsNotANumber", opened,
     [](StageController& c) { return c.MoveRelativePlus(1, std::numeric_limits<float>::quiet_NaN()); }, 1,
     Outcome::refused, Ending::refused, false},
    {"RefusedWithoutALine", nullptr, [](StageController& c) { return c.MoveAbsolute(0, 10); }, 1,
     Outcome::refused, Ending::refused, false},
};

class OperationOutcome : public OutcomeTest, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(OperationOutcome, IsSetWhereTheOperationEnds)
{
    const OutcomeCase& c = GetParam();
    if (c.arrange) c.arrange(*this);
    if (HasFatalFailure()) return;
    // Whatever came before is overwritten: a call before the one under test
    // leaves an outcome other than the row's.
    if (c.outcome == Outcome::refused) {
        if (controller.LineOpen()) {
            replies[positionsLine].push_back(positions);
            ASSERT_EQ(controller.QueryPositions(), 0);
        }
    } else {
        ASSERT_EQ(controller.MoveAbsolute(9, 0), StageController::failed);
        ASSERT_EQ(controller.LastOutcome(), Outcome::refused);
    }
    ASSERT_NE(controller.LastOutcome(), c.outcome);
    std::size_t writtenBefore = backend.written.size();

    EXPECT_EQ(c.act(controller), c.result);

    EXPECT_EQ(controller.LastOutcome(), c.outcome);
    EXPECT_EQ(controller.LastEnding(), c.ending);
    EXPECT_EQ(backend.written.size() > writtenBefore, c.writes) << backend.written.substr(writtenBefore, 40);
}

INSTANTIATE_TEST_SUITE_P(Outcome, OperationOutcome, ::testing::ValuesIn(outcomeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The silent rows' attempts ran on the virtual clock: 3002 sends, 3001 waits of
// 110 ms, about 330 s that took no real time.
TEST_F(OutcomeTest, SilenceIsTheWholeAttemptLimitOnTheVirtualClock)
{
    openController();

    EXPECT_EQ(controller.QueryPositions(), 1);

    EXPECT_EQ(controller.LastOutcome(), Outcome::silent);
    EXPECT_EQ(sendsOf(positionsLine), 3002);
    EXPECT_EQ(backend.nowMs, 3001u * 110u);
}

// A wait taken in turns (keepAsking ending it after each status query, as a
// caller does that lets others use the controller in between) and resumed each
// time is the one wait: the same bound of status queries and the same endings.
TEST_F(OutcomeTest, AResumedWaitKeepsItsCountAndWhatItSaw)
{
    openController();
    repeatLast = true;
    replies[statusALine] = {statusReply("9", "D")};
    int queriesThisTurn = 0;
    controller.keepAsking = [&queriesThisTurn](int attempt) { return attempt > 0 || queriesThisTurn++ == 0; };
    ASSERT_EQ(controller.StartMotion(1, StageController::Motion::Absolute, 1500), 0);

    int turns = 1;
    int result = controller.WaitForStop(1);
    while (controller.LastEnding() == Ending::stoppedMoving && turns < 5000) {
        // Another call had the controller in between: a status of the other axis.
        controller.busy = 0;
        queriesThisTurn = 0;
        ++turns;
        result = controller.ResumeWait(1);
    }

    EXPECT_EQ(result, StageController::failed);
    EXPECT_EQ(controller.LastEnding(), Ending::stillMoving);
    EXPECT_EQ(sendsOf(statusALine), 3002);
    EXPECT_EQ(turns, 3002);
}

// The waits of both axes taken in turns, as the Tango server runs two moves
// at once: each keeps its own count and bound, whatever the other's began.
TEST_F(OutcomeTest, TheWaitsOfBothAxesInTurnsEachKeepTheirOwnCount)
{
    openController();
    repeatLast = true;
    replies[statusALine] = {statusReply("9", "D")};
    replies[statusBLine] = {statusReply("7", "D")};
    int queriesThisTurn = 0;
    controller.keepAsking = [&queriesThisTurn](int attempt) { return attempt > 0 || queriesThisTurn++ == 0; };
    ASSERT_EQ(controller.StartMotion(1, StageController::Motion::Absolute, 1500), 0);
    ASSERT_EQ(controller.StartMotion(2, StageController::Motion::Absolute, 700), 0);

    bool begun[2] = {false, false};
    bool over[2] = {false, false};
    int asked[2] = {0, 0};
    for (int turn = 0; turn < 10000 && !(over[0] && over[1]); ++turn) {
        int i = turn % 2;
        if (over[i]) continue;
        queriesThisTurn = 0;
        if (begun[i]) controller.ResumeWait(i + 1);
        else controller.WaitForStop(i + 1);
        begun[i] = true;
        ++asked[i];
        if (controller.LastEnding() == Ending::stoppedMoving) continue;
        over[i] = true;
        EXPECT_EQ(controller.LastEnding(), Ending::stillMoving) << i;
    }
    EXPECT_EQ(asked[0], 3002);
    EXPECT_EQ(asked[1], 3002);
    EXPECT_EQ(sendsOf(statusALine), 3002);
}

TEST_F(OutcomeTest, AResumedWaitEndsAsTheWaitWould)
{
    openController();
    replies[statusALine] = {statusReply("9", "D"), statusReply("900", "L")};
    int queriesThisTurn = 0;
    controller.keepAsking = [&queriesThisTurn](int attempt) { return attempt > 0 || queriesThisTurn++ == 0; };
    ASSERT_EQ(controller.StartMotion(1, StageController::Motion::Absolute, 1500), 0);
    ASSERT_EQ(controller.WaitForStop(1), StageController::failed);
    ASSERT_EQ(controller.LastEnding(), Ending::stoppedMoving);

    queriesThisTurn = 0;
    EXPECT_EQ(controller.ResumeWait(1), 0);
    EXPECT_EQ(controller.LastEnding(), Ending::atLimit);

    // A resumed wait whose status goes silent: the axis was last seen busy, so
    // the wait does not end as done, and the ending is the silence.
    replies[statusALine] = {statusReply("9", "D")};
    ASSERT_EQ(controller.StartMotion(1, StageController::Motion::Absolute, 1500), 0);
    queriesThisTurn = 0;
    ASSERT_EQ(controller.WaitForStop(1), StageController::failed);
    queriesThisTurn = 0;
    controller.busy = 0;
    EXPECT_EQ(controller.ResumeWait(1), StageController::failed);
    EXPECT_EQ(controller.LastEnding(), Ending::silent);
}

// --- Stopped at a limit ---

struct LimitCase {
    const char* letters;  // the settling status reply's bytes 9 to 11
    bool atLimit;
};

std::ostream& operator<<(std::ostream& out, const LimitCase& c) { return out << '"' << c.letters << '"'; }

const LimitCase limitCases[] = {
    {"L", true},     // stopped at a limit
    {"K", false},    // arrived where it was sent
    {"  L", true},   // the letter anywhere in the three
    {"LK", false},   // the last deciding letter decides
    {"KL", true},
    {"LxK", false},  // other bytes decide nothing
    {"KxL", true},
};

class MoveAtLimit : public OutcomeTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(MoveAtLimit, TellsWhetherTheLastStatusLetterWasTheLimitLetter)
{
    const LimitCase& c = GetParam();
    openController();
    // A move before that ended the other way, so that the answer is this move's.
    replies[statusALine] = {statusReply("0", c.atLimit ? "K" : "L"), statusReply("100", "D"),
                            statusReply("1000", c.letters)};
    ASSERT_EQ(controller.MoveToOrigin(1), 0);
    ASSERT_EQ(controller.LastMoveAtLimit(), !c.atLimit);

    EXPECT_EQ(controller.MoveAbsolute(1, 5000), 0) << "a move that stopped at a limit has settled";

    EXPECT_EQ(controller.LastOutcome(), Outcome::answered);
    EXPECT_EQ(controller.LastMoveAtLimit(), c.atLimit);
    EXPECT_EQ(controller.positionA, 1000);
}

INSTANTIATE_TEST_SUITE_P(Limit, MoveAtLimit, ::testing::ValuesIn(limitCases));

}  // namespace
}  // namespace commtest
