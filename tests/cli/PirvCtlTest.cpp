// The command-line client on a scripted controller: what it prints, what it sends
// and how it exits.
#include "PirvCtl.h"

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
    int run(std::vector<const char*> args)
    {
        args.insert(args.begin(), "pirvctl");
        out.str("");
        err.str("");
        return pirvctl::run(static_cast<int>(args.size()), args.data(), controller, out, err);
    }

    ScriptedController device;
    win32::ScriptedBackend& backend = device.backend;
    StageController controller;
    std::ostringstream out, err;
};

struct UsageCase {
    std::vector<const char*> args;
    int exit;
    const char* error;  // expected on standard error
};

TEST_F(PirvCtlTest, RejectsBadUsageBeforeTouchingThePort)
{
    const UsageCase cases[] = {
        {{}, 2, "missing command"},
        {{"move"}, 2, "unknown command"},
        {{"abs", "A"}, 2, "wrong number"},
        {{"pos", "A"}, 2, "wrong number"},
        {{"org", "C"}, 2, "AXIS must be A or B"},
    };
    for (const UsageCase& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
        EXPECT_EQ(run(c.args), c.exit);
        EXPECT_NE(err.str().find(c.error), std::string::npos) << err.str();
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
            EXPECT_NE(err.str().find("Invalid value"), std::string::npos) << err.str();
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
    EXPECT_EQ(backend.count("WriteFile"), 3002u);

    // A status that never comes is not reported as "idle".
    EXPECT_EQ(run({"status", "A"}), 1);
    EXPECT_EQ(out.str(), "");

    // Nor is a motion that was never confirmed a success.
    EXPECT_EQ(run({"abs", "A", "10"}), 1);
}

TEST_F(PirvCtlTest, PortThatDoesNotOpenExitsThree)
{
    backend.deviceExists = false;
    EXPECT_EQ(run({"pos"}), 3);
    EXPECT_EQ(err.str(), "Can not open COM1 port.\n");
    EXPECT_EQ(controller.port, nullptr);
}

TEST_F(PirvCtlTest, HelpNamesEveryCommandAndTheExitCodes)
{
    EXPECT_EQ(run({"--help"}), 0);
    for (const char* word : {"org", "abs", "rel+", "rel-", "pos", "status", "sensors",
                             "COM1", "Exit status"}) {
        EXPECT_NE(out.str().find(word), std::string::npos) << word;
    }
}

}  // namespace
