// The command-line client on a scripted controller: what it prints, what it sends
// and how it exits.
#include "PirvCtl.h"

#include "PirvVersion.h"

#include "ScriptedController.h"
#include "ValueTexts.h"
#include "controller/StageController.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

class PirvCtlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Position A 1500, B -250, axes settled and ORIGIN of axis B on.
        device.positions = ScriptedController::positionsReply("1500", "-250");
        device.statusNumber = "1500";
        device.sensors = "0000,0001\r\n";
    }
    int run(std::vector<const char*> args, bool errIsTerminal = false)
    {
        args.insert(args.begin(), "pirvctl");
        out.str("");
        err.str("");
        return pirvctl::run(static_cast<int>(args.size()), args.data(), controller, out, err, errIsTerminal);
    }

    ScriptedController device;
    win32::ScriptedBackend& backend = device.backend;
    StageController controller;
    std::ostringstream out, err;
};

struct UsageCase {
    std::vector<const char*> args;
    const char* error;  // the first line on standard error
};

TEST_F(PirvCtlTest, RejectsBadUsageBeforeTouchingThePort)
{
    const UsageCase cases[] = {
        {{}, "pirvctl: missing command"},
        {{"foo"}, "pirvctl: unknown command 'foo'"},
        {{"abs", "A"}, "pirvctl: abs needs AXIS VALUE"},
        {{"ABS", "A", "1", "2"}, "pirvctl: abs needs AXIS VALUE"},
        {{"org"}, "pirvctl: org needs AXIS"},
        {{"pos", "A"}, "pirvctl: pos takes no AXIS or VALUE"},
        {{"org", "C"}, "pirvctl: invalid axis 'C': A or B"},
        {{"abs", "A", "abc"}, "pirvctl: invalid value 'abc': a number such as 1500, -12.5 or +7"},
        {{"--timeout"}, "pirvctl: --timeout needs SECONDS"},
        {{"--timeout", "5"}, "pirvctl: missing command"},
        {{"--timeout", "0", "pos"}, "pirvctl: invalid timeout '0': a number of seconds above 0"},
        {{"--timeout", "-1", "pos"}, "pirvctl: invalid timeout '-1': a number of seconds above 0"},
        {{"--timeout", "2s", "pos"}, "pirvctl: invalid timeout '2s': a number of seconds above 0"},
        {{"--timeout", "inf", "pos"}, "pirvctl: invalid timeout 'inf': a number of seconds above 0"},
        {{"pos", "--timeout", "2"}, "pirvctl: pos takes no AXIS or VALUE"},
    };
    for (const UsageCase& c : cases) {
        SCOPED_TRACE(c.error);
        EXPECT_EQ(run(c.args), 2);
        EXPECT_EQ(err.str(), std::string(c.error) + "\nTry 'pirvctl --help'.\n");
        EXPECT_TRUE(backend.calls.empty()) << "the port was touched";
    }
}

struct MotionCase {
    std::vector<const char*> args;
    const char* sent;  // the motion command, then the status query that waits for it
};

TEST_F(PirvCtlTest, MotionCommandsSendTheValueAndWaitForTheAxis)
{
    const MotionCase cases[] = {
        {{"org", "A"}, "H:A\r\nQ:A0\r\n"},
        {{"org", "b"}, "H:B\r\nQ:B0\r\n"},
        {{"ORG", "a"}, "H:A\r\nQ:A0\r\n"},  // commands in any case, like the axis
        {{"Rel-", "B", "1"}, "MGO:B-1\r\nQ:B0\r\n"},
        // A bound that is never reached changes nothing on the line.
        {{"--timeout", "30", "abs", "A", "7"}, "AGO:A7\r\nQ:A0\r\n"},
        {{"abs", "A", "1500"}, "AGO:A1500\r\nQ:A0\r\n"},
        {{"abs", "B", "-12.6"}, "AGO:B-13\r\nQ:B0\r\n"},
        {{"rel+", "A", "-5"}, "MGO:A-5\r\nQ:A0\r\n"},
        {{"rel-", "A", "-5"}, "MGO:A5\r\nQ:A0\r\n"},
        {{"rel-", "B", "250"}, "MGO:B-250\r\nQ:B0\r\n"},
    };
    for (const MotionCase& c : cases) {
        SCOPED_TRACE(c.sent);
        backend.written.clear();
        ASSERT_EQ(run(c.args), 0) << err.str();
        EXPECT_EQ(backend.written, c.sent);
        EXPECT_FALSE(backend.deviceOpen) << "the port was left open";
    }
}

