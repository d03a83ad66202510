// How each reply is taken, judged and read into the controller's fields.
#include "ScriptedLink.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <random>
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
    // A number starts in its field after blanks and is read as atof reads it (a
    // sign, digits with a point, an exponent); blanks, a comma, CR or LF follow
    // it up to the next field or the end. Anything else is no reply and the query
    // is sent again.
    {"PositionsNumbersRunTogetherResent", Query::Positions, {"12345678901234567890X", positionsReply("1500", "-250")},
     0, 0, 2, 1500, -250, 0, "11111111", 0},
    {"PositionsFieldsFilledToTheirEnds", Query::Positions, {"-123456789 1234567890"}, 0, 0, 1, -123456789.0f,
     1234567890.0f, 0, "11111111", 0},
    {"PositionsFraction", Query::Positions, {positionsReply(" 1.5", " -2.25")}, 0, 0, 1,
     1.5f, -2.25f, 0, "11111111", 0},
    {"PositionsPlusSigns", Query::Positions, {positionsReply("+1500", " +0.5")}, 0, 0, 1, 1500, 0.5f, 0,
     "11111111", 0},
    {"PositionsExponent", Query::Positions, {positionsReply(" 1.5e3", "-25E+1")}, 0, 0, 1, 1500, -250, 0,
     "11111111", 0},
    {"PositionsSimulatorsLayout", Query::Positions, {"     1500,     -250\r\n"}, 0, 0, 1, 1500, -250, 0,
     "11111111", 0},
    {"PositionsLoneExponentMarkResent", Query::Positions, {positionsReply("5e", " 7e+"), positionsReply("3", "4")},
     0, 0, 2, 3, 4, 0, "11111111", 0},
    {"PositionsByteAboveAsciiResent", Query::Positions, {"      111\xff       222\r", positionsReply("3", "4")},
     0, 0, 2, 3, 4, 0, "11111111", 0},
    {"PositionsLettersAfterANumberResent", Query::Positions, {"      111,      222ab", positionsReply("3", "4")},
     0, 0, 2, 3, 4, 0, "11111111", 0},
    {"PositionsTwoNumbersInAFieldResent", Query::Positions, {"    11 11,    22 22\r\n", positionsReply("3", "4")},
     0, 0, 2, 3, 4, 0, "11111111", 0},
    {"PositionsAfterTwoStrayBytesResent", Query::Positions,
     {std::string("OK     1500,     -250\r\n").substr(0, 21), positionsReply("3", "4")}, 0, 0, 2, 3, 4, 0,
     "11111111", 0},
    {"PositionsAfterTwoStrayDigitsResent", Query::Positions,
     {std::string("12     1500,     -250\r\n").substr(0, 21), positionsReply("3", "4")}, 0, 0, 2, 3, 4, 0,
     "11111111", 0},
    {"PositionsAfterALineEndResent", Query::Positions,
     {std::string("\r\n     1500,     -250\r\n").substr(0, 21), positionsReply("3", "4")}, 0, 0, 2, 3, 4, 0,
     "11111111", 0},
    {"PositionsTabResent", Query::Positions, {positionsReply("1", "\t-2.25"), positionsReply("3", "4")}, 0, 0, 2,
     3, 4, 0, "11111111", 0},
    {"PositionsWithoutNumbersResent", Query::Positions, {positionsReply("abc", "xyz"), positionsReply("3", "4")}, 0,
     0, 2, 3, 4, 0, "11111111", 0},
    {"PositionsBlankFieldResent", Query::Positions, {positionsReply("", "5"), positionsReply("3", "4")}, 0, 0, 2, 3,
     4, 0, "11111111", 0},
    // Decimal only, as the Windows runtime's atof reads it: no hexadecimal, infinity or NaN.
    {"PositionsHexAndInfinityResent", Query::Positions,
     {positionsReply("0x1A", "-infinity"), positionsReply("3", "4")}, 0, 0, 2, 3, 4, 0, "11111111", 0},
    {"PositionsNanResent", Query::Positions, {positionsReply("nan", " 7"), positionsReply("3", "4")}, 0, 0, 2, 3,
     4, 0, "11111111", 0},
    // Stored as 32-bit floats, rounded to the nearest: up to half a step above
    // FLT_MAX is FLT_MAX, beyond it infinity.
    {"PositionsBeyondFloatAreInfinite", Query::Positions, {positionsReply("1e39", "-1e999")}, 0, 0, 1, HUGE_VALF,
     -HUGE_VALF, 0, "11111111", 0},
    {"StatusJustAboveFloatMaxRoundsToIt", Query::StatusA, {"34028235e31K"}, 1, 0, 1, FLT_MAX, -2, 0, "11111111",
     0},
    {"StatusPastHalfAStepAboveFloatMaxIsInfinite", Query::StatusB, {"34028236e31K"}, 1, 0, 1, -1, HUGE_VALF, 0,
     "11111111", 0},
    {"PositionsPastHalfAStepBelowMinusFloatMaxIsInfinite", Query::Positions, {positionsReply("0", "-3402824e32")},
     0, 0, 1, 0, -HUGE_VALF, 0, "11111111", 0},
    {"StatusSignAloneResent", Query::StatusA, {statusReply("-", "K"), statusReply("7", "D")}, 0, 1, 2, 7, -2, 1,
     "11111111", 0},
    // A device that keeps sending: the drain stops after 2000 discarded bytes.
    {"DrainStopsAfter2000Bytes", Query::Positions, {positionsReply("1", "2") + std::string(3000, 'x')}, 0,
     0, 1, 1, 2, 0, "11111111", 1000},

    // Status: 12 bytes, the number from 0, the letters at 9, 10 and 11; the last letter decides.
    {"StatusDThenK", Query::StatusA, {statusReply("1500", "DK")}, 1, 0, 1, 1500, -2, 0, "11111111", 0},
    {"StatusKThenD", Query::StatusA, {statusReply("1500", "K D")}, 0, 1, 1, 1500, -2, 1, "11111111", 0},
    {"StatusLimit", Query::StatusA, {statusReply("1500", "  L")}, 1, 0, 1, 1500, -2, 0, "11111111", 0},
    // Without 'D', 'K' or 'L' a reply says nothing of the motion: asked again.
    {"StatusWithoutLetterResent", Query::StatusA, {statusReply("1500", "XYZ"), statusReply("7", "D")}, 0, 1, 2, 7,
     -2, 1, "11111111", 0},
    {"StatusLowerCaseLettersResent", Query::StatusA, {statusReply("-7", "dkl"), statusReply("8", "K")}, 1, 0, 2,
     8, -2, 0, "11111111", 0},
    {"StatusOfAPositionsReplyResent", Query::StatusA, {"     1000,  ", statusReply("8", "K")}, 1, 0, 2, 8, -2,
     0, "11111111", 0},
    {"StatusNumberFollowedByALetterResent", Query::StatusA, {"    1500X  K", statusReply("8", "K")}, 1, 0, 2, 8,
     -2, 0, "11111111", 0},
    {"StatusWithoutNumberResent", Query::StatusA, {"         K\r\n", statusReply("8", "K")}, 1, 0, 2, 8, -2, 0,
     "11111111", 0},
    // The number may run up to the letter that decides.
    {"StatusSimulatorsLayoutOfATenCharacterNumber", Query::StatusA, {"-123456792,K"}, 1, 0, 1, -123456792.0f, -2,
     0, "11111111", 0},
    {"StatusNumberReachesTheLetter", Query::StatusB, {"      1500K\r"}, 1, 0, 1, -1, 1500, 0, "11111111", 0},
    {"StatusPlusSignAndZerosReachTheLetter", Query::StatusA, {"+000001500K\r"}, 1, 0, 1, 1500, -2, 0,
     "11111111", 0},
    {"StatusOfBUpdatesPositionBOnly", Query::StatusB, {statusReply("250", "K")}, 1, 0, 1, -1, 250, 0,
     "11111111", 0},
    {"StatusNumberRunsUpToItsLetters", Query::StatusA, {"0000015000DK"}, 1, 0, 1, 15000, -2, 0, "11111111", 0},
    {"StatusNumberFillsItsField", Query::StatusA, {"-12345678K\r\n"}, 1, 0, 1, -12345678, -2, 0, "11111111", 0},
    {"StatusOf11BytesResent", Query::StatusB, {"0000000250D", statusReply("250", "D")}, 0, 1, 2, -1, 250,
     1, "11111111", 0},
    {"StatusWithNulResent", Query::StatusA, {withNulAt(statusReply("9", "K"), 11), statusReply("8", "K")},
     1, 0, 2, 8, -2, 0, "11111111", 0},

    // Sensors: 11 bytes; '1' at 0, 1, 2, 3, 5, 6, 7, 8 sets, anything else clears.
    {"SensorsOnlyZeroAndEight", Query::Sensors, {"10000000100"}, 0, 0, 1, -1, -2, 0, "10000001", 0},
    {"SensorsUnreadPositions", Query::Sensors, {"00001000011"}, 0, 0, 1, -1, -2, 0, "00000000", 0},
    {"SensorsZerosClear", Query::Sensors, {"0000,0000\r\n"}, 0, 0, 1, -1, -2, 0, "00000000", 0},
    {"SensorsAllSet", Query::Sensors, {"11110111100"}, 0, 0, 1, -1, -2, 0, "11111111", 0},
    {"SensorsFlagOrder", Query::Sensors, {"10101010100"}, 0, 0, 1, -1, -2, 0, "10100101", 0},
    {"SensorsUnreadPositionsHoldAnything", Query::Sensors, {"1101x1011LD"}, 0, 0, 1, -1, -2, 0, "11011011", 0},
    // A flag is '0' or '1', nothing else: a controller writes no blank there, and
    // a positions reply would pass for sensors with one.
    {"SensorsBlankFlagsResent", Query::Sensors, {"           ", "00010000100"}, 0, 0, 2, -1, -2, 0, "00010001",
     0},
    {"SensorsOfAPositionsReplyResent", Query::Sensors, {"     1000, ", "00010000100"}, 0, 0, 2, -1, -2, 0,
     "00010001", 0},
    {"SensorsOtherBytesResent", Query::Sensors, {"112A 1x1L1D", "00010000100"}, 0, 0, 2, -1, -2, 0, "00010001",
     0},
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

