// The simulator's command line: what each option sets and what is refused.
#include "SimOptions.h"

#include <gtest/gtest.h>

namespace {

// Turns a list of strings into the argc and argv that parseOptions takes. The pointers in argv
// come from the strings in args, so args, taken by value, must stay alive and unchanged until the
// call returns. The array has no closing null pointer as main's argv does, so the count is the
// only bound.
bool parse(std::vector<std::string> args, SimOptions& options, std::string& error)
{
    std::vector<const char*> argv = {"stage-sim"};
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    return parseOptions(static_cast<int>(argv.size()), argv.data(), options, error);
}

TEST(SimOptions, SetWhatTheyName)
{
    SimOptions options;
    std::string error;
    // Mixes the two spellings, "--name value" and "--name=value". A value that begins with a dash,
    // such as "-500:500" or "-20", must be taken as the value of the option before it and not as
    // an option of its own.
    ASSERT_TRUE(parse({"--link", "/tmp/x", "--log=/tmp/x.log", "--speed", "1500.5", "--settle-ms", "30",
                       "--limit-a", "-500:500", "--limit-b=0:99999999", "--pos-a", "-20", "--pos-b", "7",
                       "--b-origin", "0", "--faults", "short,late", "--fault-rate", "0.25", "--seed", "99",
                       "--fault-script", "Q:1=short", "--fault-script", "I:=nul", "--late-ms", "300", "--gone-ms", "1500",
                       "--baud", "9600", "--turnaround-ms=5"},
                      options, error))
        << error;
    EXPECT_EQ(options.link, "/tmp/x");
    EXPECT_EQ(options.logPath, "/tmp/x.log");
    EXPECT_DOUBLE_EQ(options.stage.speed, 1500.5);
    EXPECT_EQ(options.stage.settle, std::chrono::milliseconds(30));
    EXPECT_EQ(options.stage.axes[0].minPosition, -500);
    EXPECT_EQ(options.stage.axes[0].maxPosition, 500);
    EXPECT_EQ(options.stage.axes[1].minPosition, 0);
    EXPECT_EQ(options.stage.axes[1].maxPosition, 99999999);
    EXPECT_EQ(options.stage.axes[0].start, -20);
    EXPECT_EQ(options.stage.axes[1].start, 7);
    EXPECT_EQ(options.stage.bOriginWindow, 0);
    EXPECT_EQ(options.randomFaults, "short,late");
    EXPECT_DOUBLE_EQ(options.faultRate, 0.25);
    EXPECT_EQ(options.seed, 99u);
    // --fault-script is given twice, and both scripts are kept, in the order of the command line.
    EXPECT_EQ(options.faultScripts, (std::vector<std::string>{"Q:1=short", "I:=nul"}));
    EXPECT_EQ(options.lateMs, 300);
    EXPECT_EQ(options.goneMs, 1500);
    EXPECT_EQ(options.baud, 9600);
    EXPECT_EQ(options.turnaroundMs, 5);
}

TEST(SimOptions, LeaveTheLineUnpacedUnlessAsked)
{
    SimOptions options;
    std::string error;
    ASSERT_TRUE(parse({"--link", "/tmp/x"}, options, error)) << error;
    // 0 stands for an unpaced line. It can only come from the default, because --baud 0 is
    // refused.
    EXPECT_EQ(options.baud, 0);
    EXPECT_EQ(options.turnaroundMs, 0);
    // 50 and, further down, 4000000 and 10000 are the ends of the ranges, and they are themselves
    // accepted. The refused neighbours 49, 4000001 and 10001 are in RefuseBadCommandLines.
    ASSERT_TRUE(parse({"--link", "/tmp/x", "--baud", "50", "--turnaround-ms", "0"}, options, error)) << error;
    EXPECT_EQ(options.baud, 50);
    ASSERT_TRUE(parse({"--link", "/tmp/x", "--baud", "4000000", "--turnaround-ms", "10000"}, options, error))
        << error;
    EXPECT_EQ(options.baud, 4'000'000);
    EXPECT_EQ(options.turnaroundMs, 10'000);
}

// Compares the whole message: the option's name, the value as typed in quotes, and the range it
// takes. "-5" shows that a negative number gets as far as the range check.
TEST(SimOptions, SayWhatALineTimingTakes)
{
    struct Case {
        std::vector<std::string> args;
        const char* error;
    } cases[] = {
        {{"--baud", "0"}, "bad value for --baud: \"0\" (a rate in baud from 50 to 4000000)"},
        {{"--baud=fast"}, "bad value for --baud: \"fast\" (a rate in baud from 50 to 4000000)"},
        {{"--turnaround-ms", "-5"}, "bad value for --turnaround-ms: \"-5\" (milliseconds from 0 to 10000)"},
    };
    for (const Case& c : cases) {
        // The link comes first in each command line, so the case's own arguments are the only
        // thing left to refuse.
        std::vector<std::string> args = {"--link", "/tmp/x"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SimOptions options;
        std::string error;
        EXPECT_FALSE(parse(args, options, error));
        EXPECT_EQ(error, c.error);
    }
}

TEST(SimOptions, HelpNeedsNoLink)
{
    SimOptions options;
    std::string error;
    // The same command line without --help would be refused for want of a link, as the empty one
    // in RefuseBadCommandLines is.
    ASSERT_TRUE(parse({"--help"}, options, error)) << error;
    EXPECT_TRUE(options.help);
}

TEST(SimOptions, RefuseBadCommandLines)
{
    // Apart from the first two, each line has a valid link and one thing wrong. Some values would
    // pass a careless number parser: "inf" is a number to strtod, "12abc" and "5ms" begin with
    // one, and 99999999999999999999 overflows. The position bounds follow the eight characters of
    // a status field: 100000000 and -10000000 both need nine.
    const std::vector<std::vector<std::string>> bad = {
        {},                                           // no link
        {"--link"},                                   // link without a value
        {"--link", "/tmp/x", "--bogus"},
        {"--link", "/tmp/x", "--help=yes"},
        {"--link", "/tmp/x", "--speed", "0"},
        {"--link", "/tmp/x", "--speed", "fast"},
        {"--link", "/tmp/x", "--speed", "inf"},
        {"--link", "/tmp/x", "--settle-ms", "-1"},
        {"--link", "/tmp/x", "--limit-a", "500:-500"},   // MIN above MAX
        {"--link", "/tmp/x", "--limit-a", "500"},
        {"--link", "/tmp/x", "--limit-b", "0:100000000"},  // wider than a status reply's field
        {"--link", "/tmp/x", "--pos-a", "-10000000"},
        {"--link", "/tmp/x", "--pos-a", "12abc"},
        {"--link", "/tmp/x", "--limit-a", "0:100", "--pos-a", "200"},  // starts outside its limits
        {"--link", "/tmp/x", "--fault-rate", "2"},
        {"--link", "/tmp/x", "--faults", "short,nothing"},
        {"--link", "/tmp/x", "--fault-script", "Q:1=stray"},
        {"--link", "/tmp/x", "--seed", "-1"},
        {"--link", "/tmp/x", "--late-ms", "99999999"},
        {"--link", "/tmp/x", "--gone-ms", "-1"},
        {"--link", "/tmp/x", "--baud", "0"},
        {"--link", "/tmp/x", "--baud", "-9600"},
        {"--link", "/tmp/x", "--baud", "49"},         // below any serial port's rate
        {"--link", "/tmp/x", "--baud", "4000001"},
        {"--link", "/tmp/x", "--baud", "99999999999999999999"},  // beyond 64 bits
        {"--link", "/tmp/x", "--baud", "9600.5"},
        {"--link", "/tmp/x", "--baud", "9600baud"},
        {"--link", "/tmp/x", "--baud="},
        {"--link", "/tmp/x", "--baud"},
        {"--link", "/tmp/x", "--turnaround-ms", "-1"},
        {"--link", "/tmp/x", "--turnaround-ms", "5ms"},
        {"--link", "/tmp/x", "--turnaround-ms", "2.5"},
        {"--link", "/tmp/x", "--turnaround-ms", "10001"},
    };
    for (const auto& args : bad) {
        SimOptions options;
        std::string error;
        // Names the failing command line in the test's output, since the loop gives no other hint
        // of which one it was.
        std::string joined;
        for (const std::string& arg : args) joined += arg + ' ';
        EXPECT_FALSE(parse(args, options, error)) << joined;
        // A refusal without a message also fails, so every new check in the parser has to set the
        // error text.
        EXPECT_FALSE(error.empty()) << joined;
    }
}

}  // namespace