TEST_F(PirvCtlTest, JudgesValuesAsTheDialogDoes)
{
    for (const ValueText& row : valueTexts) {
        SCOPED_TRACE(std::string("\"") + row.text + "\": " + row.why);
        backend.calls.clear();
        backend.written.clear();
        if (row.accepted) {
            ASSERT_EQ(run({"abs", "A", row.text}), 0) << err.str();
            EXPECT_EQ(backend.written, "AGO:A" + commandNumber(row.value) + "\r\nQ:A0\r\n");
        } else {
            EXPECT_EQ(run({"abs", "A", row.text}), 2);
            EXPECT_EQ(err.str(), "pirvctl: invalid value '" + std::string(row.text) +
                                     "': a number such as 1500, -12.5 or +7\nTry 'pirvctl --help'.\n");
            EXPECT_TRUE(backend.calls.empty()) << "the port was touched";
        }
    }
}

TEST_F(PirvCtlTest, QueriesPrintWhatTheControllerReported)
{
    EXPECT_EQ(run({"pos"}), 0);
    EXPECT_EQ(out.str(), "1500 -250\n");

    EXPECT_EQ(run({"status", "A"}), 0);
    EXPECT_EQ(out.str(), "1500 idle\n");

    device.statusNumber = "1400";
    device.busyStatusReplies = 1;
    EXPECT_EQ(run({"status", "B"}), 0);
    EXPECT_EQ(out.str(), "1400 moving\n");

    EXPECT_EQ(run({"POS"}), 0);
    EXPECT_EQ(out.str(), "1500 -250\n");

    EXPECT_EQ(run({"sensors"}), 0);
    EXPECT_EQ(out.str(),
              "axis A: LIMIT CW 0, LIMIT CCW 0, B-ORIGIN 0, ORIGIN 0\n"
              "axis B: LIMIT CW 0, LIMIT CCW 0, B-ORIGIN 0, ORIGIN 1\n");
}

TEST_F(PirvCtlTest, SilentControllerExitsOneAfterTheAttemptLimit)
{
    device.answerOnlyAsScripted();
    EXPECT_EQ(run({"pos"}), 1);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str(), "pirvctl: the controller did not answer\n");
    EXPECT_EQ(backend.count("WriteFile"), 3002u);

    // A status that never comes is not reported as "idle".
    EXPECT_EQ(run({"status", "A"}), 1);
    EXPECT_EQ(out.str(), "");

    // Nor is a motion that was never confirmed a success.
    EXPECT_EQ(run({"abs", "A", "10"}), 1);
}

struct TimeoutCase {
    std::vector<const char*> args;
    bool silent;         // no reply at all, else the axis reports busy for ever
    std::uint64_t boundMs;
    const char* error;
};

TEST_F(PirvCtlTest, TimeoutBoundsTheWholeCommand)
{
    const TimeoutCase cases[] = {
        {{"--timeout", "2", "pos"}, true, 2000, "pirvctl: no answer from the controller within 2 s\n"},
        {{"--timeout", "0.5", "status", "B"}, true, 500, "pirvctl: no answer from the controller within 0.5 s\n"},
        {{"--timeout", "1", "sensors"}, true, 1000, "pirvctl: no answer from the controller within 1 s\n"},
        // Answered, but the axis never settles: the wait is bounded too.
        {{"--timeout", "3", "abs", "A", "10"}, false, 3000, "pirvctl: no answer from the controller within 3 s\n"},
        {{"--timeout", "3", "org", "B"}, false, 3000, "pirvctl: no answer from the controller within 3 s\n"},
    };
    for (const TimeoutCase& c : cases) {
        SCOPED_TRACE(c.error);
        device.answerPositions = device.answerStatus = device.answerSensors = true;
        device.busyStatusReplies = 0;
        // A whole status reply left from an earlier command must not pass for this one's.
        ASSERT_EQ(run({"status", "A"}), 0);
        if (c.silent) device.answerOnlyAsScripted();
        else device.busyStatusReplies = 1'000'000;
        std::uint64_t start = backend.nowMs;
        EXPECT_EQ(run(c.args), 1);
        EXPECT_EQ(out.str(), "");
        EXPECT_EQ(err.str(), c.error);
        // One attempt (about 110 ms) at most past the bound, far from 330 s.
        std::uint64_t used = backend.nowMs - start;
        EXPECT_GE(used, c.boundMs);
        EXPECT_LT(used, c.boundMs + 200);
        EXPECT_FALSE(backend.deviceOpen) << "the port was left open";
    }
}

