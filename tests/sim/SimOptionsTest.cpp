// The simulator's command line: what each option sets and what is refused.
#include "SimOptions.h"

#include <gtest/gtest.h>

namespace {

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
    ASSERT_TRUE(parse({"--link", "/tmp/x", "--log=/tmp/x.log", "--speed", "1500.5", "--settle-ms", "30",
                       "--limit-a", "-500:500", "--limit-b=0:99999999", "--pos-a", "-20", "--pos-b", "7",
                       "--b-origin", "0", "--faults", "short,late", "--fault-rate", "0.25", "--seed", "99",
                       "--fault-script", "Q:1=short", "--fault-script", "I:=nul", "--late-ms", "300", "--gone-ms", "1500"},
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
    EXPECT_EQ(options.faultScripts, (std::vector<std::string>{"Q:1=short", "I:=nul"}));
    EXPECT_EQ(options.lateMs, 300);
    EXPECT_EQ(options.goneMs, 1500);
}

TEST(SimOptions, HelpNeedsNoLink)
{
    SimOptions options;
    std::string error;
    ASSERT_TRUE(parse({"--help"}, options, error)) << error;
    EXPECT_TRUE(options.help);
}

TEST(SimOptions, RefuseBadCommandLines)
{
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
    };
    for (const auto& args : bad) {
        SimOptions options;
        std::string error;
        std::string joined;
        for (const std::string& arg : args) joined += arg + ' ';
        EXPECT_FALSE(parse(args, options, error)) << joined;
        EXPECT_FALSE(error.empty()) << joined;
    }
}

}  // namespace