// Noise of a reply's length, or shorter: what a line at another speed, a
// terminal left on the line or a device in trouble sends.
std::string randomBytes(std::size_t n, unsigned seed)
{
    std::mt19937 random(seed);
    std::string bytes(n, '\0');
    // No NUL, so that the noise is taken at its full length.
    for (char& c : bytes) c = static_cast<char>(1 + random() % 255);
    return bytes;
}

std::string padded(std::string text, std::size_t n)
{
    text.resize(n, ' ');
    return text;
}

struct NoiseCase {
    const char* name;
    Query query;
    std::string noise;
    bool garbled;  // whether it reads as bytes no controller writes, not merely as a short reply
};

std::ostream& operator<<(std::ostream& out, const NoiseCase& c) { return out << c.name; }

const NoiseCase noiseCases[] = {
    {"PositionsRandomBytes", Query::Positions, randomBytes(21, 1), true},
    {"StatusRandomBytes", Query::StatusB, randomBytes(12, 2), true},
    {"SensorsRandomBytes", Query::Sensors, randomBytes(11, 3), true},
    {"PositionsFloodOfDigits", Query::Positions, "890123448132105666560", true},
    {"StatusFloodOfDigits", Query::StatusB, "890123448132", true},
    {"SensorsFloodOfDigits", Query::Sensors, "89012344813", true},
    {"PositionsTerminalEscapes", Query::Positions, padded("\x1b[2J\x1b[H\x1b[0m", 21), true},
    {"SensorsTerminalEscapes", Query::Sensors, "\x1b[1;31m101", true},
    {"PositionsWithDel", Query::Positions, positionsReply("1500", "-250\x7f"), true},
    {"PositionsBellInAnUnreadPosition", Query::Positions, positionsReply("1500", "-250") .replace(20, 1, "\a"), true},
    {"SensorsTabInAnUnreadPosition", Query::Sensors, "0000\t0000\r\n", true},
    {"StatusLettersAfterAnEscape", Query::StatusB, "      12\x1b[K", true},
    {"ShortEscape", Query::Positions, "\x1b[A", true},
    {"ShortAboveAscii", Query::StatusB, "\xff\xfe\x80", true},
    {"BytesBehindANul", Query::Sensors, std::string("0001\0" "0001\r\n", 11), true},
    // NUL bytes look like no reply at all, yet the line is not silent.
    {"NulStorm", Query::Positions, std::string(21, '\0'), true},
    {"ShortNulStorm", Query::StatusB, std::string(5, '\0'), true},
    // The start of a reply that came too slowly is no noise.
    {"ShortButClean", Query::Positions, "      1500,", false},
};

