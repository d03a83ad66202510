// Every command line the client puts on the wire, byte for byte, and the moves
// it refuses before anything is written.
#include "ScriptedLink.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

namespace commtest {
namespace {

// "48 3A 41" -> "H:A"
std::string hex(const char* text)
{
    std::string out;
    for (const char* p = text; *p;) {
        if (*p == ' ') {
            ++p;
            continue;
        }
        // Takes two digits at a time, so "48" becomes the byte 0x48, 'H'. The text must hold whole
        // pairs, because the pointer moves on by two and would step over the end after a single
        // digit.
        out += static_cast<char>(std::stoi(std::string(p, 2), nullptr, 16));
        p += 2;
    }
    return out;
}

// One call on the controller and what must come of it. An empty line marks a refusal, and
// statusAxis is 0 for refusals and for plain queries, neither of which is followed by a status
// query.
struct CommandCase {
    const char* name;
    std::function<int(StageController&)> run;
    std::string line;  // the command line sent; empty when the call is refused
    char statusAxis;   // 'A' or 'B' when status queries of that axis follow (a move)
    int result;
};

// Lets the test framework print a failing case by its name; it finds this operator because it sits
// in the same namespace as the type.
std::ostream& operator<<(std::ostream& out, const CommandCase& c) { return out << c.name; }

const float inf = std::numeric_limits<float>::infinity();
const float nan = std::numeric_limits<float>::quiet_NaN();

// The size limit applies to the number as written, after rounding to float and after the sign
// change. 1e12f is 999999995904, 12 digits, and fits; its negative needs 13 characters and is
// refused. MoveRelativeMinus negates first, so it accepts -1e12f and refuses 1e12f. The lines
// given as hex bytes pin the wire format without relying on how a string literal is read.
const CommandCase commandCases[] = {
    {"OriginA", [](StageController& c) { return c.MoveToOrigin(1); }, hex("48 3A 41 0D 0A"), 'A', 0},
    {"OriginB", [](StageController& c) { return c.MoveToOrigin(2); }, "H:B\r\n", 'B', 0},
    {"AbsoluteA1500", [](StageController& c) { return c.MoveAbsolute(1, 1500); },
     hex("41 47 4F 3A 41 31 35 30 30 0D 0A"), 'A', 0},
    {"AbsoluteB1500", [](StageController& c) { return c.MoveAbsolute(2, 1500); }, "AGO:B1500\r\n", 'B', 0},
    {"RelativePlusA250", [](StageController& c) { return c.MoveRelativePlus(1, 250); }, "MGO:A250\r\n", 'A', 0},
    {"RelativePlusBMinus250", [](StageController& c) { return c.MoveRelativePlus(2, -250); },
     "MGO:B-250\r\n", 'B', 0},
    {"RelativeMinusB250", [](StageController& c) { return c.MoveRelativeMinus(2, 250); },
     hex("4D 47 4F 3A 42 2D 32 35 30 0D 0A"), 'B', 0},
    {"RelativeMinusAMinus250", [](StageController& c) { return c.MoveRelativeMinus(1, -250); },
     "MGO:A250\r\n", 'A', 0},
    {"StatusA", [](StageController& c) { return c.QueryAxisStatus(1); }, "Q:A0\r\n", 0, 0},
    {"StatusB", [](StageController& c) { return c.QueryAxisStatus(2); }, hex("51 3A 42 30 0D 0A"), 0, 0},
    {"Positions", [](StageController& c) { return c.QueryPositions(); }, hex("51 3A 31 0D 0A"), 0, 0},
    {"Sensors", [](StageController& c) { return c.QuerySensors(); }, hex("49 3A 0D 0A"), 0, 0},

    // The number as "%.0f" writes it.
    {"RoundsUp", [](StageController& c) { return c.MoveAbsolute(1, 2.6f); },
     hex("41 47 4F 3A 41 33 0D 0A"), 'A', 0},
    {"RoundsNegative", [](StageController& c) { return c.MoveAbsolute(1, -2.6f); }, "AGO:A-3\r\n", 'A', 0},
    {"RelativeMinusOfZero", [](StageController& c) { return c.MoveRelativeMinus(1, 0); },
     hex("4D 47 4F 3A 41 2D 30 0D 0A"), 'A', 0},
    {"RelativeMinusOfNegative", [](StageController& c) { return c.MoveRelativeMinus(1, -5); },
     "MGO:A5\r\n", 'A', 0},
    {"NegativeZero", [](StageController& c) { return c.MoveAbsolute(1, -0.0f); }, "AGO:A-0\r\n", 'A', 0},
    {"NegativeRoundingToZero", [](StageController& c) { return c.MoveAbsolute(2, -0.4f); },
     "AGO:B-0\r\n", 'B', 0},
    {"RelativeMinusOfSmallPositive", [](StageController& c) { return c.MoveRelativeMinus(2, 0.4f); },
     "MGO:B-0\r\n", 'B', 0},
    {"BeyondFloatPrecision",
     [](StageController& c) { return c.MoveAbsolute(1, static_cast<float>(16777217.0)); },
     "AGO:A16777216\r\n", 'A', 0},

    // The number has room for 12 characters, sign included.
    {"TwelveDigits", [](StageController& c) { return c.MoveAbsolute(1, 1e12f); },
     "AGO:A999999995904\r\n", 'A', 0},
    {"TwelveCharactersWithSign", [](StageController& c) { return c.MoveRelativePlus(2, -99999999999.0f); },
     "MGO:B-99999997952\r\n", 'B', 0},
    {"RelativeMinusTurnsTwelveIntoTwelve", [](StageController& c) { return c.MoveRelativeMinus(1, -1e12f); },
     "MGO:A999999995904\r\n", 'A', 0},
    {"ThirteenCharactersWithSign", [](StageController& c) { return c.MoveAbsolute(1, -1e12f); }, "", 0, 1},
    {"ThirteenDigits", [](StageController& c) { return c.MoveRelativePlus(2, 1e13f); }, "", 0, 1},
    {"RelativeMinusTurnsTwelveIntoThirteen", [](StageController& c) { return c.MoveRelativeMinus(1, 1e12f); },
     "", 0, 1},
    {"LargestFloat", [](StageController& c) { return c.MoveAbsolute(1, 3.4e38f); }, "", 0, 1},
    // "inf" and "nan" are no numbers of the wire format.
    {"Infinity", [](StageController& c) { return c.MoveAbsolute(1, inf); }, "", 0, 1},
    {"MinusInfinity", [](StageController& c) { return c.MoveRelativeMinus(2, inf); }, "", 0, 1},
    {"NotANumber", [](StageController& c) { return c.MoveRelativePlus(1, nan); }, "", 0, 1},

    // Only axes 1 and 2 exist.
    {"OriginAxis0", [](StageController& c) { return c.MoveToOrigin(0); }, "", 0, 1},
    {"OriginAxis3", [](StageController& c) { return c.MoveToOrigin(3); }, "", 0, 1},
    {"AbsoluteAxis3", [](StageController& c) { return c.MoveAbsolute(3, 1500); }, "", 0, 1},
    {"RelativePlusAxis0", [](StageController& c) { return c.MoveRelativePlus(0, 250); }, "", 0, 1},
    {"RelativeMinusAxisMinus1", [](StageController& c) { return c.MoveRelativeMinus(-1, 250); }, "", 0, 1},
    {"StatusAxis0", [](StageController& c) { return c.QueryAxisStatus(0); }, "", 0, 1},
    {"StatusAxis3", [](StageController& c) { return c.QueryAxisStatus(3); }, "", 0, 1},
};

// Each row of the table becomes a test of its own with a new fixture, so a refused call cannot
// leave anything behind for the next row.
class CommandBytes : public ScriptedControllerTest, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(CommandBytes, WritesExactlyTheCommandLine)
{
    const CommandCase& c = GetParam();
    openController();
    // With the replies below, every query a case can send has an answer. The "K" status lets a
    // move finish after a single query, which is why one status line is expected and not a series.
    repeatLast = true;
    replies["Q:A0\r\n"] = {statusReply("+0", "K")};
    replies["Q:B0\r\n"] = {statusReply("+0", "K")};
    replies["Q:1\r\n"] = {"+0000000  +0000000   "};
    replies["I:\r\n"] = {"00000000000"};

