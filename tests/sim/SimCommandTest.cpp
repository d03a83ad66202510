// Command lines as the simulator reads them.
#include "SimCommand.h"

#include <gtest/gtest.h>

namespace {

using Kind = SimCommand::Kind;

// For a line that is not valid, kind, axis and value are mere fillers and are not compared.
struct LineCase {
    const char* line;
    bool valid;
    Kind kind;
    int axis;
    long long value;
};

// Axis A is 0 and B is 1. A number too large for the range is not malformed: it is cut to
// maxArgument with its sign kept.
const LineCase lineCases[] = {
    {"H:A", true, Kind::Origin, 0, 0},
    {"H:B", true, Kind::Origin, 1, 0},
    {"AGO:A1500", true, Kind::Absolute, 0, 1500},
    {"AGO:B-3", true, Kind::Absolute, 1, -3},
    {"MGO:B-250", true, Kind::Relative, 1, -250},
    {"MGO:A-0", true, Kind::Relative, 0, 0},
    {"MGO:A99999999999999999999", true, Kind::Relative, 0, SimCommand::maxArgument},
    {"MGO:A-99999999999999999999", true, Kind::Relative, 0, -SimCommand::maxArgument},
    {"Q:A0", true, Kind::Status, 0, 0},
    {"Q:B0", true, Kind::Status, 1, 0},
    {"Q:1", true, Kind::Positions, SimCommand::bothAxes, 0},
    {"I:", true, Kind::Sensors, SimCommand::bothAxes, 0},
    // Malformed: no number, a sign or point "%.0f" never writes, stray text.
    {"AGO:A", false, Kind::Absolute, 0, 0},
    {"AGO:A-", false, Kind::Absolute, 0, 0},
    {"AGO:A+5", false, Kind::Absolute, 0, 0},
    {"AGO:A1.5", false, Kind::Absolute, 0, 0},
    {"AGO:A 5", false, Kind::Absolute, 0, 0},
    {"AGO:A5 ", false, Kind::Absolute, 0, 0},
    {"AGO:C5", false, Kind::Absolute, 0, 0},
    {"H:A5", false, Kind::Origin, 0, 0},
    {"Q:1 ", false, Kind::Positions, 0, 0},
    {"q:1", false, Kind::Positions, 0, 0},
    {"Q:A", false, Kind::Status, 0, 0},
    {"", false, Kind::Positions, 0, 0},
};

class CommandLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(CommandLine, ParsesAsTheProtocolWritesIt)
{
    const LineCase& c = GetParam();
    std::optional<SimCommand> command = parseCommand(c.line);
    ASSERT_EQ(command.has_value(), c.valid) << '"' << c.line << '"';
    if (!command) return;
    EXPECT_EQ(command->kind, c.kind);
    EXPECT_EQ(command->axis, c.axis);
    EXPECT_EQ(command->value, c.value);
    // Searching backwards from position 0 can match at the start alone, so this checks that the
    // key is a prefix of the line.
    EXPECT_EQ(std::string(c.line).rfind(std::string(command->key), 0), 0u);
}

INSTANTIATE_TEST_SUITE_P(Sim, CommandLine, ::testing::ValuesIn(lineCases));

TEST(CommandLine, NulInsideALineIsMalformed)
{
    // The length is given because a view made from the bare literal would stop at the NUL and see
    // a valid Q:1.
    EXPECT_FALSE(parseCommand(std::string_view("Q:1\0", 4)));
    // Six characters, the NUL and the 5 make 8. The literal is split so that \0 and 5 do not merge
    // into one octal escape.
    EXPECT_FALSE(parseCommand(std::string_view("AGO:A1\0" "5", 8)));
}

}  // namespace
