// The command-line client on a scripted controller: what it prints, what it sends
// and how it exits.
#include "PirvCtl.h"

#include "PirvVersion.h"

#include "ScriptedController.h"
#include "ValueTexts.h"
#include "controller/Protocol.h"
#include "controller/StageController.h"
#include "comm/PortNames.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include "comm/PortList.h"

#include <sys/stat.h>
#endif

namespace {

// Runs the command-line client in-process through pirvctl::run and checks its exit code, its two
// output streams and the bytes that reach a scripted device. A test sets up the device's answers,
// calls run() with the arguments a user would type, then compares the results. The device, its
// backend and the controller live for the whole test, so calls, written bytes and the virtual
// clock carry over from one run to the next, and a loop over cases has to clear what it counts.
// Just the output streams are emptied for each run.
class PirvCtlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Position A 1500, B -250, axes settled and ORIGIN of axis B on.
        device.positions = ScriptedController::positionsReply("1500", "-250");
        // Status replies carry this number, separate from the positions reply. In the sensor reply
        // the first group is axis A and the second axis B, each in the order LIMIT CW, LIMIT CCW,
        // B-ORIGIN, ORIGIN, so the last 1 is ORIGIN of axis B.
        device.statusNumber = "1500";
        device.sensors = "0000,0001\r\n";
    }
    // COM1 named on the command line, so that messages name one device on every
    // platform, whatever the environment says.
    int run(std::vector<const char*> args)
    {
        // The list is taken by value, so the prefix goes into a copy and the case tables keep
        // their own arguments. The port pair stands before the case's arguments, which lets a case
        // ending in a bare "--port" still be judged on that.
        args.insert(args.begin(), {"pirvctl", "--port", device_path});
        // Both streams are reused, so without this a test comparing the whole text would also see
        // the messages of the run before.
        out.str("");
        err.str("");
        return pirvctl::run(static_cast<int>(args.size()), args.data(), controller, out, err);
    }
    static constexpr const char* device_path = "/dev/ttyTEST";

    // Declared ahead of the two members below, because members are initialised in this order:
    // backend refers into device, and the controller is destroyed before the device it talks to.
    ScriptedController device;
    comm::ScriptedBackend& backend = device.backend;
    // Counts the lines the device has received, for the signal test. It is a member so that the
    // script lambda, which captures this, can go on counting between calls.
    int linesSeen = 0;
    StageController controller;
    std::ostringstream out, err;
};

// The program name and the port pair are left out of args, since run() adds them. The error leaves
// out its line end and the "Try 'pirvctl --help'." line, which are the same for each case and are
// added in the comparison.
struct UsageCase {
    std::vector<const char*> args;
    const char* error;  // the first line on standard error
};

TEST_F(PirvCtlTest, RejectsBadUsageBeforeTouchingThePort)
{
    // One byte past what the output queue takes with CR LF.
    const std::string longText(127, 'A');
    // The pairs of near misses show which rule speaks first. "--timeout 5" takes the 5 as its
    // seconds and so lacks a command, and "--timeout -1" takes -1 as a value, not as an option.
    // The text of zeros ending in 1500 fails on length although its number is small, while
    // 1234567890123 is within 18 characters but has 13 digits, one more than the command's number
    // has room for.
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
        {{"--timeout", "1000001", "pos"}, "pirvctl: invalid timeout '1000001': too large (at most 1000000 s)"},
        {{"pos", "-t"}, "pirvctl: -t needs SECONDS"},
        {{"pos", "--timeout=x"}, "pirvctl: invalid timeout 'x': a number of seconds above 0"},
        {{"pos", "--port"}, "pirvctl: --port needs PATH or URL"},
        {{"pos", "--port="}, "pirvctl: --port needs PATH or URL"},
        {{"pos", "--speed", "2"}, "pirvctl: unknown option '--speed'"},
        {{"pos", "-x"}, "pirvctl: unknown option '-x'"},
        {{"--help=yes"}, "pirvctl: option '--help' takes no value"},
        {{"--fixed-wait=1", "pos"}, "pirvctl: option '--fixed-wait' takes no value"},
        // After "--" an option is an operand.
        {{"pos", "--", "--timeout", "2"}, "pirvctl: pos takes no AXIS or VALUE"},
        {{"abs", "A", "0000000000000001500"}, "pirvctl: invalid value '0000000000000001500': too long (at most 18 characters)"},
        {{"abs", "A", "1234567890123"}, "pirvctl: invalid value '1234567890123': too large for the controller's command"},
        {{"send"}, "pirvctl: send needs TEXT"},
        {{"send", "Q:1\r\nH:A"}, "pirvctl: invalid text: one line, without CR or LF"},
        {{"send", longText.c_str()}, "pirvctl: invalid text: too long (at most 126 characters)"},
#ifdef _WIN32
        {{"ports"}, "pirvctl: ports: listing the serial devices is Linux only; on Windows the Device Manager lists the COM ports"},
#endif
    };
    for (const UsageCase& c : cases) {
        SCOPED_TRACE(c.error);
        EXPECT_EQ(run(c.args), 2);
        EXPECT_EQ(err.str(), std::string(c.error) + "\nTry 'pirvctl --help'.\n");
        // The recorded calls are not cleared between cases, so the check covers all the runs so
        // far. Once one case touches the port, the later ones fail here too; look at the first
        // failure.
        EXPECT_TRUE(backend.calls.empty()) << "the port was touched";
    }
}