    // Something for a refused call to leave alone.
    std::memcpy(controller.command, "X:Y\r\n", 6);
    // Odd starting values show up any change: a refused call must leave both positions and the
    // busy flag exactly so, not reset them to 0.
    controller.positionA = 12;
    controller.positionB = 34;
    controller.busy = 1;
    // Keeps the whole command buffer, including the bytes after the terminating NUL, so a refusal
    // that had half written a new command would be noticed.
    char commandBefore[sizeof controller.command];
    std::memcpy(commandBefore, controller.command, sizeof commandBefore);
    // Opening the port has already recorded calls, so a refusal is judged by the count not
    // growing, not by its being zero.
    std::size_t callsBefore = backend.calls.size();

    int result = c.run(controller);

    EXPECT_EQ(result, c.result);
    if (c.line.empty()) {
        EXPECT_EQ(backend.written, "");
        EXPECT_EQ(backend.calls.size(), callsBefore) << "a refused call reaches no port operation";
        EXPECT_EQ(std::memcmp(controller.command, commandBefore, sizeof commandBefore), 0);
        EXPECT_EQ(controller.positionA, 12);
        EXPECT_EQ(controller.positionB, 34);
        EXPECT_EQ(controller.busy, 1);
        return;
    }
    std::string expected = c.line;
    // A move is followed by one status query of its own axis: "H:A" gives "H:A", then "Q:A0", each
    // with CR LF. A query ends with its own line.
    if (c.statusAxis) expected += std::string("Q:") + c.statusAxis + "0\r\n";
    EXPECT_EQ(backend.written, expected);
    // One line per write, the NUL never sent.
    ASSERT_FALSE(lines.empty());
    // The joined bytes checked above do not show where one write ended. Comparing the first line
    // alone catches a command sent in pieces or run together with the status query.
    EXPECT_EQ(lines.front(), c.line);
}

// The case names become test names, so they must be unique and made of letters, digits or
// underscores, without spaces or dashes.
INSTANTIATE_TEST_SUITE_P(Commands, CommandBytes, ::testing::ValuesIn(commandCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace commtest
