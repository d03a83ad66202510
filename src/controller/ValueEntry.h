// The rules by which a typed set value is accepted: shared by the dialog's Set
// Value edits and the command-line client, so both judge a text the same way.
#pragma once

#include <cstddef>

namespace ValueEntry {

// A longer text is refused whole, never cut to this length.
constexpr std::size_t maxChars = 18;

// How the value goes out: as typed (ABS, REL +), negated (REL -), or either way
// for a caller that does not know the motion yet.
enum class Sent { asTyped, negated, eitherWay };

// Accepts text (length characters) only when all of it is one decimal number: an
// optional sign, then digits with at most one point, at least one digit, and at
// most maxChars characters in all. Anything else could move the stage to a place
// nobody typed. The number is read as strtod reads it and narrowed to float; one
// whose command number, sent as sent says, would not fit the controller's
// command is refused too. True with value written when accepted; false leaves
// value alone.
bool Read(const char* text, std::size_t length, float& value, Sent sent = Sent::asTyped);

// The same rule for a number that comes as a number rather than as text (the
// Python module): finite, narrowed to the nearest float, and its command number
// fitting, sent as sent says. True with value written when accepted.
bool Accept(double number, float& value, Sent sent = Sent::eitherWay);

// Read's judgement with the rule a refused text broke, for a message that names it.
enum class Verdict {
    accepted,
    tooLong,     // more than maxChars characters
    notANumber,  // anything but a sign, digits and one point
    tooLarge,    // a number whose command would not fit
};
Verdict Judge(const char* text, std::size_t length, float& value, Sent sent = Sent::asTyped);
// The rule a refusal broke, in the words every face gives it ("too long (at
// most 18 characters)"); nullptr for an accepted value.
const char* RuleBroken(Verdict verdict);

}  // namespace ValueEntry