class NoiseReplies : public ScriptedControllerTest, public ::testing::WithParamInterface<NoiseCase> {
protected:
    int query()
    {
        switch (GetParam().query) {
        case Query::Positions: return controller.QueryPositions();
        case Query::Sensors: return controller.QuerySensors();
        case Query::StatusA: return controller.QueryAxisStatus(1);
        case Query::StatusB: return controller.QueryAxisStatus(2);
        }
        return -1;
    }
    std::string valid() const
    {
        switch (GetParam().query) {
        case Query::Positions: return positionsReply("1500", "-250");
        case Query::Sensors: return "10000000100";
        case Query::StatusA:
        case Query::StatusB: break;
        }
        return statusReply("-250", "K");
    }
};

TEST_P(NoiseReplies, AreAskedForAgainAndNeverShownAsValues)
{
    openController();
    std::string line = lineOf(GetParam().query);
    replies[line] = {GetParam().noise, valid()};

    EXPECT_EQ(query(), 0);

    EXPECT_EQ(sendsOf(line), 2) << "the noise was taken as the reply";
    EXPECT_EQ(controller.positionA, GetParam().query == Query::Positions ? 1500 : 0);
    EXPECT_EQ(controller.positionB, GetParam().query == Query::Sensors ? 0 : -250);
    EXPECT_EQ(controller.limitCwA + controller.limitCcwA + controller.bOriginA + controller.originA +
                  controller.limitCwB + controller.limitCcwB + controller.bOriginB + controller.originB,
              GetParam().query == Query::Sensors ? 2 : 0);
    EXPECT_EQ(controller.busy, 0);
    EXPECT_FALSE(controller.LastRepliesGarbled()) << "a valid reply came in the end";
}

TEST_P(NoiseReplies, OnlyNoiseGivesUpAfterTheAttemptLimitAndSaysSo)
{
    openController();
    std::string line = lineOf(GetParam().query);
    controller.busy = 1;
    replies[line] = {GetParam().noise};
    repeatLast = true;

    EXPECT_EQ(query(), 1);

    EXPECT_EQ(sendsOf(line), 3002);
    EXPECT_EQ(controller.positionA, 0);
    EXPECT_EQ(controller.positionB, 0);
    EXPECT_EQ(controller.busy, 1);
    EXPECT_EQ(controller.limitCcwA, 0);
    EXPECT_EQ(controller.LastOutcome(), StageController::Outcome::silent);
    EXPECT_EQ(controller.LastRepliesGarbled(), GetParam().garbled);
}

INSTANTIATE_TEST_SUITE_P(Noise, NoiseReplies, ::testing::ValuesIn(noiseCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace commtest
