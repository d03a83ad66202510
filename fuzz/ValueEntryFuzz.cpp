// A typed Set Value, any bytes of any length, judged by the shared value rules.
// A text is accepted exactly when all of it is one decimal number of at most 18
// characters whose command fits, and its value goes out whole in all three moves
// of either axis.
#include "FuzzCheck.h"
#include "FuzzDevice.h"
#include "FuzzTargets.h"

#include "controller/Protocol.h"
#include "controller/StageController.h"
#include "controller/ValueEntry.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool allDigits(const std::string& text) { return text.find_first_not_of("0123456789") == std::string::npos; }

// The form of one decimal number, said another way than the rules themselves:
// an optional sign, then whole and fraction parts of digits around at most one
// point, not both empty.
bool oneNumber(std::string text)
{
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) text.erase(0, 1);
    std::size_t point = text.find('.');
    std::string whole = text.substr(0, point);
    std::string fraction = point == std::string::npos ? "" : text.substr(point + 1);
    return allDigits(whole) && allDigits(fraction) && whole.size() + fraction.size() > 0;
}

std::string moveText(const char* prefix, int axis, float number)
{
    char text[64];
    std::snprintf(text, sizeof text, "%s%c%.0f\r\n", prefix, axis == 1 ? 'A' : 'B',
                  static_cast<double>(number));
    return text;
}

}  // namespace

int fuzzValueEntry(const std::uint8_t* data, std::size_t size)
{
    const char* text = reinterpret_cast<const char*>(data);
    const float sentinel = 12345.0f;
    float value = sentinel;
    const bool accepted = ValueEntry::Read(text, size, value);
    const std::string whole(text, size);
    const bool wellFormed = size <= ValueEntry::maxChars && oneNumber(whole);

    if (!accepted) {
        FUZZ_CHECK(value == sentinel);
        // Refused although well formed only when a command could not carry it.
        if (wellFormed) {
            float number = static_cast<float>(std::strtod(whole.c_str(), nullptr));
            FUZZ_CHECK(!protocol::NumberFits(number));
        }
        return 0;
    }
    FUZZ_CHECK(wellFormed);
    FUZZ_CHECK(value == static_cast<float>(std::strtod(whole.c_str(), nullptr)));
    FUZZ_CHECK(std::isfinite(value));
    auto fits = [](float number) {
        char digits[64];
        int length = std::snprintf(digits, sizeof digits, "%.0f", static_cast<double>(number));
        return length > 0 && static_cast<std::size_t>(length) <= protocol::maxNumberLength;
    };
    FUZZ_CHECK(fits(value));
    // REL - judges the number it sends, the value negated.
    float negated = sentinel;
    const bool negatedFits = fits(value * -1.0f);
    FUZZ_CHECK(ValueEntry::Read(text, size, negated, ValueEntry::Sent::negated) == negatedFits);
    FUZZ_CHECK(negated == (negatedFits ? value : sentinel));

    // Every move of both axes sends the whole number and waits for the settled reply.
    FuzzDevice device(nullptr);
    StageController controller;
    FUZZ_CHECK(controller.Open() == 0);
    for (int axis = 1; axis <= 2; ++axis) {
        struct Move {
            int (StageController::*run)(int, float);
            const char* prefix;
            float number;
        };
        const Move moves[] = {
            {&StageController::MoveAbsolute, "AGO:", value},
            {&StageController::MoveRelativePlus, "MGO:", value},
            {&StageController::MoveRelativeMinus, "MGO:", value * -1.0f},
        };
        for (const Move& move : moves) {
            std::size_t from = device.lines.size();
            if (!fits(move.number)) {
                // A number too long for the command is refused, and nothing goes out.
                FUZZ_CHECK((controller.*move.run)(axis, value) == 1);
                FUZZ_CHECK(controller.LastOutcome() == StageController::Outcome::refused);
                FUZZ_CHECK(device.lines.size() == from);
                continue;
            }
            FUZZ_CHECK((controller.*move.run)(axis, value) == 0);
            FUZZ_CHECK(device.lines.size() == from + 2);
            FUZZ_CHECK(device.lines[from] == moveText(move.prefix, axis, move.number));
            FUZZ_CHECK(device.lines[from].size() < sizeof controller.command);
        }
    }
    controller.Close();
    return 0;
}
