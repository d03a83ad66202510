// A line that hangs up, and a link with no open line, on the scripted device and
// its virtual clock: every wait ends at once, nothing is reported as success,
// the dead device is closed at once, and a reopen by the same name finds it again.
#include "ScriptedLink.h"

#include "serial/Rs232cPort.h"

#include <functional>

namespace commtest {
namespace {

const std::string positions = "    1500      -250   ";

std::size_t deviceCloses(const ScriptedBackend& backend)
{
    std::size_t n = 0;
    for (const auto& call : backend.callsOf("CloseHandle")) n += call.args[0] == ScriptedBackend::deviceHandle;
    return n;
}

// --- The port on a line that hung up ---

struct PortCase {
    const char* name;
    std::function<int(Rs232cPort&)> run;
    int result;
};

std::ostream& operator<<(std::ostream& out, const PortCase& c) { return out << c.name; }

const unsigned char line[] = "Q:1\r\n";

const PortCase portCases[] = {
    {"Read", [](Rs232cPort& p) { unsigned char b[21]; return p.Read(b, 21); }, 0},
    {"WaitByte", [](Rs232cPort& p) { unsigned char b = '?'; return p.WaitByte(1000, b); }, Rs232cPort::timedOut},
    {"Write", [](Rs232cPort& p) { return p.Write(line, 5); }, Rs232cPort::failed},
};

class PortHangUp : public ScriptedTest, public ::testing::WithParamInterface<PortCase> {};

TEST_P(PortHangUp, EndsAtOnceClosesTheDeviceAndEndsEveryLaterCallWithoutACall)
{
    Rs232cPort port;
    ASSERT_EQ(port.Open("COM1", 128, 128), Rs232cPort::succeeded);
    backend.hungUp = true;
    backend.arrive("x");

    EXPECT_EQ(GetParam().run(port), GetParam().result);

    EXPECT_TRUE(port.lineLost);
    EXPECT_EQ(backend.nowMs, 0u) << "no wait on a line that hung up";
    EXPECT_EQ(deviceCloses(backend), 1u) << "the dead device is closed at once";
    EXPECT_FALSE(backend.deviceOpen);
    EXPECT_EQ(backend.written, "");

    backend.calls.clear();
    for (const PortCase& c : portCases) EXPECT_EQ(c.run(port), c.result) << c.name;
    EXPECT_TRUE(backend.calls.empty());

    port.Close();
    EXPECT_EQ(backend.openEvents, 0) << "Close still releases the events";
    EXPECT_FALSE(port.lineLost);
}

INSTANTIATE_TEST_SUITE_P(HangUp, PortHangUp, ::testing::ValuesIn(portCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A failed completion otherwise counts as sent; one that failed for a hang-up does not.
TEST_F(ScriptedTest, APendingWriteWhoseLineHangsUpFails)
{
    Rs232cPort port;
    ASSERT_EQ(port.Open("COM1", 128, 128), Rs232cPort::succeeded);
    backend.force("WriteFile", Result{comm::FALSE, comm::ERROR_IO_PENDING});
    backend.force("GetOverlappedResult", Result{comm::FALSE, comm::ERROR_DEVICE_NOT_CONNECTED});

    EXPECT_EQ(port.Write(line, 5), Rs232cPort::failed);

    EXPECT_TRUE(port.lineLost);
    EXPECT_EQ(backend.count("GetOverlappedResult"), 1u);
    EXPECT_EQ(deviceCloses(backend), 1u);
    port.Close();
}

// --- The controller ---

using ControllerTest = ScriptedControllerTest;

struct OperationCase {
    const char* name;
    std::function<int(StageController&)> run;
};

std::ostream& operator<<(std::ostream& out, const OperationCase& c) { return out << c.name; }

const OperationCase operationCases[] = {
    {"QueryPositions", [](StageController& c) { return c.QueryPositions(); }},
    {"QuerySensors", [](StageController& c) { return c.QuerySensors(); }},
    {"QueryAxisStatus", [](StageController& c) { return c.QueryAxisStatus(2); }},
    {"MoveAbsolute", [](StageController& c) { return c.MoveAbsolute(1, 1500); }},
    {"MoveToOrigin", [](StageController& c) { return c.MoveToOrigin(2); }},
};

class NoLine : public ControllerTest, public ::testing::WithParamInterface<OperationCase> {
protected:
    void keepFields()
    {
        controller.positionA = 1;
        controller.positionB = 2;
        controller.busy = 1;
        controller.limitCwA = 1;
    }
    void expectNothingDone()
    {
        EXPECT_EQ(backend.nowMs, 0u) << "no attempts, no pauses";
        EXPECT_EQ(backend.count("WriteFile"), 0u);
        EXPECT_EQ(backend.count("Sleep"), 0u);
        EXPECT_EQ(std::string(controller.reply), "");
        EXPECT_EQ(controller.positionA, 1);
        EXPECT_EQ(controller.positionB, 2);
        EXPECT_EQ(controller.busy, 1);
        EXPECT_EQ(controller.limitCwA, 1);
        EXPECT_FALSE(controller.LastQueryAnswered());
    }
};

// Nothing can answer there, so the 3001 attempts of 100 ms were only a freeze.
TEST_P(NoLine, WithoutAPortGivesUpAtOnceAndWritesNothing)
{
    keepFields();
    EXPECT_EQ(GetParam().run(controller), StageController::gaveUp);
    expectNothingDone();
    EXPECT_TRUE(backend.calls.empty());
}

TEST_P(NoLine, AfterAPortThatDidNotOpenGivesUpAtOnceAndWritesNothing)
{
    backend.deviceExists = false;
    ASSERT_EQ(controller.Open(), StageController::notOpened);
    keepFields();
    EXPECT_EQ(GetParam().run(controller), StageController::gaveUp);
    expectNothingDone();
    // The failed start stays a failed start: no reopen behind the operator's back.
    backend.deviceExists = true;
    EXPECT_FALSE(controller.LineLost());
    EXPECT_EQ(controller.Reopen(), StageController::done);
    EXPECT_EQ(backend.count("CreateFileA"), 1u);
}

INSTANTIATE_TEST_SUITE_P(NoLine, NoLine, ::testing::ValuesIn(operationCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Where the line hangs up: before the first send, or after the n-th send, while
// its reply is awaited.
struct HangUpCase {
    const char* name;
    std::function<int(StageController&)> run;
    int sendsBeforeHangUp;
    std::string written;      // what reached the line
    std::uint64_t virtualMs;  // how long it all took on the virtual clock
};

std::ostream& operator<<(std::ostream& out, const HangUpCase& c) { return out << c.name; }

auto queryPositions = [](StageController& c) { return c.QueryPositions(); };
auto moveAbsolute = [](StageController& c) { return c.MoveAbsolute(1, 20000); };

// A query attempt takes 100 ms of wait and 10 ms of an empty drain poll.
const HangUpCase hangUpCases[] = {
    {"QueryBeforeItsSend", queryPositions, 0, "", 0},
    {"QueryWhileItsReplyIsAwaited", queryPositions, 1, positionsLine, 100},
    {"QueryInItsThirdAttempt", queryPositions, 3, positionsLine + positionsLine + positionsLine, 320},
    {"MoveBeforeItsCommand", moveAbsolute, 0, "", 0},
    {"MoveAfterItsCommand", moveAbsolute, 1, "AGO:A20000\r\n", 0},
    {"MoveInItsSecondStatusQuery", moveAbsolute, 3, "AGO:A20000\r\n" + statusALine + statusALine, 210},
};

class HangUp : public ControllerTest, public ::testing::WithParamInterface<HangUpCase> {};

TEST_P(HangUp, EndsTheOperationAtOnceWithOneAndClosesTheDevice)
{
    const HangUpCase& c = GetParam();
    openController();
    // A silent controller for queries, an axis that keeps moving for motions: only
    // the hang-up can end the operation early.
    replies[statusALine] = {statusReply("9", "D")};
    repeatLast = true;
    int sends = 0;
    auto answer = backend.onWrite;
    backend.onWrite = [&](const std::string& bytes) {
        answer(bytes);
        if (++sends == c.sendsBeforeHangUp) backend.hungUp = true;
    };
    if (c.sendsBeforeHangUp == 0) backend.hungUp = true;
    std::uint64_t start = backend.nowMs;

    EXPECT_EQ(c.run(controller), StageController::gaveUp);

    EXPECT_EQ(backend.written, c.written);
    EXPECT_EQ(backend.nowMs - start, c.virtualMs);
    EXPECT_FALSE(controller.LastQueryAnswered());
    EXPECT_TRUE(controller.LineLost());
    EXPECT_FALSE(controller.LineOpen());
    EXPECT_EQ(deviceCloses(backend), 1u);
    ASSERT_NE(controller.port, nullptr) << "the port stays attached until a reopen or Close";

    // Every later operation gives up at once too, without a call on the dead line.
    backend.calls.clear();
    EXPECT_EQ(controller.QueryPositions(), StageController::gaveUp);
    EXPECT_EQ(controller.MoveToOrigin(1), StageController::gaveUp);
    EXPECT_TRUE(backend.calls.empty());
}

INSTANTIATE_TEST_SUITE_P(HangUp, HangUp, ::testing::ValuesIn(hangUpCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Reopening ---

TEST_F(ControllerTest, AReopenWaitsForTheDeviceOneAttemptEachAndThenPollingGoesOn)
{
    openController();
    std::vector<std::uint64_t> firstOpen = backend.callsOf("CreateFileA")[0].args;
    backend.hungUp = true;
    EXPECT_EQ(controller.QueryPositions(), StageController::gaveUp);
    ASSERT_TRUE(controller.LineLost());

    // Gone: each attempt is one open that fails, quietly, and the loss stands.
    backend.deviceExists = false;
    for (int attempt = 1; attempt <= 3; ++attempt) {
        EXPECT_EQ(controller.Reopen(), StageController::notOpened);
        EXPECT_TRUE(controller.LineLost());
        EXPECT_EQ(backend.count("CreateFileA"), 1u + attempt);
    }
    EXPECT_EQ(backend.nowMs, 0u);

    // Back: opened by the same name, exclusively, with the same line settings.
    backend.deviceExists = true;
    backend.state = ScriptedBackend().state;
    backend.calls.clear();
    EXPECT_EQ(controller.Reopen(), StageController::done);
    EXPECT_FALSE(controller.LineLost());
    EXPECT_TRUE(controller.LineOpen());
    EXPECT_EQ(backend.lastFileName, "COM1");
    EXPECT_EQ(backend.callsOf("CreateFileA")[0].args, firstOpen);
    EXPECT_EQ(backend.callsOf("SetCommState")[0].text(), "SetCommState 16 28 9600 8 0 0 1 1");
    EXPECT_EQ(backend.openEvents, 2) << "the old port's events were released";

    replies[positionsLine] = {positions};
    EXPECT_EQ(controller.QueryPositions(), StageController::done);
    EXPECT_EQ(controller.positionB, -250);

    // Nothing lost, nothing to do.
    backend.calls.clear();
    EXPECT_EQ(controller.Reopen(), StageController::done);
    EXPECT_TRUE(backend.calls.empty());
}

}  // namespace
}  // namespace commtest
