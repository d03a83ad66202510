// The prompt exchange of pirvctl, Python and the Tango server, on the scripted
// device and its virtual clock, against a controller that sends its replies at
// 9600 baud after a turnaround: each reply is read once its last byte is in,
// nothing late is ever read, the controller gets its quiet, and every count and
// bound stays that of the fixed exchange.
#include "ScriptedLink.h"

#include "controller/Protocol.h"

#include <string>
#include <utility>
#include <vector>

namespace commtest {
namespace {

constexpr std::uint64_t turnaroundMs = 5;

// When byte i (from 0) of a reply is in, from its command's send: a character
// time apart at 9600 baud, rounded up to the virtual clock's microseconds.
std::uint64_t byteInUs(std::size_t i)
{
    return turnaroundMs * 1000 +
           ((i + 1) * protocol::characterBits * 1000000 + protocol::baudRate - 1) / protocol::baudRate;
}

class PromptTest : public ScriptedControllerTest {
protected:
    PromptTest()
    {
        controller.exchange = StageController::Exchange::prompt;
        device.script = [this](const std::string& line) {
            sentAtUs.push_back(backend.nowUs());
            auto queued = replies.find(line);
            if (queued == replies.end() || queued->second.empty()) return true;
            std::string text = queued->second.front();
            if (queued->second.size() > 1 || !repeatLast) queued->second.pop_front();
            atLineSpeed(text);
            return true;
        };
    }

    void atLineSpeed(const std::string& text)
    {
        for (std::size_t i = 0; i < text.size(); ++i) backend.arriveInUs(text.substr(i, 1), byteInUs(i));
        lastByteInUs = backend.nowUs() + byteInUs(text.size() - 1);
    }

