// The controller client on the scripted device and its virtual clock: opening,
// the attempt limits of queries and motion waits, and what each leaves behind.
#include "ScriptedLink.h"

#include "serial/Rs232cPort.h"

#include <cstring>
#include <functional>
#include <utility>
#include <vector>

namespace commtest {
namespace {

const std::string fifty(50, '0');

std::string repeated(const std::string& text, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

using ControllerTest = ScriptedControllerTest;

// --- Open and Close ---

struct OpenCase {
    const char* name;
    std::function<void(ScriptedBackend&)> script;
    int result;
    bool configured;
};

std::ostream& operator<<(std::ostream& out, const OpenCase& c) { return out << c.name; }

const OpenCase openCases[] = {
    {"Opened", nullptr, 0, true},
    {"PortDoesNotOpen", [](ScriptedBackend& b) { b.deviceExists = false; }, 1, false},
    {"EventRefused", [](ScriptedBackend& b) { b.force("CreateEventA", Result{}); }, 1, false},
    {"MaskRefused", [](ScriptedBackend& b) { b.force("SetCommMask", Result{}); }, 3, false},
    {"LineRefused", [](ScriptedBackend& b) { b.force("SetCommState", Result{}); }, 3, false},
};

class ControllerOpen : public ControllerTest, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(ControllerOpen, AttachesOnePortWhateverTheResult)
{
    const OpenCase& c = GetParam();
    if (c.script) c.script(backend);

    EXPECT_EQ(controller.Open(), c.result);

    ASSERT_NE(controller.port, nullptr) << "the port stays attached after a failure";
    EXPECT_EQ(backend.lastFileName, "COM1");
    if (c.configured) {
        EXPECT_EQ(backend.callsOf("SetCommState")[0].text(), "SetCommState 16 28 9600 8 0 0 1 1");
        EXPECT_EQ(controller.port->inQueueSize, 128);
        EXPECT_EQ(controller.port->outQueueSize, 128);
    }

    // A second Open tries nothing, whatever became of the first.
    Rs232cPort* first = controller.port.get();
    std::size_t calls = backend.calls.size();
    EXPECT_EQ(controller.Open(), 0);
    EXPECT_EQ(controller.port.get(), first);
    EXPECT_EQ(backend.calls.size(), calls);
}

INSTANTIATE_TEST_SUITE_P(Open, ControllerOpen, ::testing::ValuesIn(openCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ControllerTest, CloseReleasesThePortOnceAndKeepsTheFields)
{
    openController();
    controller.positionA = 5;
    controller.originB = 1;

    controller.Close();
    EXPECT_EQ(controller.port, nullptr);
    EXPECT_EQ(backend.count("CloseHandle"), 3u);
    controller.Close();
    EXPECT_EQ(backend.count("CloseHandle"), 3u) << "a second Close is harmless";
    EXPECT_EQ(controller.positionA, 5);
    EXPECT_EQ(controller.originB, 1);

    // The link can be opened again, on a new port.
    EXPECT_EQ(controller.Open(), 0);
    EXPECT_EQ(backend.count("CreateFileA"), 2u);
}

TEST_F(ControllerTest, CloseWithNoPortCallsNothing)
{
    controller.Close();
    EXPECT_EQ(controller.port, nullptr);
    EXPECT_TRUE(backend.calls.empty());
}

// Queries and motions without an open line: HangUpTest.cpp.

// --- Query attempts ---

TEST_F(ControllerTest, AReceiveClearsTheFiftyZerosLeftByAReceiveWithoutPort)
{
    controller.ReceiveReply(controller.reply, 21);
    EXPECT_EQ(std::string(controller.reply), fifty);
    openController();
    replies[positionsLine] = {"    1500      -250   "};

    EXPECT_EQ(controller.QueryPositions(), 0);

    EXPECT_EQ(sendsOf(positionsLine), 1);
    EXPECT_EQ(std::string(controller.reply), "    1500      -250   ");
}


TEST_F(ControllerTest, AShortReplyIsAskedForAgainAfterItsAttempt)
{
    openController();
    replies[positionsLine] = {std::string(20, '1'), "    1500      -250   "};

    EXPECT_EQ(controller.QueryPositions(), 0);

    EXPECT_EQ(backend.written, positionsLine + positionsLine);
    EXPECT_EQ(controller.positionA, 1500);
    EXPECT_EQ(controller.positionB, -250);
    // Each attempt: the 100 ms wait, then the one empty drain poll of 10 ms.
    EXPECT_EQ(backend.nowMs, 220u);
}

TEST_F(ControllerTest, ASilentControllerGetsTheQuery3002TimesAndIsRead3001Times)
{
    openController();
    controller.positionA = 7;
    backend.calls.clear();

    EXPECT_EQ(controller.QueryPositions(), 1);

    EXPECT_EQ(sendsOf(positionsLine), 3002);
    EXPECT_EQ(backend.written, repeated(positionsLine, 3002));
    std::size_t waits = 0;
    for (const auto& call : backend.callsOf("Sleep")) waits += call.args[0] == 100 ? 1 : 0;
    EXPECT_EQ(waits, 3001u);
    // One Read and one drain poll per attempt, each asking the queue once, and
    // before each send a look for anything waiting, which takes no time.
    EXPECT_EQ(backend.count("ClearCommError"), 2u * 3001u + 3002u);
    EXPECT_EQ(backend.nowMs, 3001u * 110u);
    EXPECT_EQ(std::string(controller.reply), "");
    EXPECT_EQ(controller.positionA, 7);
}

// The last send still goes out, and its reply, if one comes, waits in the input
// until the next send throws it away: it answers nothing asked since.
TEST_F(ControllerTest, TheReplyToTheLastSendOfAGivenUpQueryIsThrownAwayAtTheNextSend)
{
    openController();
    int sends = 0;
    backend.onWrite = [&](const std::string&) {
        ++sends;
        if (sends == 3002) backend.arrive("    1500      -250   ");
        if (sends == 3003) backend.arrive("       7         8   ");
    };

    EXPECT_EQ(controller.QueryPositions(), 1);
    EXPECT_EQ(backend.queued(), 21u);
    EXPECT_EQ(controller.positionA, 0);

    EXPECT_EQ(controller.QueryPositions(), 0);
    EXPECT_EQ(sends, 3003);
    EXPECT_EQ(controller.positionA, 7);
    EXPECT_EQ(controller.positionB, 8);
    EXPECT_FALSE(controller.LastRepliesGarbled());
}

struct LateCase {
    const char* name;
    std::vector<std::pair<std::string, std::uint64_t>> firstAnswer;  // bytes and their delay
    bool garbled;  // what was thrown away is noise
};

std::ostream& operator<<(std::ostream& out, const LateCase& c) { return out << c.name; }

const LateCase lateCases[] = {
    // A whole reply too late for its attempt.
    {"WholeReply", {{"    1500      -250   ", 101}}, false},
    // Its tail would be the head of the next attempt's read: "50 500" was shown.
    {"Tail", {{"    1500      -", 0}, {"250   ", 107}}, false},
    {"Noise", {{"\xff\xfe\xfd", 101}}, true},
};

class LateAnswer : public ControllerTest, public ::testing::WithParamInterface<LateCase> {};

// What came after the drain waits in the input until the next send, which
// throws it away first: each attempt reads only what came after its own send.
TEST_P(LateAnswer, IsThrownAwayBeforeTheNextSend)
{
    openController();
    int sends = 0;
    backend.onWrite = [&](const std::string& bytes) {
        lines.push_back(bytes);
        if (++sends == 1) {
            for (const auto& [text, delayMs] : GetParam().firstAnswer) backend.arrive(text, delayMs);
        } else {
            backend.arrive("       7        -8   ");
        }
    };
    controller.keepAsking = [&](int attempt) { return attempt < 2; };

    EXPECT_EQ(controller.QueryPositions(), 0);

    EXPECT_EQ(lines, (std::vector<std::string>{positionsLine, positionsLine})) << "the bytes on the wire stay";
    EXPECT_EQ(controller.positionA, 7);
    EXPECT_EQ(controller.positionB, -8);
    EXPECT_EQ(backend.queued(), 0u);
    // Each attempt as long as before: the look before the send does not wait.
    EXPECT_EQ(backend.nowMs, 220u);

    // Given up on, the same noise says the line is garbled, not silent.
    backend.onWrite = [&](const std::string&) {
        for (const auto& [text, delayMs] : GetParam().firstAnswer) backend.arrive(text, delayMs);
    };
    EXPECT_EQ(controller.QueryPositions(), 1);
    EXPECT_EQ(controller.LastOutcome(), StageController::Outcome::stopped);
    EXPECT_EQ(controller.LastRepliesGarbled(), GetParam().garbled);
}

INSTANTIATE_TEST_SUITE_P(Late, LateAnswer, ::testing::ValuesIn(lateCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Motion waits ---

TEST_F(ControllerTest, OriginWaitsUntilTheStatusTurnsIdle)
{
    openController();
    replies[statusALine] = {statusReply("500", "D"), statusReply("100", "D"), statusReply("0", "K")};

    EXPECT_EQ(controller.MoveToOrigin(1), 0);

    EXPECT_EQ(backend.written, "H:A\r\n" + repeated(statusALine, 3));
    EXPECT_EQ(controller.positionA, 0);
    EXPECT_EQ(controller.busy, 0);
}

// The two halves give the motion's own bytes: the command alone, then its wait.
TEST_F(ControllerTest, StartMotionWritesOnlyTheCommandAndWaitForStopAsksAsAMotionWaits)
{
    openController();
    replies[statusBLine] = {statusReply("-100", "D"), statusReply("-250", "K")};

    EXPECT_EQ(controller.StartMotion(2, StageController::Motion::RelativeMinus, 250), 0);
    EXPECT_EQ(backend.written, "MGO:B-250\r\n");
    EXPECT_EQ(controller.LastOutcome(), StageController::Outcome::answered);

    EXPECT_EQ(controller.WaitForStop(2), 0);
    EXPECT_EQ(backend.written, "MGO:B-250\r\n" + repeated(statusBLine, 2));
    EXPECT_EQ(controller.positionB, -250);
    EXPECT_EQ(controller.StartMotion(3, StageController::Motion::Origin), 1);
    EXPECT_EQ(controller.WaitForStop(0), 1);
    EXPECT_EQ(controller.StartMotion(1, StageController::Motion::Absolute, 1e15f), 1);
    EXPECT_EQ(controller.LastOutcome(), StageController::Outcome::refused);
    EXPECT_EQ(backend.written, "MGO:B-250\r\n" + repeated(statusBLine, 2)) << "refused calls write nothing";
}

TEST_F(ControllerTest, AnAxisThatStaysBusyEndsTheWaitAfter3002StatusQueries)
{
    openController();
    repeatLast = true;
    replies[statusALine] = {statusReply("1", "D")};

    EXPECT_EQ(controller.MoveAbsolute(1, 1500), 1);

    EXPECT_EQ(sendsOf("AGO:A1500\r\n"), 1);
    EXPECT_EQ(sendsOf(statusALine), 3002);
    EXPECT_EQ(lines.size(), 3003u);
    EXPECT_EQ(controller.busy, 1);
}

struct SilenceCase {
    const char* name;
    int busyBefore;
    int answeredQueries;  // status replies with 'D' before the controller falls silent
    int result;           // 0 only while busy stays 0, as the wait's own test has it
};

std::ostream& operator<<(std::ostream& out, const SilenceCase& c) { return out << c.name; }

const SilenceCase silenceCases[] = {
    {"WhileIdle", 0, 0, 0},
    {"WhileBusy", 1, 0, 1},
    {"AfterTwoBusyReplies", 0, 2, 1},
};

class ControllerSilence : public ControllerTest, public ::testing::WithParamInterface<SilenceCase> {};

// A status query that gave up confirms nothing: the wait ends there, with busy
// deciding the result as after any status query, and the outcome says silent.
TEST_P(ControllerSilence, AMotionWaitEndsWithTheFirstStatusQueryThatGaveUp)
{
    const SilenceCase& c = GetParam();
    openController();
    controller.busy = c.busyBefore;
    for (int i = 0; i < c.answeredQueries; ++i) replies[statusALine].push_back(statusReply("9", "D"));
    std::uint64_t start = backend.nowMs;

    EXPECT_EQ(controller.MoveRelativePlus(1, 250), c.result);

    EXPECT_EQ(controller.LastOutcome(), StageController::Outcome::silent);
    EXPECT_EQ(backend.written, "MGO:A250\r\n" + repeated(statusALine, c.answeredQueries + 3002));
    EXPECT_EQ(backend.nowMs - start, (c.answeredQueries + 3001u) * 110u);
}

INSTANTIATE_TEST_SUITE_P(Silence, ControllerSilence, ::testing::ValuesIn(silenceCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct MoveTextCase {
    const char* name;
    float value;
    const char* command;
};

std::ostream& operator<<(std::ostream& out, const MoveTextCase& c) { return out << c.name; }

const MoveTextCase moveTextCases[] = {
    {"Positive", 250, "MGO:B-250\r\n"},
    {"Negative", -250, "MGO:B250\r\n"},
};

class ControllerMoveText : public ControllerTest, public ::testing::WithParamInterface<MoveTextCase> {};

TEST_P(ControllerMoveText, RelativeMinusWritesTheNegatedNumberIntoTheCommandBuffer)
{
    openController();
    // A longer text before, to see that the new one is terminated.
    std::memcpy(controller.command, "AGO:A999999995904\r\n", 20);
    std::string seen;
    backend.onWrite = [&](const std::string& bytes) {
        if (seen.empty()) seen.assign(controller.command, sizeof controller.command);
        if (bytes == "Q:B0\r\n") backend.arrive(statusReply("0", "K"));
    };

    EXPECT_EQ(controller.MoveRelativeMinus(2, GetParam().value), 0);

    std::string expected = GetParam().command;
    EXPECT_EQ(seen.substr(0, expected.size() + 1), expected + '\0');
}

INSTANTIATE_TEST_SUITE_P(MoveText, ControllerMoveText, ::testing::ValuesIn(moveTextCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ControllerTest, StatusOfAxisTwoUpdatesOnlyPositionB)
{
    openController();
    controller.positionA = 11;
    replies["Q:B0\r\n"] = {statusReply("-42.5", "L")};
    controller.busy = 1;

    EXPECT_EQ(controller.QueryAxisStatus(2), 0);

    EXPECT_EQ(controller.positionA, 11);
    EXPECT_EQ(controller.positionB, -42.5f);
    EXPECT_EQ(controller.busy, 0);
}

// QueryAxisStatus gives 1 both for "busy" and for "gave up"; only this tells them apart.
TEST_F(ControllerTest, LastQueryAnsweredTellsABusyAxisFromAQueryThatGaveUp)
{
    openController();
    replies[statusALine] = {statusReply("5", "D")};

    EXPECT_EQ(controller.QueryAxisStatus(1), 1);
    EXPECT_TRUE(controller.LastQueryAnswered());

    EXPECT_EQ(controller.QueryAxisStatus(1), 1);
    EXPECT_FALSE(controller.LastQueryAnswered()) << "the silent second query gave up";
    EXPECT_EQ(controller.busy, 1);

    replies[positionsLine] = {std::string(20, '1'), "    1500      -250   "};
    EXPECT_EQ(controller.QueryPositions(), 0);
    EXPECT_TRUE(controller.LastQueryAnswered());
}

}  // namespace
}  // namespace commtest
