#include "ValueEntry.h"

#include "StageController.h"

#include <cstdlib>

namespace ValueEntry {

bool Read(const char* text, std::size_t length, float& value)
{
    char buffer[maxChars + 2] = {};
    std::size_t n = length < maxChars ? length : maxChars;
    int points = 0, others = 0;
    for (std::size_t i = 0; i < n; ++i) {
        char c = text[i];
        buffer[i] = c;
        if (c >= '0' && c <= '9') continue;
        if (c == '.') ++points;
        else if (c != '-' && c != '+') ++others;
    }
    if (points > 1 || n == 0 || others > 0) return false;
    // Eighteen characters stay far inside the float range, so narrowing is defined.
    float narrowed = static_cast<float>(std::strtod(buffer, nullptr));
    // REL - sends the value negated, so both signs have to fit.
    if (!StageController::NumberFits(narrowed) || !StageController::NumberFits(-narrowed)) return false;
    value = narrowed;
    return true;
}

}  // namespace ValueEntry
