// How each reply is taken, judged and read into the controller's fields.
#include "ScriptedLink.h"

#include <cfloat>
#include <cstring>
#include <limits>
#include <vector>

namespace commtest {
namespace {

enum class Query { Positions, StatusA, StatusB, Sensors };

// A positions reply: A's number from position 0, B's from position 10.
std::string positionsReply(std::string a, std::string b)
{
    a.resize(10, ' ');
    b.resize(11, ' ');
    return a + b;
}

std::string withNulAt(std::string text, std::size_t at)
{
    text[at] = '\0';
    return text;
}

const float inf = std::numeric_limits<float>::infinity();

struct ReplyCase {
    const char* name;
    Query query;
    std::vector<std::string> replies;  // the answer to each send, in order
    int busyBefore;
    int result;
    int sends;
    float positionA;  // both start at -1 and -2
    float positionB;
    int busy;
    const char* flags;  // limitCwA .. originB as '0'/'1'; all start at 1
    std::size_t leftQueued;
};

std::ostream& operator<<(std::ostream& out, const ReplyCase& c) { return out << c.name; }

const ReplyCase replyCases[] = {
    // Positions: 21 bytes, numbers from 0 and 10.
    {"PositionsOf21Bytes", Query::Positions, {positionsReply("1500", "-250")}, 0, 0, 1, 1500, -250, 0,
     "11111111", 0},
    {"PositionsOf20BytesResent", Query::Positions,
     {positionsReply("1", "2").substr(0, 20), positionsReply("1500", "-250")}, 0, 0, 2, 1500, -250, 0,
     "11111111", 0},
    {"PositionsOf22BytesCut", Query::Positions, {positionsReply("1500", "-250") + "7"}, 0, 0, 1, 1500,
     -250, 0, "11111111", 0},
    {"PositionsWithNulResent", Query::Positions,
     {withNulAt(positionsReply("1", "2"), 5), positionsReply("1500", "-250")}, 0, 0, 2, 1500, -250, 0,
     "11111111", 0},
    {"PositionsNumbersRunTogether", Query::Positions, {"12345678901234567890X"}, 0, 0, 1,
     static_cast<float>(12345678901234567890.0), static_cast<float>(1234567890.0), 0, "11111111", 0},
    {"PositionsFractionAndExponent", Query::Positions, {positionsReply(" 1.5e3", "\t-2.25")}, 0, 0, 1,
     1500, -2.25f, 0, "11111111", 0},
    {"PositionsWithoutNumbersAreZero", Query::Positions, {positionsReply("abc", "xyz")}, 0, 0, 1, 0, 0, 0,
     "11111111", 0},
    // Decimal only, as the Windows runtime's atof reads it: no hexadecimal, infinity or NaN.
    {"PositionsHexAndInfinityAreNoNumbers", Query::Positions, {positionsReply("0x1A", "-infinity")}, 0, 0,
     1, 0, 0, 0, "11111111", 0},
    {"PositionsNanIsNoNumber", Query::Positions, {positionsReply("nan", " 7e+")}, 0, 0, 1, 0, 7, 0,
     "11111111", 0},
    {"PositionsBeyondFloatAreInfinite", Query::Positions, {positionsReply("1e39", "-1e999")}, 0, 0, 1, inf,
     -inf, 0, "11111111", 0},
    // To the nearest float: up to half a step (2^103) past FLT_MAX is still FLT_MAX.
    {"StatusJustAboveFloatMaxRoundsToIt", Query::StatusA, {"34028235e31K"}, 1, 0, 1, FLT_MAX, -2, 0,
     "11111111", 0},
    {"StatusJustBelowMinusFloatMaxRoundsToIt", Query::StatusA, {"-34028235e31"}, 1, 1, 1, -FLT_MAX, -2, 1,
     "11111111", 0},
    {"StatusPastHalfAStepAboveFloatMaxIsInfinite", Query::StatusA, {"34028236e31K"}, 1, 0, 1, inf, -2, 0,
     "11111111", 0},
    {"StatusPastHalfAStepBelowMinusFloatMaxIsInfinite", Query::StatusA, {"-3402824e32K"}, 1, 0, 1, -inf, -2,
     0, "11111111", 0},
    // A device that keeps sending: the drain stops after 2000 discarded bytes.
    {"DrainStopsAfter2000Bytes", Query::Positions, {positionsReply("1", "2") + std::string(3000, 'x')}, 0,
     0, 1, 1, 2, 0, "11111111", 1000},

    // Status: 12 bytes, the number from 0, the letters at 9, 10 and 11; the last letter decides.
    {"StatusDThenK", Query::StatusA, {statusReply("1500", "DK")}, 1, 0, 1, 1500, -2, 0, "11111111", 0},
    {"StatusKThenD", Query::StatusA, {statusReply("1500", "K D")}, 0, 1, 1, 1500, -2, 1, "11111111", 0},
    {"StatusLimit", Query::StatusA, {statusReply("1500", "  L")}, 1, 0, 1, 1500, -2, 0, "11111111", 0},
    {"StatusNoLetterKeepsBusy", Query::StatusA, {statusReply("1500", "XYZ")}, 1, 1, 1, 1500, -2, 1,
     "11111111", 0},
    {"StatusNoLetterKeepsIdle", Query::StatusA, {statusReply("-7", "dkl")}, 0, 0, 1, -7, -2, 0,
     "11111111", 0},
    {"StatusOfBUpdatesPositionBOnly", Query::StatusB, {statusReply("250", "K")}, 1, 0, 1, -1, 250, 0,
     "11111111", 0},
    {"StatusNumberRunsIntoLetters", Query::StatusA, {"000001500e2K"}, 1, 0, 1, 150000, -2, 0, "11111111",
     0},
    {"StatusOf11BytesResent", Query::StatusB, {"0000000250D", statusReply("250", "D")}, 0, 1, 2, -1, 250,
     1, "11111111", 0},
    {"StatusWithNulResent", Query::StatusA, {withNulAt(statusReply("9", "K"), 11), statusReply("8", "K")},
     1, 0, 2, 8, -2, 0, "11111111", 0},

    // Sensors: 11 bytes; '1' at 0, 1, 2, 3, 5, 6, 7, 8 sets, anything else clears.
    {"SensorsOnlyZeroAndEight", Query::Sensors, {"10000000100"}, 0, 0, 1, -1, -2, 0, "10000001", 0},
    {"SensorsUnreadPositions", Query::Sensors, {"00001000011"}, 0, 0, 1, -1, -2, 0, "00000000", 0},
    {"SensorsSpacesClear", Query::Sensors, {"           "}, 0, 0, 1, -1, -2, 0, "00000000", 0},
    {"SensorsAllSet", Query::Sensors, {"11110111100"}, 0, 0, 1, -1, -2, 0, "11111111", 0},
    {"SensorsFlagOrder", Query::Sensors, {"10101010100"}, 0, 0, 1, -1, -2, 0, "10100101", 0},
    {"SensorsOtherBytesClear", Query::Sensors, {"112A 1x1L1D"}, 0, 0, 1, -1, -2, 0, "11001010", 0},
    {"SensorsOf10BytesResent", Query::Sensors, {"1111111111", "00010000100"}, 0, 0, 2, -1, -2, 0,
     "00010001", 0},
};

std::string lineOf(Query query)
{
    switch (query) {
    case Query::Positions: return "Q:1\r\n";
    case Query::StatusA: return "Q:A0\r\n";
    case Query::StatusB: return "Q:B0\r\n";
    case Query::Sensors: return "I:\r\n";
    }
    return "";
}

std::size_t lengthOf(Query query)
{
    return query == Query::Positions ? 21 : query == Query::Sensors ? 11 : 12;
}

class ReplyParsing : public ScriptedControllerTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(ReplyParsing, ReadsTheFieldsOfTheFirstValidReply)
{
    const ReplyCase& c = GetParam();
    openController();
    std::string line = lineOf(c.query);
    replies[line].assign(c.replies.begin(), c.replies.end());
    controller.positionA = -1;
    controller.positionB = -2;
    controller.busy = c.busyBefore;
    for (std::int32_t* flag : {&controller.limitCwA, &controller.limitCcwA, &controller.bOriginA,
                               &controller.originA, &controller.limitCwB, &controller.limitCcwB,
                               &controller.bOriginB, &controller.originB}) {
        *flag = 1;
    }

