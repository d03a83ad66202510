// The real pirvctl program against the simulated controller over a pseudo-terminal.
#include "ScopedEnv.h"
#include "SimProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct Outcome {
    int exit = -1;
    std::string out;
    std::string err;
};

std::string drain(int fd)
{
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
    close(fd);
    return text;
}

Outcome pirvctl(std::vector<std::string> args)
{
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(err[1], 2);
        close(out[0]);
        close(err[0]);
        std::vector<char*> argv{const_cast<char*>(PIRVCTL_PATH)};
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        execv(PIRVCTL_PATH, argv.data());
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    Outcome outcome;
    // Both pipes are small here, so reading one after the other cannot block the child.
    outcome.out = drain(out[0]);
    outcome.err = drain(err[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    outcome.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

struct Step {
    std::vector<std::string> args;
    int exit;
    const char* out;
    const char* sent;  // the command line the simulator must have received
};

TEST(PirvCtlProcess, DrivesTheSimulatedStage)
{
    SimProcess sim({"--speed", "20000"});
    ASSERT_TRUE(sim.started());
    ScopedEnv com1 = ScopedEnv::com1(sim.link());

    const Step steps[] = {
        {{"pos"}, 0, "0 0\n", "Q:1"},
        {{"abs", "A", "1500"}, 0, "", "AGO:A1500"},
        {{"rel-", "B", "250"}, 0, "", "MGO:B-250"},
        {{"rel+", "B", "-5"}, 0, "", "MGO:B-5"},
        {{"pos"}, 0, "1500 -255\n", "Q:1"},
        {{"status", "A"}, 0, "1500 idle\n", "Q:A0"},
        {{"org", "A"}, 0, "", "H:A"},
        {{"sensors"}, 0,
         "axis A: LIMIT CW 0, LIMIT CCW 0, B-ORIGIN 1, ORIGIN 1\n"
         "axis B: LIMIT CW 0, LIMIT CCW 0, B-ORIGIN 0, ORIGIN 0\n",
         "I:"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.args[0]);
        std::size_t before = sim.countCommand(step.sent);
        Outcome outcome = pirvctl(step.args);
        EXPECT_EQ(outcome.exit, step.exit) << outcome.err;
        EXPECT_EQ(outcome.out, step.out);
        // A reply delayed by a loaded machine is asked for again, so at least once.
        EXPECT_GT(sim.countCommand(step.sent), before);
    }
}

// The device pulled in the middle of a move (the simulator's device vanishes at
// the move's third status query) and in the middle of a query (killed while it
// stays silent): either way pirvctl ends at once, not after the 330 s of a silent
// controller.
TEST(PirvCtlProcess, ReportsADeviceThatWentAwayWithinASecond)
{
    struct Case {
        const char* name;
        std::vector<std::string> simArgs;
        std::vector<std::string> args;
        bool kill;  // the simulator is killed 300 ms in
    };
    const Case cases[] = {
        {"vanish during a move", {"--speed", "100", "--fault-script", "Q:A0=ok*2,vanish"}, {"abs", "A", "20000"},
         false},
        {"killed during a query", {"--fault-script", "Q:1=missing*100"}, {"pos"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimProcess sim(c.simArgs);
        ASSERT_TRUE(sim.started());
        ScopedEnv com1 = ScopedEnv::com1(sim.link());
        std::thread killer;
        if (c.kill) {
            killer = std::thread([&sim] {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                sim.sendSignal(SIGKILL);
            });
        }

        auto start = std::chrono::steady_clock::now();
        Outcome outcome = pirvctl(c.args);
        auto took = std::chrono::steady_clock::now() - start;
        if (killer.joinable()) killer.join();

        EXPECT_EQ(outcome.exit, 1);
        EXPECT_EQ(outcome.err, "pirvctl: the device went away: " + sim.link() + "\n");
        EXPECT_EQ(outcome.out, "");
        EXPECT_LT(took, std::chrono::milliseconds(c.kill ? 1300 : 1000));
    }
}

TEST(PirvCtlProcess, SaysWhyThePortDidNotOpen)
{
    SimProcess sim;  // a live device to hold, and a directory for a plain file
    ASSERT_TRUE(sim.started());
    std::string file = sim.directory() + "/plain-file";
    { std::ofstream(file) << "not a device"; }
    // Another program holds the simulator's device.
    int held = ::open(sim.link().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);

    const std::pair<std::string, std::string> cases[] = {
        {"/nonexistent/pirvsample-test-device", "no such device"},
        {"/dev/null", "not a terminal"},
        {file, "not a terminal"},
        {sim.link(), "busy; another program holds it"},
        // A port on the network: nothing listens on port 1 of the loopback.
        {"socket://127.0.0.1:1", "Connection refused"},
    };
    for (const auto& [path, reason] : cases) {
        SCOPED_TRACE(path);
        ScopedEnv com1 = ScopedEnv::com1(path);
        Outcome outcome = pirvctl({"pos"});
        EXPECT_EQ(outcome.exit, 3);
        EXPECT_EQ(outcome.err, "pirvctl: Can not open COM1 port. (" + path + ": " + reason + ")\n");
    }
    ::close(held);
    ::unlink(file.c_str());
}

TEST(PirvCtlProcess, TimeoutEndsAQueryToASilentController)
{
    // A terminal that nobody answers on: the master end is held and never read.
    int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    ScopedEnv com1 = ScopedEnv::com1(::ptsname(master));
    auto started = std::chrono::steady_clock::now();
    Outcome outcome = pirvctl({"--timeout", "1", "status", "A"});
    auto took = std::chrono::steady_clock::now() - started;
    ::close(master);
    EXPECT_EQ(outcome.exit, 1);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "pirvctl: no answer from the controller within 1 s\n");
    // The bound, not the 330 s of the attempt limit: a generous margin for a loaded machine.
    EXPECT_GE(took, std::chrono::milliseconds(1000));
    EXPECT_LT(took, std::chrono::seconds(5));
}

TEST(PirvCtlProcess, TellsATerminalOnStandardErrorThatItIsStillAsking)
{
    // A controller that never answers, and standard error on a terminal.
    int silent = ::posix_openpt(O_RDWR | O_NOCTTY);
    int terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(silent, 0);
    ASSERT_GE(terminal, 0);
    ASSERT_EQ(::grantpt(silent) | ::unlockpt(silent) | ::grantpt(terminal) | ::unlockpt(terminal), 0);
    ScopedEnv com1 = ScopedEnv::com1(::ptsname(silent));
    std::string errName = ::ptsname(terminal);
    pid_t pid = fork();
    if (pid == 0) {
        int err = ::open(errName.c_str(), O_RDWR | O_NOCTTY);
        dup2(err, 2);
        int none = ::open("/dev/null", O_WRONLY);
        dup2(none, 1);
        execl(PIRVCTL_PATH, PIRVCTL_PATH, "pos", static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(pid, 0);
    // The notice comes after 2 s without an answer; the query itself would go on
    // for minutes, so the program is stopped once it has spoken.
    std::string said;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    ::fcntl(terminal, F_SETFL, ::fcntl(terminal, F_GETFL) | O_NONBLOCK);
    while (said.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
        char buffer[256];
        ssize_t n = ::read(terminal, buffer, sizeof buffer);
        if (n > 0) said.append(buffer, static_cast<std::size_t>(n));
        else std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    ::close(silent);
    ::close(terminal);
    EXPECT_EQ(said.rfind("pirvctl: no answer from the controller yet; still asking", 0), 0u) << said;
}

TEST(PirvCtlProcess, TakesANegativeValueAsAValue)
{
    SimProcess sim;
    ASSERT_TRUE(sim.started());
    ScopedEnv com1 = ScopedEnv::com1(sim.link());
    Outcome outcome = pirvctl({"abs", "A", "-5"});
    EXPECT_EQ(outcome.exit, 0) << outcome.err;
    EXPECT_TRUE(sim.waitForCommand("AGO:A-5", 1000));
    outcome = pirvctl({"abs", "A", "--5"});
    EXPECT_EQ(outcome.exit, 2);
    EXPECT_EQ(outcome.err,
              "pirvctl: invalid value '--5': a number such as 1500, -12.5 or +7\nTry 'pirvctl --help'.\n");
}

}  // namespace
