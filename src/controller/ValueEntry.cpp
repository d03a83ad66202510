/*
 * Turns typed text into a float that a motion command can carry. Judge checks the form and
 * converts, Accept alone tests the range and writes value, so a refused entry leaves the caller's
 * value untouched.
 */
#include "ValueEntry.h"

#include "Protocol.h"

#include <cfloat>
#include <cmath>
#include <cstdlib>

namespace ValueEntry {

bool Read(const char* text, std::size_t length, float& value, Sent sent)
{
    return Judge(text, length, value, sent) == Verdict::accepted;
}

Verdict Judge(const char* text, std::size_t length, float& value, Sent sent)
{
    if (text == nullptr || length == 0) return Verdict::notANumber;
    // Also keeps the copy below inside buffer, with one element left over.
    if (length > maxChars) return Verdict::tooLong;
    std::size_t i = 0;
    if (text[i] == '+' || text[i] == '-') ++i;
    int digits = 0, points = 0;
    // Exponents, blanks and a second point are refused, such as 1e5 or 1.2.3, while -.5 and 7.
    // pass.
    for (; i < length; ++i) {
        char c = text[i];
        if (c >= '0' && c <= '9') ++digits;
        else if (c == '.' && points == 0) ++points;
        else return Verdict::notANumber;
    }
    if (digits == 0) return Verdict::notANumber;
    // strtod needs a terminating NUL, which text may lack; the zero fill supplies it.
    char buffer[maxChars + 1] = {};
    for (i = 0; i < length; ++i) buffer[i] = text[i];
    return Accept(std::strtod(buffer, nullptr), value, sent) ? Verdict::accepted : Verdict::tooLarge;
}

bool Accept(double number, float& value, Sent sent)
{
    // Beyond the float range narrowing is undefined, and nothing there fits anyway.
    if (!std::isfinite(number) || std::fabs(number) > FLT_MAX) return false;
    // The fit is tested after narrowing, since rounding to float can change the number.
    float narrowed = static_cast<float>(number);
    // REL - sends the value negated: the sign it goes out with has to fit.
    bool fits = sent == Sent::asTyped   ? protocol::NumberFits(narrowed)
                : sent == Sent::negated ? protocol::NumberFits(narrowed * -1.0f)
                                        : protocol::NumberFits(narrowed) && protocol::NumberFits(narrowed * -1.0f);
    if (!fits) return false;
    value = narrowed;
    return true;
}

// Gives nullptr for accepted, so check before printing.
const char* RuleBroken(Verdict verdict)
{
    switch (verdict) {
    case Verdict::accepted: return nullptr;
    case Verdict::tooLong: return "too long (at most 18 characters)";
    case Verdict::tooLarge: return "too large for the controller's command";
    case Verdict::notANumber: break;
    }
    return "a number such as 1500, -12.5 or +7";
}

}  // namespace ValueEntry