TEST_F(PirvCtlTest, TellsATerminalOnceThatAnUnansweredQueryIsStillAsking)
{
    const std::string notice = "pirvctl: no answer from the controller yet; still asking";
    device.answerOnlyAsScripted();
    EXPECT_EQ(run({"pos"}, true), 1);
    std::string said = err.str();
    std::size_t at = said.find(notice);
    ASSERT_NE(at, std::string::npos) << said;
    EXPECT_NE(said.find("5.5 minutes"), std::string::npos) << "how long it may take";
    EXPECT_EQ(said.find(notice, at + 1), std::string::npos) << "said more than once";
    EXPECT_EQ(backend.count("WriteFile"), 3002u) << "the notice changed the attempts";

    // Not to a file or pipe, and not when a bound was given.
    EXPECT_EQ(run({"pos"}, false), 1);
    EXPECT_EQ(err.str().find(notice), std::string::npos);
    EXPECT_EQ(run({"--timeout", "5", "pos"}, true), 1);
    EXPECT_EQ(err.str().find(notice), std::string::npos);

    // A motion whose queries are answered is not "unanswered", however long it takes.
    device.answerStatus = true;
    device.busyStatusReplies = 40;  // about 4.4 s of status queries
    EXPECT_EQ(run({"abs", "A", "1500"}, true), 0);
    EXPECT_EQ(err.str(), "");
}

struct PortFailureCase {
    const char* name;
    void (*arrange)(win32::ScriptedBackend& backend);
    const char* error;
};

TEST_F(PirvCtlTest, PortThatDoesNotOpenSaysWhyAndExitsThree)
{
    const PortFailureCase cases[] = {
        {"cause told",
         [](win32::ScriptedBackend& b) {
             b.deviceExists = false;
             b.openFailure = {"/dev/ttyUSB0", "permission denied; is your user in the dialout group?"};
         },
         "pirvctl: Can not open COM1 port. (/dev/ttyUSB0: permission denied; is your user in the dialout group?)\n"},
        {"cause unknown", [](win32::ScriptedBackend& b) { b.deviceExists = false; },
         "pirvctl: Can not open COM1 port.\n"},
        {"line settings refused", [](win32::ScriptedBackend& b) { b.force("SetCommState", {}); },
         "pirvctl: Can not open COM1 port. (the line settings were refused)\n"},
    };
    for (const PortFailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        backend.deviceExists = true;
        backend.openFailure = {};
        c.arrange(backend);
        EXPECT_EQ(run({"pos"}), 3);
        EXPECT_EQ(err.str(), c.error);
        EXPECT_EQ(controller.port, nullptr);
    }
}

TEST_F(PirvCtlTest, VersionIsTheProjectVersion)
{
    EXPECT_EQ(run({"--version"}), 0);
    EXPECT_EQ(out.str(), "pirvctl " PIRV_VERSION_TEXT "\n");
    EXPECT_TRUE(backend.calls.empty());
}

TEST_F(PirvCtlTest, HelpNamesEveryCommandAndTheExitCodes)
{
    EXPECT_EQ(run({"--help"}), 0);
    for (const char* word : {"org", "abs", "rel+", "rel-", "pos", "status", "sensors",
                             "--timeout SECONDS", "--version", "COM1", "Exit status"}) {
        EXPECT_NE(out.str().find(word), std::string::npos) << word;
    }
}

}  // namespace
