// The rules by which a typed set value is accepted: shared by the dialog's Set
// Value edits and the command-line client, so both judge a text the same way.
#pragma once

#include <cstddef>

namespace ValueEntry {

// Only this many leading characters of a text are read and judged.
constexpr std::size_t maxChars = 18;

// Judges the first maxChars characters of text (length characters long): digits,
// signs anywhere and at most one point. The accepted text is converted as strtod
// reads it and narrowed to float. A value whose command number, with either sign,
// would not fit the controller's command is refused too. True with value written
// when accepted; false leaves value alone.
bool Read(const char* text, std::size_t length, float& value);

}  // namespace ValueEntry
