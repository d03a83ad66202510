// A typed Set Value, any bytes of any length, judged by the shared value rules.
// An accepted text has only digits, signs and at most one point in its first 18
// characters, and its value goes out whole in all three moves of either axis.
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

bool judgedAcceptable(const char* text, std::size_t n)
{
    int points = 0;
    for (std::size_t i = 0; i < n; ++i) {
        char c = text[i];
        if (c == '.') ++points;
        else if (!(c >= '0' && c <= '9') && c != '+' && c != '-') return false;
    }
    return n > 0 && points <= 1;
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
    const std::size_t n = size < ValueEntry::maxChars ? size : ValueEntry::maxChars;

    if (!accepted) {
        FUZZ_CHECK(value == sentinel);
        return 0;
    }
    FUZZ_CHECK(judgedAcceptable(text, n));
    // The value is what strtod reads from the judged characters, narrowed.
    std::string judged(text, n);
    FUZZ_CHECK(value == static_cast<float>(std::strtod(judged.c_str(), nullptr)));
    FUZZ_CHECK(std::isfinite(value));
    for (float number : {value, -value}) {
        char digits[64];
        int length = std::snprintf(digits, sizeof digits, "%.0f", static_cast<double>(number));
        FUZZ_CHECK(length > 0 && static_cast<std::size_t>(length) <= protocol::maxNumberLength);
    }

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
            FUZZ_CHECK((controller.*move.run)(axis, value) == 0);
            FUZZ_CHECK(device.lines.size() == from + 2);
            FUZZ_CHECK(device.lines[from] == moveText(move.prefix, axis, move.number));
            FUZZ_CHECK(device.lines[from].size() < sizeof controller.command);
        }
    }
    controller.Close();
    return 0;
}