// Both lines are compared as one string, so the order matters as well: the motion first, then a
// status query of the same axis. One query is enough because the device reports the axis as
// settled at once.
struct MotionCase {
    std::vector<const char*> args;
    const char* sent;  // the motion command, then the status query that waits for it
};

TEST_F(PirvCtlTest, MotionCommandsSendTheValueAndWaitForTheAxis)
{
    // "rel-" negates the value before it is sent, so "rel- B 1" becomes B-1 and "rel- A -5"
    // becomes A5. Fractions go out as whole steps: -12.6 is sent as -13.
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
        // Written bytes pile up over runs, and the comparison below is with one case's bytes
        // alone.
        backend.written.clear();
        ASSERT_EQ(run(c.args), 0) << err.str();
        EXPECT_EQ(backend.written, c.sent);
        EXPECT_FALSE(backend.deviceOpen) << "the port was left open";
    }
}

// Each row of the shared value table runs twice, with and without the separator, because a text
// such as "-5" could otherwise be taken for an option. Accepted rows must reach the wire as
// commandNumber formats them; refused rows must exit 2 with no port call.
TEST_F(PirvCtlTest, JudgesValuesAsTheDialogDoes)
{
    // A VALUE is an operand with or without "--" before it.
    for (const ValueText& row : valueTexts)
    for (const char* separator : {"--", ""}) {
        SCOPED_TRACE(std::string("\"") + row.text + "\": " + row.why + (*separator ? " after --" : ""));
        std::vector<const char*> args = {"abs", "A", separator, row.text};
        // Takes out the empty placeholder at index 2. Left in, it would reach the client as an
        // empty argument of its own, in the place of VALUE.
        if (!*separator) args.erase(args.begin() + 2);
        backend.calls.clear();
        backend.written.clear();
        if (row.accepted) {
            ASSERT_EQ(run(args), 0) << err.str();
            EXPECT_EQ(backend.written, "AGO:A" + commandNumber(row.value) + "\r\nQ:A0\r\n");
        } else {
            // The message names the rule the text broke.
            std::string rule = std::strlen(row.text) > 18 ? "too long (at most 18 characters)"
                               : std::strstr(row.why, "for a command") ? "too large for the controller's command"
                                                                       : "a number such as 1500, -12.5 or +7";
            // The expected rule was chosen by length first, so a text of more than 18 characters
            // has to be reported as too long even when its number is too large as well.
            EXPECT_EQ(run(args), 2);
            EXPECT_EQ(err.str(), "pirvctl: invalid value '" + std::string(row.text) + "': " + rule +
                                     "\nTry 'pirvctl --help'.\n");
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

    // One busy reply is enough, as "status" asks once and prints what it got instead of waiting
    // for the axis to settle. The changed number shows up in "status" but not in the "POS" run
    // below, which is answered from the positions reply.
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

// The same bytes either way; --fixed-wait waits as the dialog does, else the
// reply is read once it is in.
TEST_F(PirvCtlTest, FixedWaitGivesTheDialogsExchange)
{
    for (bool fixedWait : {false, true}) {
        SCOPED_TRACE(fixedWait ? "--fixed-wait" : "prompt");
        backend.calls.clear();
        backend.written.clear();
        // The virtual clock runs on from the earlier pass, so elapsed time is taken as a
        // difference.
        std::uint64_t start = backend.nowMs;
        std::vector<const char*> args = {"pos"};
        if (fixedWait) args.insert(args.begin(), "--fixed-wait");
        ASSERT_EQ(run(args), 0) << err.str();
        EXPECT_EQ(out.str(), "1500 -250\n");
        EXPECT_EQ(backend.written, "Q:1\r\n");
        std::vector<std::uint64_t> sleeps;
        for (const auto& call : backend.callsOf("Sleep")) sleeps.push_back(call.args[0]);
        if (fixedWait) {
            // A fixed wait sleeps its full 100 ms and then 10 ms, although the reply is there from
            // the start. The two add up to the 110 ms checked below, which is also the length of
            // one attempt in the timeout tests.
            EXPECT_EQ(sleeps, (std::vector<std::uint64_t>{100, 10}));
        } else {
            EXPECT_EQ(sleeps, std::vector<std::uint64_t>{protocol::sendPauseMs}) << "read at the first look";
        }
        // Time on this clock has to match the sleeps just listed, so a wait made some other way
        // would show up as a difference here.
        EXPECT_EQ(backend.nowMs - start, fixedWait ? 110u : protocol::sendPauseMs);
    }
}

TEST_F(PirvCtlTest, SilentControllerExitsOneAfterTheAttemptLimit)
{
    // Switches off the built-in answers, leaving those listed in device.replies. None are listed
    // here, so each query meets silence.
    device.answerOnlyAsScripted();
    EXPECT_EQ(run({"pos"}), 1);
    EXPECT_EQ(out.str(), "");
    // 3001 attempts of 110 ms on the virtual clock, after the notice at 2 s.
    const std::string gaveUp = "pirvctl: no answer from the controller on /dev/ttyTEST; asked 3001 times over 330 s\n";
    // The expected ending holds the tail of the notice and the final message joined, so nothing
    // may be printed between the two. 3001 attempts of 110 ms are 330,110 ms, which is given as
    // 330 s and as about 5.5 minutes.
    EXPECT_TRUE(err.str().ends_with("still asking, for about 5.5 minutes at most per query (--timeout SECONDS sets a bound)\n" + gaveUp))
        << err.str();
    // Has to be read before the next run, because the count goes on over later runs. The backend
    // sees 3002 writes where the message speaks of 3001 attempts; both numbers are pinned.
    EXPECT_EQ(backend.count("WriteFile"), 3002u);

    // A status that never comes is not reported as "idle".
    EXPECT_EQ(run({"status", "A"}), 1);
    EXPECT_EQ(out.str(), "");

    // Nor is a motion that was never confirmed a success.
    EXPECT_EQ(run({"abs", "A", "10"}), 1);
    EXPECT_TRUE(err.str().ends_with(gaveUp)) << err.str();
}

// The silent flag chooses between two ways of running out of time, and the exit code tells them
// apart: 1 when nothing was heard, 5 when the axis answered but was still busy.
struct TimeoutCase {
    std::vector<const char*> args;
    bool silent;         // no reply at all, else the axis reports busy for ever
    std::uint64_t boundMs;
    int exit;
    const char* error;
};

TEST_F(PirvCtlTest, TimeoutBoundsTheWholeCommand)
{
    const TimeoutCase cases[] = {
        {{"--timeout", "2", "pos"}, true, 2000, 1, "pirvctl: no answer from the controller on /dev/ttyTEST within 2 s\n"},
        {{"--timeout", "0.5", "status", "B"}, true, 500, 1,
         "pirvctl: no answer from the controller on /dev/ttyTEST within 0.5 s\n"},
        {{"--timeout", "1", "sensors"}, true, 1000, 1, "pirvctl: no answer from the controller on /dev/ttyTEST within 1 s\n"},
        // A motion the controller never answered about is no answer, not a move.
        {{"--timeout", "1", "abs", "A", "10"}, true, 1000, 1,
         "pirvctl: no answer from the controller on /dev/ttyTEST within 1 s\n"},
        // Answered, but the axis never settles: the wait is bounded too.
        {{"--timeout", "3", "abs", "A", "10"}, false, 3000, 5,
         "pirvctl: the move did not end within 3 s; the stage may still be moving\n"},
        {{"--timeout", "3", "org", "B"}, false, 3000, 5,
         "pirvctl: the move did not end within 3 s; the stage may still be moving\n"},
    };
    for (const TimeoutCase& c : cases) {
        SCOPED_TRACE(c.error);
        // An earlier silent case has switched these off, and the status run below needs an answer.
        // The busy count goes back to 0 for the same reason, so that run starts from a settled
        // axis.
        device.answerPositions = device.answerStatus = device.answerSensors = true;
        device.busyStatusReplies = 0;
        // A whole status reply left from an earlier command must not pass for this one's.
        ASSERT_EQ(run({"status", "A"}), 0);
        // A million busy replies cannot run out within a case: at about 110 ms a query, a bound of
        // 3 s leaves room for fewer than 30.
        if (c.silent) device.answerOnlyAsScripted();
        else device.busyStatusReplies = 1'000'000;
        // Taken after the preparing status run, so that its time is not counted against the bound.
        std::uint64_t start = backend.nowMs;
        EXPECT_EQ(run(c.args), c.exit);
        EXPECT_EQ(out.str(), "");
        // Comparing the whole text also shows that no "still asking" notice was printed. The
        // silent cases end by 2 s, and in the longer ones the queries are answered.
        EXPECT_EQ(err.str(), c.error);
        // One attempt (about 110 ms) at most past the bound, far from 330 s.
        std::uint64_t used = backend.nowMs - start;
        // The time used must lie from the bound up to 200 ms past it. A bound of 500 ms allows 500
        // to 699 ms, which leaves room for one attempt that began just before the end.
        EXPECT_GE(used, c.boundMs);
        EXPECT_LT(used, c.boundMs + 200);
        EXPECT_FALSE(backend.deviceOpen) << "the port was left open";
    }
}

// Without --timeout a move whose axis stays busy ends at the wait's own bound of
// status queries, all of them answered: still moving, not a silent controller.
TEST_F(PirvCtlTest, AMoveBusyThroughTheWaitsWholeBoundIsStillMoving)
{
    device.answerPositions = device.answerStatus = device.answerSensors = true;
    device.busyStatusReplies = 1'000'000;

    // Two ways to the same end. The first has no time bound, and the second sets 1000 s, which
    // lies beyond the wait's own 330 s, so in both the wait gives up by itself and the message
    // names 330 s, not 1000.
    for (const char* exchange : {"--fixed-wait", "--timeout=1000"}) {
        SCOPED_TRACE(exchange);
        EXPECT_EQ(run({exchange, "abs", "A", "10"}), 5);
        EXPECT_EQ(err.str(), "pirvctl: the move did not end within 330 s; the stage may still be moving\n");
    }
    // The dialog's exchange counts the wait's bound in status queries.
    backend.calls.clear();
    EXPECT_EQ(run({"--fixed-wait", "abs", "A", "10"}), 5);
    EXPECT_EQ(backend.count("WriteFile"), 1u + 3002u) << "the motion, then the wait's status queries";
}

TEST_F(PirvCtlTest, SaysOnceInTheLogThatAnUnansweredQueryIsStillAsking)
{
    const std::string notice = "pirvctl: no answer from the controller on /dev/ttyTEST yet; still asking, ";
    device.answerOnlyAsScripted();
    EXPECT_EQ(run({"pos"}), 1);
    std::string said = err.str();
    std::size_t at = said.find(notice + "for about 5.5 minutes at most per query (--timeout SECONDS sets a bound)\n");
    // Position 0 means the notice opens the error output. The search below starts one character
    // further on, so it can find just a second copy.
    ASSERT_EQ(at, 0u) << said;
    EXPECT_EQ(said.find(notice, at + 1), std::string::npos) << "said more than once";
    EXPECT_EQ(backend.count("WriteFile"), 3002u) << "the notice changed the attempts";

    // With a bound, the notice names it; a bound inside 2 s leaves no time for one.
    EXPECT_EQ(run({"--timeout", "5", "pos"}), 1);
    // A reverse search limited to position 0 is a test for a prefix; the final timeout message
    // follows the notice and is not compared here.
    EXPECT_EQ(err.str().rfind(notice + "until the timeout of 5 s\n", 0), 0u) << err.str();
    EXPECT_EQ(run({"-t", "1.5", "pos"}), 1);
    EXPECT_EQ(err.str().find(notice), std::string::npos);

    // A motion whose queries are answered is not "unanswered", however long it takes.
    device.answerStatus = true;
    // 40 replies of 110 ms take the move well past the 2 s at which the notice would come. The
    // empty error output then shows that the notice depends on missing answers, not on elapsed
    // time.
    device.busyStatusReplies = 40;  // about 4.4 s of status queries
    EXPECT_EQ(run({"abs", "A", "1500"}), 0);
    EXPECT_EQ(err.str(), "");
}

// The arrange function breaks the backend in one way before the run. It is a plain function
// pointer, so the lambdas in the table cannot capture anything and get the backend as an argument.
struct PortFailureCase {
    const char* name;
    void (*arrange)(comm::ScriptedBackend& backend);
    const char* error;
};

TEST_F(PirvCtlTest, PortThatDoesNotOpenSaysWhyAndExitsThree)
{
    // The bracketed part of the message appears when a cause is known and is left out entirely
    // when it is not. In the third case the device is there and opens, but the call that applies
    // the line settings is made to fail.
    const PortFailureCase cases[] = {
        {"cause told",
         [](comm::ScriptedBackend& b) {
             b.deviceExists = false;
             b.openFailure = {"/dev/ttyUSB0", "permission denied; is the user alice in the dialout group?"};
         },
         "pirvctl: Can not open COM1 port. (/dev/ttyUSB0: permission denied; is the user alice in the dialout group?)\n"},
        {"cause unknown", [](comm::ScriptedBackend& b) { b.deviceExists = false; },
         "pirvctl: Can not open COM1 port.\n"},
        {"line settings refused", [](comm::ScriptedBackend& b) { b.force("SetCommState", {}); },
         "pirvctl: Can not open COM1 port. (the line settings were refused)\n"},
    };
    for (const PortFailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Restores the device's answers by hand, since the framework calls it once per test and
        // not per case. The two lines below undo the failure the case before arranged; a forced
        // call is not undone here, and the case that uses one stands last.
        SetUp();
        backend.deviceExists = true;
        backend.openFailure = {};
        c.arrange(backend);
        EXPECT_EQ(run({"pos"}), 3);
        EXPECT_EQ(err.str(), c.error);
        // After a failed open the controller must hold no port, including the case where the
        // device was opened and then refused its settings.
        EXPECT_EQ(controller.port, nullptr);
    }
}

TEST_F(PirvCtlTest, VersionIsTheProjectVersion)
{
    EXPECT_EQ(run({"--version"}), 0);
    // The version macro is joined to the text around it by the compiler, so it has to be a string
    // literal.
    EXPECT_EQ(out.str(), "pirvctl " PIRV_VERSION_TEXT "\n");
    EXPECT_TRUE(backend.calls.empty());
}

TEST_F(PirvCtlTest, HelpNamesEveryCommandAndTheExitCodes)
{
    EXPECT_EQ(run({"--help"}), 0);
    // Looks for the words alone, so the help can be laid out anew without breaking this test, but
    // dropping a command or option from it fails.
    for (const char* word : {"org", "abs", "rel+", "rel-", "pos", "status", "sensors",
                             "send TEXT", "--timeout SECONDS", "--port PATH|URL", "--version", "COM1",
                             "Exit status"}) {
        EXPECT_NE(out.str().find(word), std::string::npos) << word;
    }
}

struct OrderCase {
    std::vector<const char*> args;
    const char* sent;
};

TEST_F(PirvCtlTest, TakesOptionsAnywhereAsGnuProgramsDo)
{
    // A dash before a digit makes a value: in "abs B -5 --timeout 5" the -5 is the target. The
    // value -.5 is negated by "rel-" to 0.5, and rounding a half to the even number gives 0, so
    // the line is A0 without a sign.
    const OrderCase cases[] = {
        {{"pos", "--timeout", "5"}, "Q:1\r\n"},
        {{"pos", "--timeout=5"}, "Q:1\r\n"},
        {{"pos", "-t", "5"}, "Q:1\r\n"},
        {{"pos", "-t5"}, "Q:1\r\n"},
        {{"abs", "-t", "5", "B", "7"}, "AGO:B7\r\nQ:B0\r\n"},
        {{"abs", "B", "-5", "--timeout", "5"}, "AGO:B-5\r\nQ:B0\r\n"},
        {{"--", "abs", "B", "-5"}, "AGO:B-5\r\nQ:B0\r\n"},
        {{"abs", "B", "--", "-5"}, "AGO:B-5\r\nQ:B0\r\n"},
        {{"rel-", "A", "-t", "9", "-.5"}, "MGO:A0\r\nQ:A0\r\n"},
        // The last of a repeated option counts.
        {{"-t", "0.1", "pos", "-t", "60"}, "Q:1\r\n"},
    };
    for (const OrderCase& c : cases) {
        std::string line;
        // Several cases expect the same bytes, so the trace is built from the arguments; the
        // expected line would not tell them apart.
        for (const char* arg : c.args) line += std::string(arg) + " ";
        SCOPED_TRACE(line);
        backend.written.clear();
        EXPECT_EQ(run(c.args), 0) << err.str();
        EXPECT_EQ(backend.written, c.sent);
    }
    // --help and --version win wherever they stand, and touch nothing.
    backend.calls.clear();
    // "abs A" lacks its value and would exit 2 by itself, so exit 0 shows that help is handled
    // before the operands are checked.
    EXPECT_EQ(run({"abs", "A", "--help"}), 0);
    EXPECT_NE(out.str().find("Usage: pirvctl"), std::string::npos);
    EXPECT_EQ(run({"pos", "--version"}), 0);
    EXPECT_EQ(out.str(), "pirvctl " PIRV_VERSION_TEXT "\n");
    EXPECT_TRUE(backend.calls.empty());
}

TEST_F(PirvCtlTest, TheLastPortGivenIsTheOneOpenedAndItIsTakenBackAfterTheRun)
{
    // Calls the client directly, because run() would put a port pair of its own in front. The
    // count passed must match the array, 5 here and 7 and 4 below, and the streams are not cleared
    // between these calls, hence the search within the error text.
    const char* args[] = {"pirvctl", "pos", "-p", "/dev/ttyFIRST", "--port=/dev/ttyUSB7"};
    EXPECT_EQ(pirvctl::run(5, args, controller, out, err), 0);
    EXPECT_EQ(backend.lastFileName, "/dev/ttyUSB7");
    // Silence makes the client print a message naming its port, which shows that messages follow
    // the last port given as well as the open call does.
    device.answerOnlyAsScripted();
    const char* silent[] = {"pirvctl", "-t", "0.2", "pos", "-p", "/dev/ttyFIRST", "--port=/dev/ttyUSB7"};
    EXPECT_EQ(pirvctl::run(7, silent, controller, out, err), 1);
    EXPECT_NE(err.str().find("on /dev/ttyUSB7 within 0.2 s"), std::string::npos) << err.str();
    const char* plain[] = {"pirvctl", "-t", "0.2", "pos"};
    EXPECT_EQ(pirvctl::run(4, plain, controller, out, err), 1);
    EXPECT_EQ(backend.lastFileName, "COM1") << "the next run starts from COM1 again";
}

// Bytes that make no reply, as a line at another speed gives them, are told from
// a silent controller; a silence after them is silence again.
TEST_F(PirvCtlTest, RepliesThatAreNoiseSayTheLineMayBeSetWrong)
{
    device.answerOnlyAsScripted();
    EXPECT_EQ(run({"-t", "1", "pos"}), 1);
    EXPECT_EQ(err.str(), "pirvctl: no answer from the controller on /dev/ttyTEST within 1 s\n") << "silence is no noise";

    // The bytes include an escape sequence that would clear a terminal. The exact comparison below
    // shows that they are not echoed into the error message.
    device.replies["Q:1\r\n"] = {std::string("\xfe\x1b[2J\xff\x80\x80\x80\x80\x80\x80\x80\x80\x80\x80\x80\x80\x80\x80\x80\x80\x80")};
    // Gives the same bytes to every further query. With a single reply the later attempts would be
    // silent, and the run would end as silence, not as noise.
    device.repeatLast = true;
    EXPECT_EQ(run({"-t", "1", "pos"}), 1);
    EXPECT_EQ(err.str(), "pirvctl: no answer from the controller on /dev/ttyTEST within 1 s: replies were not the "
                         "controller's (is it set to 9600 8N1?)\n");
    EXPECT_EQ(run({"pos"}), 1);
    EXPECT_TRUE(err.str().ends_with("over 330 s: replies were not the controller's (is it set to 9600 8N1?)\n"))
        << err.str();
}

TEST_F(PirvCtlTest, AMoveStoppedAtALimitNamesTheSensorAndExitsFour)
{
    struct LimitCase {
        std::vector<const char*> args;
        const char* sensors;  // the reply to the one sensor query after the move
        const char* error;
    };
    // A digit set in the moved axis's group names the limit: the first digit of the first group is
    // LIMIT CW of A, the second digit of the second group LIMIT CCW of B. When no digit is set,
    // the message falls back to "a limit".
    const LimitCase cases[] = {
        {{"abs", "A", "5000"}, "1000,0000\r\n", "pirvctl: axis A stopped at LIMIT CW, at 1000\n"},
        {{"rel-", "B", "5000"}, "0000,0100\r\n", "pirvctl: axis B stopped at LIMIT CCW, at 1000\n"},
        {{"org", "A"}, "0000,0000\r\n", "pirvctl: axis A stopped at a limit, at 1000\n"},
    };
    for (const LimitCase& c : cases) {
        SCOPED_TRACE(c.error);
        device.clearCommands();
        device.sensors = c.sensors;
        // The "L" reply marks the axis as stopped at a limit, and its number, 1000, is the place
        // named in the message, not the 5000 asked for. Both axes get it so that one loop serves
        // every case.
        device.replies["Q:A0\r\n"] = {ScriptedController::statusReply("1000", "L")};
        device.replies["Q:B0\r\n"] = {ScriptedController::statusReply("1000", "L")};
        EXPECT_EQ(run(c.args), 4);
        EXPECT_EQ(err.str(), c.error);
        EXPECT_EQ(out.str(), "");
        EXPECT_EQ(device.count("I:"), 1u) << "one sensor query names the limit";
    }
    // A move that arrives is not at a limit, and asks for no sensors.
    device.clearCommands();
    // The scripted "L" replies would otherwise go on answering the status queries, and the move
    // below would end at a limit again.
    device.replies.clear();
    EXPECT_EQ(run({"abs", "A", "1500"}), 0);
    EXPECT_EQ(device.count("I:"), 0u);
}

TEST_F(PirvCtlTest, SaysWhenRoundingChangedTheValueAndOnlyThen)
{
    struct RoundingCase {
        std::vector<const char*> args;
        const char* sent;
        const char* note;
    };
    // The note gives the number as sent, sign included, so "rel- B 2.6" reads "moving by -3".
    // 16777217 is a whole number but one more than 2^24, and a 32-bit float holds it as 16777216,
    // so its note gives another reason. "12.0" and "7." are written differently from what is sent
    // but keep their value, so they bring no note.
    const RoundingCase cases[] = {
        {{"abs", "A", "-12.4"}, "AGO:A-12", "pirvctl: moving to -12: the controller takes whole steps\n"},
        {{"rel+", "B", "2.6"}, "MGO:B3", "pirvctl: moving by 3: the controller takes whole steps\n"},
        {{"rel-", "B", "2.6"}, "MGO:B-3", "pirvctl: moving by -3: the controller takes whole steps\n"},
        {{"abs", "A", "16777217"}, "AGO:A16777216", "pirvctl: moving to 16777216: the controller's values are 32-bit floats\n"},
        {{"abs", "A", "12.0"}, "AGO:A12", ""},
        {{"abs", "A", "7."}, "AGO:A7", ""},
        {{"rel-", "A", "-5"}, "MGO:A5", ""},
        {{"abs", "A", "-0"}, "AGO:A-0", ""},
    };
    for (const RoundingCase& c : cases) {
        SCOPED_TRACE(c.sent);
        device.clearCommands();
        EXPECT_EQ(run(c.args), 0);
        // The motion command comes first, ahead of the status query. If nothing was sent, at()
        // throws and the test fails instead of reading past the end.
        EXPECT_EQ(device.commands().at(0), c.sent);
        EXPECT_EQ(err.str(), c.note);
    }
}

TEST_F(PirvCtlTest, ASignalEndsTheWaitAtItsNextAttemptAndSaysTheStageMayStillMove)
{
    struct SignalCase {
        std::vector<const char*> args;
        int signal;
        int exit;
        const char* error;
    };
    // The exit codes are 128 plus the signal number: 130 for SIGINT (2) and 143 for SIGTERM (15).
    // "pos" starts no motion, so its message says nothing of the stage.
    const SignalCase cases[] = {
        {{"abs", "A", "1500"}, SIGINT, 130, "pirvctl: interrupted; the stage may still be moving\n"},
        {{"org", "B"}, SIGTERM, 143, "pirvctl: interrupted; the stage may still be moving\n"},
        {{"pos"}, SIGINT, 130, "pirvctl: interrupted\n"},
    };
    for (const SignalCase& c : cases) {
        SCOPED_TRACE(c.error);
        device.clearCommands();
        // Keeps each command asking until the signal comes: the axis stays busy for the two moves,
        // and the positions query gets no answer.
        device.busyStatusReplies = 1'000'000;
        device.answerPositions = false;
        // The signal comes with the fifth line on the wire.
        int signal = c.signal;
        // The count is compared before it is raised, so the value 4 belongs to the fifth line. For
        // a move that is the motion command and four status queries.
        device.script = [this, signal](const std::string&) {
            if (linesSeen++ == 4) pirvctl::interruptSignal = signal;
            return false;
        };
        linesSeen = 0;
        EXPECT_EQ(run(c.args), c.exit);
        // The flag is global and outlives the run; left set, it would also interrupt the next
        // case.
        pirvctl::interruptSignal = 0;
        device.script = nullptr;
        EXPECT_EQ(err.str(), c.error);
        EXPECT_EQ(device.lines.size(), 5u) << "asked on after the signal";
        EXPECT_FALSE(backend.deviceOpen) << "the port was left open";
    }
}

TEST_F(PirvCtlTest, SendWritesOneLineAndPrintsWhatCameBackEscaped)
{
    // The reply holds one of each kind of byte: plain text, CR and LF, control bytes, a byte above
    // 0x7F and a backslash. The backslash comes back doubled, so the escapes in the output cannot
    // be confused with text the device sent.
    device.replies["H:A\r\n"] = {std::string("OK\r\n\x01\x7f\xff\\", 8)};
    EXPECT_EQ(run({"send", "H:A"}), 0);
    EXPECT_EQ(device.lines, std::vector<std::string>{"H:A\r\n"}) << "once, and nothing else";
    EXPECT_EQ(out.str(), "OK\\r\\n\\x01\\x7F\\xFF\\\\\n");

    // The same reply wait as a query's, on the comm layer's clock.
    std::uint64_t start = backend.nowMs;
    EXPECT_EQ(run({"send", "Q:1"}), 0);
    EXPECT_GE(backend.nowMs - start, 100u);
    EXPECT_EQ(out.str(), device.positions.substr(0, 20) + "\\r\n");  // its CR escaped

    device.clearCommands();
    // The separator lets a text that begins with a dash through as TEXT. The device has no answer
    // to this line, so the run also covers the empty reply, which exits 1 and prints nothing on
    // standard output.
    EXPECT_EQ(run({"send", "--", "-x"}), 1);
    EXPECT_EQ(device.lines, std::vector<std::string>{"-x\r\n"});
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str(), "pirvctl: nothing came back from /dev/ttyTEST within the reply wait (100 ms)\n");
}

#ifndef _WIN32
TEST_F(PirvCtlTest, HelpGivesTheExitStatusTableAsTheManualAndReadmeDo)
{
    ASSERT_EQ(run({"--help"}), 0);
    std::string help = out.str();
    std::ifstream readmeFile(PIRV_SOURCE_DIR "/README.md"), manFile(PIRV_SOURCE_DIR "/man/pirvctl.1.in");
    std::stringstream readme, man;
    readme << readmeFile.rdbuf();
    man << manFile.rdbuf();
    // A file that cannot be opened leaves an empty string, and stopping here reports that instead
    // of one missing row after another.
    ASSERT_FALSE(readme.str().empty());
    ASSERT_FALSE(man.str().empty());
    // 13 is the length of the heading with its line end. Reading goes on to the end of the help,
    // so the table has to stay its last part.
    std::istringstream table(help.substr(help.find("Exit status:\n") + 13));
    std::string row;
    int rows = 0;
    while (std::getline(table, row)) {
        int status = 0;
        char meaning[200] = {};
        // The width of 199 leaves the last byte of the buffer for the terminating NUL. Both fields
        // must be read, so a blank or wrapped line in the table fails here.
        ASSERT_EQ(std::sscanf(row.c_str(), " %d %199[^\n]", &status, meaning), 2) << row;
        ++rows;
        // The README must repeat the meaning word for word in a table row, while the manual is
        // checked for the number alone.
        EXPECT_NE(readme.str().find("| " + std::to_string(status) + " | " + meaning + " |"), std::string::npos)
            << "README lacks: " << row;
        EXPECT_NE(man.str().find(".B " + std::to_string(status) + "\n"), std::string::npos)
            << "the manual lacks: " << row;
    }
    // Without a lower limit an empty table would pass, as the loop would have nothing to compare.
    EXPECT_GE(rows, 8);
}

TEST(PirvCtlPorts, OneDeviceALineInPlainColumns)
{
    std::vector<comm::PortInfo> ports(2);
    // The two rows differ where the format has a choice: 4242 against 0, which prints as "-", and
    // "no" against "yes". The mode 0660 on a character device is shown as crw-rw----, and 0666 as
    // crw-rw-rw-.
    ports[0] = {"/dev/serial/by-id/usb-FTDI_A1-port0", "/dev/ttyUSB0", 4242, false, "root", "dialout", S_IFCHR | 0660};
    ports[1] = {"/dev/ttyUSB0", "/dev/ttyUSB0", 0, true, "root", "dialout", S_IFCHR | 0666};
    std::ostringstream out;
    pirvctl::printPorts(out, ports);
    // Each column is as wide as its longest entry plus two spaces, so the short path in the second
    // row is padded to the length of the first.
    EXPECT_EQ(out.str(),
              "/dev/serial/by-id/usb-FTDI_A1-port0  /dev/ttyUSB0  4242  no   root  dialout  crw-rw----\n"
              "/dev/ttyUSB0                         /dev/ttyUSB0  -     yes  root  dialout  crw-rw-rw-\n");
}
#endif

}  // namespace