    int result = c.query == Query::Positions ? controller.QueryPositions()
                 : c.query == Query::Sensors ? controller.QuerySensors()
                                             : controller.QueryAxisStatus(c.query == Query::StatusA ? 1 : 2);

    EXPECT_EQ(result, c.result);
    EXPECT_EQ(sendsOf(line), c.sends);
    EXPECT_EQ(lines.size(), static_cast<std::size_t>(c.sends)) << "only the query's own line is sent";
    EXPECT_EQ(controller.positionA, c.positionA);
    EXPECT_EQ(controller.positionB, c.positionB);
    EXPECT_EQ(controller.busy, c.busy);
    std::string flags;
    for (std::int32_t flag : {controller.limitCwA, controller.limitCcwA, controller.bOriginA,
                              controller.originA, controller.limitCwB, controller.limitCcwB,
                              controller.bOriginB, controller.originB}) {
        flags += flag ? '1' : '0';
    }
    EXPECT_EQ(flags, c.flags);
    // The reply buffer holds exactly the reply taken, terminated.
    EXPECT_EQ(std::string(controller.reply), c.replies.back().substr(0, lengthOf(c.query)));
    EXPECT_EQ(backend.queued(), c.leftQueued);
}

INSTANTIATE_TEST_SUITE_P(Replies, ReplyParsing, ::testing::ValuesIn(replyCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace commtest