    std::vector<std::uint64_t> sentAtUs;  // each write's time on the virtual clock
    std::uint64_t lastByteInUs = 0;
};

struct QueryCase {
    const char* name;
    std::string line;
    std::string reply;
    int (*query)(StageController&);
};

std::ostream& operator<<(std::ostream& out, const QueryCase& c) { return out << c.name; }

const QueryCase queryCases[] = {
    {"Positions", positionsLine, ScriptedController::positionsReply("1500", "-250"),
     [](StageController& c) { return c.QueryPositions(); }},
    {"Status", statusALine, ScriptedController::statusReply("1500", "K"),
     [](StageController& c) { return c.QueryAxisStatus(1); }},
    {"Sensors", "I:\r\n", "10010100001", [](StageController& c) { return c.QuerySensors(); }},
};

class PromptQuery : public PromptTest, public ::testing::WithParamInterface<QueryCase> {};

// Read as the last byte arrives, not at some look after it, with the fixed
// exchange's bytes on the wire; the next command waits out the controller's
// quiet, one character time and no more.
TEST_P(PromptQuery, ReadsTheReplyOnceItIsAllInAndLeavesTheControllerItsQuiet)
{
    const QueryCase& c = GetParam();
    openController();
    replies[c.line] = {c.reply, c.reply};

    EXPECT_EQ(c.query(controller), 0);
    EXPECT_EQ(lines, std::vector<std::string>{c.line});
    EXPECT_TRUE(controller.LastQueryAnswered());
    EXPECT_EQ(std::string(controller.reply), c.reply);
    EXPECT_EQ(backend.nowUs(), lastByteInUs);
    const std::uint64_t firstReplyIn = lastByteInUs;

    EXPECT_EQ(c.query(controller), 0);
    ASSERT_EQ(sentAtUs.size(), 2u);
    EXPECT_EQ(sentAtUs[1] - firstReplyIn, protocol::quietUs) << "a character time of quiet, 1042 us";
    std::vector<std::uint64_t> quiet;
    for (const auto& call : backend.callsOf("SleepMicroseconds")) quiet.push_back(call.args[0]);
    EXPECT_EQ(quiet, std::vector<std::uint64_t>{protocol::quietUs}) << "waited out to the microsecond";
}

INSTANTIATE_TEST_SUITE_P(Prompt, PromptQuery, ::testing::ValuesIn(queryCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The fixed exchange's counts and times: 3002 sends, 3001 attempts of the
// 100 ms bound and the 10 ms drain, about 330 s.
TEST_F(PromptTest, ASilentControllerGetsTheQuery3002TimesOver3001AttemptsOfTheFixedLength)
{
    openController();

    EXPECT_EQ(controller.QueryPositions(), 1);

    EXPECT_EQ(sendsOf(positionsLine), protocol::readingAttempts + 1);
    EXPECT_EQ(backend.nowMs, std::uint64_t(protocol::readingAttempts) * protocol::unansweredAttemptMs);
    EXPECT_EQ(controller.LastOutcome(), StageController::Outcome::silent);
    for (std::size_t i = 1; i < sentAtUs.size(); ++i) {
        ASSERT_EQ(sentAtUs[i] - sentAtUs[i - 1], protocol::unansweredAttemptMs * 1000u) << "attempt " << i;
    }
}

struct LateCase {
    const char* name;
    // The first send's answer: bytes and when each part is in after the send.
    std::vector<std::pair<std::string, std::uint64_t>> firstAnswer;
    bool garbled;
};

std::ostream& operator<<(std::ostream& out, const LateCase& c) { return out << c.name; }

const LateCase lateCases[] = {
    // Whole, one millisecond past the bound.
    {"WholeReplyPastTheBound", {{"    1500      -250   ", protocol::replyWaitMs + 1}}, false},
    // Begun in time, ended past the bound: its tail would be the next reply's head.
    {"TailPastTheBound", {{"    1500      -", 90}, {"250   ", protocol::replyWaitMs + 5}}, false},
    // Its tail comes after the drain, just before the next send.
    {"TailAfterTheDrain", {{"    1500      -", 90}, {"250   ", protocol::unansweredAttemptMs}}, false},
    // More than a reply: the bytes after it are no later reply's.
    {"TrailingBytes", {{"    1500      -250   ", 20}, {"\r\n  99", 21}}, false},
    {"Noise", {{"\xff\xfe\xfd", protocol::replyWaitMs + 1}}, true},
};

class PromptLate : public PromptTest, public ::testing::WithParamInterface<LateCase> {};

// Each attempt reads only what its own send asked for.
TEST_P(PromptLate, IsNeverReadAsAReply)
{
    openController();
    int sends = 0;
    device.script = [&](const std::string&) {
        sentAtUs.push_back(backend.nowUs());
        if (++sends == 1) {
            for (const auto& [text, delayMs] : GetParam().firstAnswer) backend.arrive(text, delayMs);
        } else {
            atLineSpeed("       7        -8   ");
        }
        return true;
    };
    controller.keepAsking = [&](int attempt) { return attempt < 2; };

    EXPECT_EQ(controller.QueryPositions(), 0);

    const bool trailing = std::string(GetParam().name) == "TrailingBytes";
    if (trailing) {
        EXPECT_EQ(controller.positionA, 1500);
        EXPECT_EQ(controller.positionB, -250);
        EXPECT_EQ(controller.QueryPositions(), 0) << "the bytes after the reply are thrown away at the next send";
    }
    EXPECT_EQ(lines, (std::vector<std::string>{positionsLine, positionsLine})) << "the bytes on the wire stay";
    EXPECT_EQ(controller.positionA, 7);
    EXPECT_EQ(controller.positionB, -8);
    EXPECT_EQ(backend.queued(), 0u);
    if (!trailing) {
        EXPECT_EQ(sentAtUs[1], protocol::unansweredAttemptMs * 1000u) << "the fixed exchange's attempt";
    }

    // Given up on, the same noise says the line is garbled, not silent.
    device.script = [&](const std::string&) {
        for (const auto& [text, delayMs] : GetParam().firstAnswer) backend.arrive(text, delayMs);
        return true;
    };
    if (trailing) return;
    EXPECT_EQ(controller.QueryPositions(), 1);
    EXPECT_EQ(controller.LastOutcome(), StageController::Outcome::stopped);
    EXPECT_EQ(controller.LastRepliesGarbled(), GetParam().garbled);
}

INSTANTIATE_TEST_SUITE_P(Prompt, PromptLate, ::testing::ValuesIn(lateCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A reply it cannot use ends the attempt as an unanswered one: at its bound,
// after the drain, so a line at another speed is given up as late as before.
TEST_F(PromptTest, AReplyThatIsNoReplyEndsItsAttemptAsTheFixedExchangeDoes)
{
    for (const std::string& wrong : {std::string(21, 'x'), std::string("\x80\x80\x80", 3) + std::string(18, ' ')}) {
        SCOPED_TRACE(wrong);
        controller.Close();
        openController();
        sentAtUs.clear();
        replies[positionsLine] = {wrong, ScriptedController::positionsReply("1", "2")};

        EXPECT_EQ(controller.QueryPositions(), 0);

        ASSERT_EQ(sentAtUs.size(), 2u);
        EXPECT_EQ(sentAtUs[1] - sentAtUs[0], protocol::unansweredAttemptMs * 1000u);
        EXPECT_EQ(controller.positionB, 2);
    }
}

// After a reply and its quiet the next attempt begins between two of the
// clock's milliseconds; it still gives up at its bound to the microsecond, and
// a reply whole a microsecond later is not read.
TEST_F(PromptTest, AnAttemptBegunBetweenTwoMillisecondsEndsAtItsBoundToTheMicrosecond)
{
    openController();
    int sends = 0;
    device.script = [&](const std::string&) {
        sentAtUs.push_back(backend.nowUs());
        ++sends;
        if (sends == 2) {
            backend.arriveInUs(ScriptedController::positionsReply("5", "6"), protocol::replyWaitMs * 1000 + 1);
        } else {
            atLineSpeed(sends == 1 ? ScriptedController::positionsReply("1", "2")
                                   : ScriptedController::positionsReply("7", "-8"));
        }
        return true;
    };
    EXPECT_EQ(controller.QueryPositions(), 0);
    const std::uint64_t replyInUs = lastByteInUs;

    EXPECT_EQ(controller.QueryPositions(), 0);

    ASSERT_EQ(sentAtUs.size(), 3u);
    EXPECT_EQ(sentAtUs[1] - replyInUs, protocol::quietUs);
    EXPECT_NE(sentAtUs[1] % 1000, 0u) << "the attempt begins between two milliseconds";
    EXPECT_EQ(sentAtUs[2] - sentAtUs[1], protocol::unansweredAttemptMs * 1000u) << "its bound, then the drain";
    EXPECT_EQ(controller.positionA, 7) << "the late reply is thrown away";
    EXPECT_EQ(controller.positionB, -8);
}

// A motion's end is seen with the first status reply after the axis arrived.
TEST_F(PromptTest, AMotionWaitSeesTheEndWithinOneStatusExchange)
{
    openController();
    constexpr std::uint64_t arrivalUs = 1000000;
    device.script = [&](const std::string& line) {
        sentAtUs.push_back(backend.nowUs());
        if (line == statusALine) atLineSpeed(statusReply("1500", backend.nowUs() < arrivalUs ? "D" : "K"));
        return true;
    };

    EXPECT_EQ(controller.MoveAbsolute(1, 1500), 0);

    EXPECT_EQ(controller.LastOutcome(), StageController::Outcome::answered);
    // A status exchange on this line: the reply's last byte, then the quiet.
    const std::uint64_t statusExchangeUs = byteInUs(protocol::statusReplyLength - 1) + protocol::quietUs;
    EXPECT_EQ(lines.front(), "AGO:A1500\r\n");
    EXPECT_GE(sentAtUs.back(), arrivalUs);
    EXPECT_LE(sentAtUs.back(), arrivalUs + statusExchangeUs) << "asked again as soon as the line answered";
    EXPECT_EQ(backend.nowUs(), lastByteInUs) << "the settled reply read as its last byte came";
    EXPECT_GE(sendsOf(statusALine), static_cast<int>(arrivalUs / statusExchangeUs));
}

// Not 3002 fast queries: the wait's time is the fixed exchange's, about 330 s.
TEST_F(PromptTest, AnAxisThatStaysBusyEndsTheWaitAfterTheFixedExchangesTime)
{
    openController();
    int statusQueries = 0;
    device.script = [&](const std::string& line) {
        if (line == statusALine) {
            ++statusQueries;
            atLineSpeed(statusReply("1", "D"));
        }
        // A long wait's record would only cost memory.
        backend.calls.clear();
        return true;
    };

    EXPECT_EQ(controller.MoveAbsolute(1, 1500), 1);

    EXPECT_EQ(controller.LastOutcome(), StageController::Outcome::silent);
    EXPECT_TRUE(controller.LastQueryAnswered());
    EXPECT_EQ(controller.busy, 1);
    EXPECT_GE(backend.nowMs, protocol::motionWaitMs);
    EXPECT_LE(backend.nowUs(), protocol::motionWaitMs * 1000 + byteInUs(protocol::statusReplyLength) + protocol::quietUs);
    EXPECT_GT(statusQueries, protocol::motionWaitQueries);
}

// The dialog's exchange stays as it was, whatever a prompt one did before.
TEST_F(PromptTest, TheFixedExchangeKeepsItsWaitsOnTheSameController)
{
    openController();
    replies[positionsLine] = {ScriptedController::positionsReply("1", "2"), ScriptedController::positionsReply("3", "4")};
    EXPECT_EQ(controller.QueryPositions(), 0);
    controller.exchange = StageController::Exchange::fixed;
    backend.calls.clear();
    const std::uint64_t before = backend.nowMs;

    EXPECT_EQ(controller.QueryPositions(), 0);

    std::vector<std::uint64_t> sleeps;
    for (const auto& call : backend.callsOf("Sleep")) sleeps.push_back(call.args[0]);
    EXPECT_EQ(sleeps, (std::vector<std::uint64_t>{100, 10})) << "no quiet wait, the reply wait, the drain's poll";
    EXPECT_EQ(backend.count("SleepMicroseconds"), 0u) << "the dialog's clock is the millisecond";
    EXPECT_EQ(backend.count("SetCommTimeouts"), 0u) << "and its reads take what is queued";
    EXPECT_EQ(backend.nowMs - before, 110u);
    EXPECT_EQ(controller.positionA, 3);
}

}  // namespace
}  // namespace commtest
