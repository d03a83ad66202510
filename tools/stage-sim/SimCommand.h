// One command line of the controller protocol, as the simulator understands it.
#pragma once

#include <optional>
#include <string_view>

struct SimCommand {
    enum class Kind { Origin, Absolute, Relative, Status, Positions, Sensors };

    static constexpr int bothAxes = -1;
    // Move arguments beyond this are far outside any position, so saturating
    // them keeps the sums in range without changing where a move ends.
    static constexpr long long maxArgument = 1'000'000'000'000'000LL;

    Kind kind = Kind::Positions;
    int axis = bothAxes;     // 0 for A, 1 for B
    long long value = 0;     // move argument
    std::string_view key;    // the command without its number: "AGO:A", "Q:1"

    bool isMotion() const { return kind == Kind::Origin || kind == Kind::Absolute || kind == Kind::Relative; }
};

// The command a line (without CR LF) holds; nothing for an unknown or malformed one.
std::optional<SimCommand> parseCommand(std::string_view line);
// Whether the text names a command, as the key of a fault script does.
bool isCommandKey(std::string_view key);
// Whether commands of this key are motion commands (they get no reply).
bool isMotionKey(std::string_view key);
