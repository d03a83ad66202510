// Fault scripts and random faults, and what each fault does to a reply.
#include "FaultInjector.h"

#include <gtest/gtest.h>

namespace {

// A line that does not parse is reported with its text, and an empty command stands in for it, so
// the case goes on instead of reading an empty optional.
SimCommand command(std::string_view line)
{
    std::optional<SimCommand> parsed = parseCommand(line);
    EXPECT_TRUE(parsed) << line;
    return parsed.value_or(SimCommand{});
}

// Asks one injector for all the lines in order, since next() uses up script steps and random
// draws. Result i belongs to line i.
std::vector<Fault> faultsFor(FaultInjector& faults, const std::vector<std::string_view>& lines)
{
    std::vector<Fault> result;
    for (std::string_view line : lines) result.push_back(faults.next(command(line)));
    return result;
}

// Lines and expected faults pair up by position, so both lists need the same length.
struct ScriptCase {
    const char* what;
    std::vector<std::string> scripts;
    std::vector<std::string_view> lines;
    std::vector<Fault> expected;
};

// A step is spent on a command that its script's key matches, whether or not the fault suits it.
// With "*=stray,garbage,garbage", Q:1 uses up stray, as a query has no motion to answer; H:A uses
// up the first garbage, as a move has no reply to spoil; Q:B0 gets the second.
const ScriptCase scriptCases[] = {
    {"steps run in order, then nothing", {"Q:1=short,ok,missing"},
     {"Q:1", "Q:1", "Q:1", "Q:1"}, {Fault::Short, Fault::None, Fault::Missing, Fault::None}},
    {"other commands are left alone", {"Q:1=nul"},
     {"Q:A0", "I:", "AGO:A5", "Q:1", "Q:1"}, {Fault::None, Fault::None, Fault::None, Fault::Nul, Fault::None}},
    {"a count repeats a step", {"Q:A0=late*2,long"},
     {"Q:A0", "Q:A0", "Q:A0", "Q:A0"}, {Fault::Late, Fault::Late, Fault::Long, Fault::None}},
    {"a motion key takes a move of that axis and kind only", {"AGO:A=stray"},
     {"AGO:B5", "MGO:A5", "AGO:A-5"}, {Fault::None, Fault::None, Fault::Stray}},
    {"* takes any command; a step that does not fit is used up", {"*=stray,garbage,garbage"},
     {"Q:1", "H:A", "Q:B0"}, {Fault::None, Fault::None, Fault::Garbage}},
    {"the first script with steps left wins", {"Q:1=short;*=missing*2"},
     {"Q:1", "Q:1", "Q:1", "I:"}, {Fault::Short, Fault::Missing, Fault::Missing, Fault::None}},
    {"the device may vanish at a query or at a move", {"Q:1=ok,vanish;AGO:A=vanish"},
     {"Q:1", "Q:1", "AGO:A5", "Q:1"}, {Fault::None, Fault::Vanish, Fault::Vanish, Fault::None}},
    {"scripts from several options add up", {"I:=garbage", "Q:B0=nul"},
     {"Q:B0", "I:"}, {Fault::Nul, Fault::Garbage}},
};

class FaultScript : public ::testing::TestWithParam<ScriptCase> {};

TEST_P(FaultScript, GivesEachCommandItsStep)
{
    const ScriptCase& c = GetParam();
    FaultInjector faults;
    std::string error;
    for (const std::string& script : c.scripts) ASSERT_TRUE(faults.addScript(script, error)) << error;
    EXPECT_EQ(faultsFor(faults, c.lines), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Sim, FaultScript, ::testing::ValuesIn(scriptCases));

// Shares its name with the parameterized suite above without a clash, as those cases are
// registered under the prefix Sim.
TEST(FaultScript, RejectsWhatItCannotCarryOut)
{
    const char* bad[] = {
        "Q:1",               // no '='
        "Q:9=short",         // no such command
        "Q:1=bogus",         // no such fault
        "Q:1=stray",         // a query has no motion to answer
        "AGO:A=short",       // a move has no reply to cut
        "Q:1=short*0",       // count must be positive
        "Q:1=short*x",
        "Q:1=short*-1",
        "Q:1=short*99999999999",
    };
    // A new injector and an empty message for every text, so a message cannot be left over from
    // the one before.
    for (const char* text : bad) {
        FaultInjector faults;
        std::string error;
        EXPECT_FALSE(faults.addScript(text, error)) << text;
        EXPECT_FALSE(error.empty()) << text;
    }
}

// A motion command has no reply to hand in. Where sent is false, bytes and delayMs are not
// compared.
struct ShapeCase {
    Fault fault;
    bool motion;
    bool sent;
    std::string bytes;
    long long delayMs;
};

const std::string statusReply = "    1500,K\r\n";

TEST(FaultShape, SpoilsTheReplyAsNamed)
{
    // The reply has 12 bytes. Short keeps the first 6, and Nul overwrites the seventh, keeping the
    // length. That string needs its length given, or it would end at the NUL, and its literal is
    // split so that the 0 after \0 is not read as part of the escape.
    const ShapeCase cases[] = {
        {Fault::None, false, true, statusReply, 0},
        {Fault::Short, false, true, "    15", 0},
        {Fault::Long, false, true, statusReply + "**\r\n", 0},
        {Fault::Late, false, true, statusReply, 250},
        {Fault::Missing, false, false, "", 0},
        {Fault::Nul, false, true, std::string("    15\0" "0,K\r\n", 12), 0},
        {Fault::None, true, false, "", 0},
        {Fault::Stray, true, true, "OK\r\n", 0},
    };
    for (const ShapeCase& c : cases) {
        SCOPED_TRACE(faultName(c.fault));
        FaultInjector faults;
        // Set for every row, though just the late one may show it: the others expect a delay of 0.
        faults.setLateDelay(std::chrono::milliseconds(250));
        std::optional<std::string> reply;
        if (!c.motion) reply = statusReply;
        auto sent = faults.shape(c.fault, reply);
        ASSERT_EQ(sent.has_value(), c.sent);
        if (!sent) continue;
        EXPECT_EQ(sent->bytes, c.bytes);
        EXPECT_EQ(sent->delay.count(), c.delayMs);
    }
}

TEST(FaultShape, GarbageReplacesTheReplyAndFollowsTheSeed)
{
    // Two injectors with the same seed and one with another, each asked once, so the seed is the
    // sole difference between them.
    FaultInjector first(7), second(7), other(8);
    auto a = first.shape(Fault::Garbage, statusReply);
    auto b = second.shape(Fault::Garbage, statusReply);
    auto c = other.shape(Fault::Garbage, statusReply);
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(a->bytes.size(), FaultInjector::garbageLength);
    EXPECT_EQ(a->bytes, b->bytes);
    EXPECT_NE(a->bytes, c->bytes);
}

TEST(RandomFaults, ReplayFromTheSeedAndKeepToTheRate)
{
    std::vector<std::string_view> lines;
    // Every fourth line is a move: 300 queries and 100 moves. Both kinds are needed, as short and
    // missing suit queries and stray suits moves.
    for (int i = 0; i < 400; ++i) lines.push_back(i % 4 == 3 ? "MGO:A1" : "Q:1");
    // Each run has its own injector, so nothing but seed and rate can make two runs differ.
    auto run = [&](std::uint64_t seed, double rate) {
        FaultInjector faults(seed);
        std::string error;
        EXPECT_TRUE(faults.setRandom("short,missing,stray", rate, error)) << error;
        return faultsFor(faults, lines);
    };
    std::vector<Fault> once = run(42, 0.5);
    EXPECT_EQ(once, run(42, 0.5));
    EXPECT_NE(once, run(43, 0.5));

    std::size_t faulted = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (once[i] == Fault::None) continue;
        ++faulted;
        bool motion = lines[i] != "Q:1";
        EXPECT_TRUE(faultAppliesTo(once[i], motion)) << i;
    }
    // Binomial(400, 0.5): this band is more than six standard deviations wide.
    EXPECT_GT(faulted, 140u);
    // The mean is 200 and the deviation the root of 400 * 0.5 * 0.5, which is 10, so each limit
    // lies 60 from the mean. The seed is fixed, so the count repeats from run to run.
    EXPECT_LT(faulted, 260u);

    for (Fault fault : run(42, 0.0)) EXPECT_EQ(fault, Fault::None);
    for (Fault fault : run(42, 1.0)) EXPECT_NE(fault, Fault::None);
}

TEST(RandomFaults, ScriptComesFirst)
{
    FaultInjector faults;
    std::string error;
    ASSERT_TRUE(faults.setRandom("garbage", 1.0, error));
    ASSERT_TRUE(faults.addScript("Q:1=ok,short", error));
    // At rate 1.0 any query left to chance gets garbage. The scripted ok still yields no fault, so
    // a step of the script shields its command from the random ones; garbage returns once the
    // script is used up.
    EXPECT_EQ(faultsFor(faults, {"Q:1", "Q:1", "Q:1"}),
              (std::vector<Fault>{Fault::None, Fault::Short, Fault::Garbage}));
}

TEST(RandomFaults, RejectUnknownKindsAndRates)
{
    FaultInjector faults;
    std::string error;
    EXPECT_FALSE(faults.setRandom("short,bogus", 0.5, error));
    // A script may contain ok as a step, but as a random kind it is refused.
    EXPECT_FALSE(faults.setRandom("ok", 0.5, error));
    EXPECT_FALSE(faults.setRandom("short", 1.5, error));
    EXPECT_FALSE(faults.setRandom("short", -0.1, error));
}

}  // namespace
