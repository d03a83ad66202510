// Queries and motions of the controller client against a device whose answers
// the input decides. Each run checks what the client promises whatever comes
// back: the reply buffer stays terminated; a query ends answered exactly when
// the bytes it took are a reply a controller writes (told here from the layout,
// independently of the client) and only then changes a field, each field parsed
// from exactly where its layout puts it; a query that gives up has sent its
// command exactly 3002 times, or as often as keepAsking let it, or stopped at a
// hang-up, and changed nothing; only the commands asked for go out.
#include "FuzzCheck.h"
#include "FuzzDevice.h"
#include "FuzzInput.h"
#include "FuzzTargets.h"

#include "controller/Protocol.h"
#include "controller/StageController.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <regex>
#include <string>

namespace {

constexpr int maxOperations = 8;
constexpr int maxSends = protocol::maxAttemptIndex + 2;  // 3001 read attempts and the last send

struct Fields {
    float positionA, positionB;
    std::int32_t busy;
    std::int32_t flags[8];
};

Fields fieldsOf(const StageController& c)
{
    return {c.positionA, c.positionB, c.busy,
            {c.limitCwA, c.limitCcwA, c.bOriginA, c.originA, c.limitCwB, c.limitCcwB, c.bOriginB,
             c.originB}};
}

bool samePosition(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool sameFlags(const Fields& a, const Fields& b)
{
    return std::memcmp(a.flags, b.flags, sizeof a.flags) == 0;
}

bool sameFields(const Fields& a, const Fields& b)
{
    return samePosition(a.positionA, b.positionA) && samePosition(a.positionB, b.positionB) &&
           a.busy == b.busy && sameFlags(a, b);
}

void checkAlways(const StageController& c)
{
    // Only the first 50 bytes are ever written, so the text ends inside the buffer.
    for (std::size_t i = 50; i < sizeof c.reply; ++i) FUZZ_CHECK(c.reply[i] == 0);
    FUZZ_CHECK(std::memchr(c.command, 0, sizeof c.command) != nullptr);
    FUZZ_CHECK(c.busy == 0 || c.busy == 1);
    for (std::int32_t flag : fieldsOf(c).flags) FUZZ_CHECK(flag == 0 || flag == 1);
}

// Lines written from `from` on: all equal to text, and how many.
std::size_t countSends(const FuzzDevice& device, std::size_t from, const std::string& text)
{
    for (std::size_t i = from; i < device.lines.size(); ++i) FUZZ_CHECK(device.lines[i] == text);
    return device.lines.size() - from;
}

// A reply as a controller writes it, by the layout: printable ASCII, CR and LF
// only; each number read starts in its field after blanks, is a decimal number
// as atof reads it, and is followed by blanks, commas, CR or LF only up to the
// next field or the end; a status reply has 'D', 'K' or 'L' at 9 to 11, its
// number ends before the last of them and only those bytes follow it before 9;
// each sensor flag '0' or '1'.
bool controllerByte(unsigned char c) { return c == '\r' || c == '\n' || (c >= 0x20 && c < 0x7f); }

bool separator(char c) { return c == ' ' || c == ',' || c == '\r' || c == '\n'; }

const std::regex& decimalNumber()
{
    static const std::regex number("^[+-]?([0-9]+[.]?[0-9]*|[.][0-9]+)([eE][+-]?[0-9]+)?");
    return number;
}

// The number that starts after the blanks from `from`, before `limit`: where it
// starts and ends; nothing when none does.
struct Number {
    std::size_t from = 0, to = 0;
};
std::optional<Number> numberIn(const std::string& text, std::size_t from, std::size_t limit)
{
    std::size_t at = text.find_first_not_of(' ', from);
    if (at == std::string::npos || at >= limit) return std::nullopt;
    std::smatch match;
    const std::string rest = text.substr(at);
    if (!std::regex_search(rest, match, decimalNumber())) return std::nullopt;
    return Number{at, at + static_cast<std::size_t>(match.length(0))};
}

bool onlySeparators(const std::string& text, std::size_t from, std::size_t to)
{
    for (std::size_t i = from; i < to; ++i) {
        if (!separator(text[i])) return false;
    }
    return true;
}

bool fieldValid(const std::string& text, std::size_t from, std::size_t to)
{
    std::optional<Number> n = numberIn(text, from, to);
    return n && n->to <= to && onlySeparators(text, n->to, to);
}

enum class Query { Positions, StatusA, StatusB, Sensors };

bool validReply(Query query, const std::string& text)
{
    for (char c : text) {
        if (!controllerByte(static_cast<unsigned char>(c))) return false;
    }
    switch (query) {
    case Query::Positions: return text.size() == 21 && fieldValid(text, 0, 10) && fieldValid(text, 10, 21);
    case Query::StatusA:
    case Query::StatusB: {
        if (text.size() != 12) return false;
        std::size_t deciding = text.find_last_of("DKL");
        if (deciding == std::string::npos || deciding < 9) return false;
        std::optional<Number> n = numberIn(text, 0, deciding);
        return n && onlySeparators(text, n->to, std::max<std::size_t>(n->to, 9));
    }
    case Query::Sensors:
        if (text.size() != 11) return false;
        for (std::size_t at : {0, 1, 2, 3, 5, 6, 7, 8}) {
            if (text[at] != '0' && text[at] != '1') return false;
        }
        return true;
    }
    return false;
}

// The number a valid field holds, as the client stores it: its decimal text
// through strtod (which alone would also read "0x1A"), rounded to the nearest
// float, where up to half a step above FLT_MAX is FLT_MAX.
float fieldNumber(const std::string& text, std::size_t from, std::size_t limit)
{
    std::optional<Number> n = numberIn(text, from, limit);
    if (!n) return 0;
    double value = std::strtod(text.substr(n->from, n->to - n->from).c_str(), nullptr);
    const double halfStepAbove = static_cast<double>(FLT_MAX) + std::ldexp(1.0, 103);
    if (std::fabs(value) >= halfStepAbove) return value > 0 ? HUGE_VALF : -HUGE_VALF;
    if (std::fabs(value) > FLT_MAX) return value > 0 ? FLT_MAX : -FLT_MAX;
    return static_cast<float>(value);
}

// How a query that took no valid reply ended, and that it ended as it should.
void checkGaveUp(const StageController& c, const FuzzDevice& device, std::size_t sends)
{
    switch (c.LastOutcome()) {
    case StageController::Outcome::silent: FUZZ_CHECK(sends == static_cast<std::size_t>(maxSends)); break;
    case StageController::Outcome::stopped:
        FUZZ_CHECK(device.stopped());
        FUZZ_CHECK(sends == static_cast<std::size_t>(device.stoppedAt()));
        break;
    case StageController::Outcome::lineLost:
        FUZZ_CHECK(c.LineLost());
        FUZZ_CHECK(sends <= static_cast<std::size_t>(maxSends));
        break;
    default: fuzzCheckFailed("a query without a valid reply ended otherwise", __FILE__, __LINE__);
    }
}

void runQuery(StageController& c, FuzzDevice& device, Query query)
{
    const Fields before = fieldsOf(c);
    const std::string replyBefore = c.reply;
    const std::size_t from = device.lines.size();
    device.clearStopped();
    int result = 0;
    const char* text = "";
    std::size_t length = 0;
    switch (query) {
    case Query::Positions:
        result = c.QueryPositions();
        text = "Q:1\r\n";
        length = protocol::positionsReplyLength;
        break;
    case Query::StatusA:
    case Query::StatusB:
        result = c.QueryAxisStatus(query == Query::StatusA ? 1 : 2);
        text = query == Query::StatusA ? "Q:A0\r\n" : "Q:B0\r\n";
        length = protocol::statusReplyLength;
        break;
    case Query::Sensors:
        result = c.QuerySensors();
        text = "I:\r\n";
        length = protocol::sensorsReplyLength;
        break;
    }
    checkAlways(c);
    std::size_t sends = countSends(device, from, text);
    FUZZ_CHECK(sends <= static_cast<std::size_t>(maxSends));
    const Fields after = fieldsOf(c);
    const std::string taken(c.reply, std::strlen(c.reply));
    const bool valid = taken.size() == length && validReply(query, taken);
    // A query that ended before its first read leaves the text of the one before.
    FUZZ_CHECK(c.LastQueryAnswered() ? valid : !valid || taken == replyBefore);

    if (!c.LastQueryAnswered()) {
        // Gave up: nothing changed, and the attempts ended as the outcome says.
        FUZZ_CHECK(result == 1);
        FUZZ_CHECK(sameFields(before, after));
        FUZZ_CHECK(!c.LastQueryAnswered());
        checkGaveUp(c, device, sends);
        return;
    }
    FUZZ_CHECK(sends >= 1);
    FUZZ_CHECK(c.LastOutcome() == StageController::Outcome::answered);
    FUZZ_CHECK(!c.LastRepliesGarbled());
    switch (query) {
    case Query::Positions:
        FUZZ_CHECK(result == 0);
        FUZZ_CHECK(after.busy == before.busy && sameFlags(before, after));
        FUZZ_CHECK(samePosition(after.positionA, fieldNumber(taken, 0, 10)));
        FUZZ_CHECK(samePosition(after.positionB, fieldNumber(taken, 10, 21)));
        break;
    case Query::StatusA:
    case Query::StatusB: {
        std::int32_t busy = before.busy;
        for (std::size_t i = protocol::statusLettersFrom; i < length; ++i) {
            if (c.reply[i] == 'D') busy = 1;
            if (c.reply[i] == 'K' || c.reply[i] == 'L') busy = 0;
        }
        FUZZ_CHECK(after.busy == busy);
        FUZZ_CHECK(result == busy);
        FUZZ_CHECK(sameFlags(before, after));
        // The axis asked takes the number; the other keeps its position.
        const float number = fieldNumber(taken, 0, taken.find_last_of("DKL"));
        if (query == Query::StatusA) {
            FUZZ_CHECK(samePosition(after.positionA, number));
            FUZZ_CHECK(samePosition(before.positionB, after.positionB));
        } else {
            FUZZ_CHECK(samePosition(after.positionB, number));
            FUZZ_CHECK(samePosition(before.positionA, after.positionA));
        }
        break;
    }
    case Query::Sensors: {
        FUZZ_CHECK(result == 0);
        const std::size_t at[8] = {0, 1, 2, 3, 5, 6, 7, 8};
        for (int i = 0; i < 8; ++i) FUZZ_CHECK(after.flags[i] == (c.reply[at[i]] == '1' ? 1 : 0));
        FUZZ_CHECK(samePosition(before.positionA, after.positionA));
        FUZZ_CHECK(samePosition(before.positionB, after.positionB));
        FUZZ_CHECK(after.busy == before.busy);
        break;
    }
    }
}

enum class Motion { Origin, Absolute, RelativePlus, RelativeMinus };

float motionValue(FuzzInput& input)
{
    // Mostly whole numbers a typist would give, sometimes any float at all.
    std::uint8_t how = input.byte();
    if (how & 1) return input.floatBits();
    std::int32_t whole = static_cast<std::int16_t>((input.byte() << 8) | input.byte());
    return static_cast<float>(whole) * static_cast<float>(1 + (how >> 4));
}

void runMotion(StageController& c, FuzzDevice& device, FuzzInput& input, Motion motion)
{
    const int axis = 1 + (input.byte() & 1);
    const float value = motion == Motion::Origin ? 0.0f : motionValue(input);
    const Fields before = fieldsOf(c);
    const std::string replyBefore = c.reply;
    const std::size_t from = device.lines.size();
    device.clearStopped();

    std::string expected;
    if (motion == Motion::Origin) {
        expected = axis == 1 ? "H:A\r\n" : "H:B\r\n";
    } else {
        const float number = motion == Motion::RelativeMinus ? value * -1.0f : value;
        char text[64] = "";
        if (std::isfinite(number)) std::snprintf(text, sizeof text, "%.0f\r\n", static_cast<double>(number));
        const bool fits = std::isfinite(number) && std::strlen(text) <= protocol::maxNumberLength + 2;
        if (fits) {
            expected = (motion == Motion::Absolute ? "AGO:" : "MGO:");
            expected += axis == 1 ? 'A' : 'B';
            expected += text;
        }
    }

    int result = 0;
    switch (motion) {
    case Motion::Origin: result = c.MoveToOrigin(axis); break;
    case Motion::Absolute: result = c.MoveAbsolute(axis, value); break;
    case Motion::RelativePlus: result = c.MoveRelativePlus(axis, value); break;
    case Motion::RelativeMinus: result = c.MoveRelativeMinus(axis, value); break;
    }
    checkAlways(c);
    FUZZ_CHECK(result == 0 || result == 1);

    if (expected.empty()) {
        // Refused before anything was written: no digits to send, or too many.
        FUZZ_CHECK(result == 1);
        FUZZ_CHECK(device.lines.size() == from);
        FUZZ_CHECK(sameFields(before, fieldsOf(c)));
        return;
    }
    FUZZ_CHECK(device.lines.size() > from);
    FUZZ_CHECK(device.lines[from] == expected);
    FUZZ_CHECK(expected.size() < sizeof c.command);
    const std::size_t statusSends = countSends(device, from + 1, axis == 1 ? "Q:A0\r\n" : "Q:B0\r\n");
    // Done on a valid status reply that left the axis idle, or when a status query
    // ran out of attempts on a present line with the axis idle as last seen;
    // given up when a status query gave up otherwise (the input is far too short
    // for 3002 queries).
    const std::string taken(c.reply, std::strlen(c.reply));
    const bool lastValid = validReply(axis == 1 ? Query::StatusA : Query::StatusB, taken);
    FUZZ_CHECK(c.LastQueryAnswered() ? lastValid : !lastValid || taken == replyBefore);
    switch (c.LastOutcome()) {
    case StageController::Outcome::answered:
        FUZZ_CHECK(statusSends >= 1);
        FUZZ_CHECK(result == 0 && lastValid && c.busy == 0);
        break;
    case StageController::Outcome::silent: FUZZ_CHECK(!c.LastQueryAnswered() && result == c.busy); break;
    case StageController::Outcome::stopped:
        FUZZ_CHECK(device.stopped());
        FUZZ_CHECK(!c.LastQueryAnswered() && result == 1);
        break;
    case StageController::Outcome::lineLost: FUZZ_CHECK(!c.LastQueryAnswered() && result == 1 && c.LineLost()); break;
    default: fuzzCheckFailed("a motion ended otherwise", __FILE__, __LINE__);
    }
    const Fields after = fieldsOf(c);
    FUZZ_CHECK(sameFlags(before, after));
    if (axis == 1) FUZZ_CHECK(samePosition(before.positionB, after.positionB));
    else FUZZ_CHECK(samePosition(before.positionA, after.positionA));
}

}  // namespace

int fuzzControllerReplies(const std::uint8_t* data, std::size_t size)
{
    FuzzInput input(data, size);
    FuzzDevice device(&input);
    StageController controller;
    FUZZ_CHECK(controller.Open() == 0);
    controller.keepAsking = [&device](int attempt) { return device.keepAsking(attempt); };
    for (int op = 0; op < maxOperations && !input.empty(); ++op) {
        // No check reads the call record; kept short, it costs no reallocation.
        device.backend.calls.clear();
        if (controller.LineLost()) {
            // The device is back at once: the quiet reopen finds it.
            FUZZ_CHECK(controller.Reopen() == 0);
            FUZZ_CHECK(controller.LineOpen());
        }
        switch (input.byte() % 8) {
        case 0: runQuery(controller, device, Query::Positions); break;
        case 1: runQuery(controller, device, Query::StatusA); break;
        case 2: runQuery(controller, device, Query::StatusB); break;
        case 3: runQuery(controller, device, Query::Sensors); break;
        case 4: runMotion(controller, device, input, Motion::Origin); break;
        case 5: runMotion(controller, device, input, Motion::Absolute); break;
        case 6: runMotion(controller, device, input, Motion::RelativePlus); break;
        case 7: runMotion(controller, device, input, Motion::RelativeMinus); break;
        }
    }
    controller.Close();
    return 0;
}
