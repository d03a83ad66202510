/*
 * Recognises command lines by one table, which also tells the fault scripts which keys exist and
 * which of them are motions. parseCommand() matches a whole line, while isCommandKey() and
 * isMotionKey() take the bare key without a number.
 */
#include "SimCommand.h"

namespace {

struct CommandEntry {
    std::string_view text;
    SimCommand::Kind kind;
    int axis;
    bool takesNumber;
};

// The commands of the protocol; the moves carry a number behind their prefix.
constexpr CommandEntry commandTable[] = {
    {"H:A", SimCommand::Kind::Origin, 0, false},
    {"H:B", SimCommand::Kind::Origin, 1, false},
    {"AGO:A", SimCommand::Kind::Absolute, 0, true},
    {"AGO:B", SimCommand::Kind::Absolute, 1, true},
    {"MGO:A", SimCommand::Kind::Relative, 0, true},
    {"MGO:B", SimCommand::Kind::Relative, 1, true},
    {"Q:A0", SimCommand::Kind::Status, 0, false},
    {"Q:B0", SimCommand::Kind::Status, 1, false},
    {"Q:1", SimCommand::Kind::Positions, SimCommand::bothAxes, false},
    {"I:", SimCommand::Kind::Sensors, SimCommand::bothAxes, false},
};

// An optional '-' and at least one digit, nothing else; the magnitude saturates.
std::optional<long long> parseNumber(std::string_view text)
{
    bool negative = !text.empty() && text[0] == '-';
    if (negative) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    long long magnitude = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        // Growth stops once the limit is reached, so a long run of digits cannot overflow; the
        // loop still goes on, to refuse a character that is no digit. The last step may overshoot,
        // which the clamp below evens out.
        if (magnitude < SimCommand::maxArgument) magnitude = magnitude * 10 + (c - '0');
    }
    if (magnitude > SimCommand::maxArgument) magnitude = SimCommand::maxArgument;
    return negative ? -magnitude : magnitude;
}

const CommandEntry* entryForKey(std::string_view key)
{
    for (const CommandEntry& entry : commandTable) {
        if (entry.text == key) return &entry;
    }
    return nullptr;
}

}  // namespace

std::optional<SimCommand> parseCommand(std::string_view line)
{
    for (const CommandEntry& entry : commandTable) {
        if (!entry.takesNumber) {
            if (line != entry.text) continue;
            return SimCommand{entry.kind, entry.axis, 0, entry.text};
        }
        if (line.substr(0, entry.text.size()) != entry.text) continue;
        std::optional<long long> number = parseNumber(line.substr(entry.text.size()));
        // Giving up at once is right because no other entry starts with a numbered move's prefix.
        // "AGO:A-250" yields Absolute on axis 0 with -250, while "AGO:A" alone is refused.
        if (!number) return std::nullopt;
        return SimCommand{entry.kind, entry.axis, *number, entry.text};
    }
    return std::nullopt;
}

bool isCommandKey(std::string_view key)
{
    return entryForKey(key) != nullptr;
}

bool isMotionKey(std::string_view key)
{
    const CommandEntry* entry = entryForKey(key);
    // An unknown key has no entry and counts as no motion.
    return entry && (entry->kind == SimCommand::Kind::Origin || entry->kind == SimCommand::Kind::Absolute
                     || entry->kind == SimCommand::Kind::Relative);
}
