// The real pirvctl program against the simulated controller over a pseudo-terminal.
#include "LoopbackTcp.h"
#include "PseudoTerminal.h"
#include "ScopedEnv.h"
#include "SimProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

// The UUCP lock file of a device path outside /dev, as ser2net names it.
std::string lockFileOf(std::string path)
{
    std::replace(path.begin(), path.end(), '/', '_');
    return "/var/lock/LCK.." + path;
}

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

// In a forked child: becomes pirvctl with args.
[[noreturn]] void execPirvctl(std::vector<std::string>& args)
{
    std::vector<char*> argv{const_cast<char*>(PIRVCTL_PATH)};
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    execv(PIRVCTL_PATH, argv.data());
    _exit(127);
}

int exitOf(pid_t pid)
{
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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
        execPirvctl(args);
    }
    close(out[1]);
    close(err[1]);
    Outcome outcome;
    // Both pipes are small here, so reading one after the other cannot block the child.
    outcome.out = drain(out[0]);
    outcome.err = drain(err[0]);
    outcome.exit = exitOf(pid);
    return outcome;
}

// pirvctl with its standard output on /dev/full, or closed (>&-); what it said
// on standard error.
enum class Output { full, closed };

Outcome pirvctlWritingTo(Output output, std::vector<std::string> args)
{
    int err[2];
    if (pipe(err) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        if (output == Output::full) {
            int full = ::open("/dev/full", O_WRONLY);
            if (full < 0) _exit(126);
            dup2(full, 1);
            ::close(full);
        } else {
            ::close(1);
        }
        dup2(err[1], 2);
        close(err[0]);
        execPirvctl(args);
    }
    close(err[1]);
    Outcome outcome;
    outcome.err = drain(err[0]);
    outcome.exit = exitOf(pid);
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

// Every command that prints, when its standard output is full or closed, says
// why on standard error, as GNU programs do, and ends with 7, not 0: a script
// must not take an empty result for one. One that prints nothing is done.
TEST(PirvCtlProcess, AnOutputThatCannotBeWrittenIsAnErrorWithItsCause)
{
    SimProcess sim;
    ASSERT_TRUE(sim.started());
    ScopedEnv com1 = ScopedEnv::com1(sim.link());
    // ports prints a line for each serial device of this machine, and there
    // may be none.
    const bool portsPrint = !pirvctl({"ports"}).out.empty();
    struct Case {
        std::vector<std::string> args;
        bool prints;
    };
    const Case cases[] = {
        {{"pos"}, true},           {{"status", "A"}, true}, {{"sensors"}, true},
        {{"send", "Q:1"}, true},   {{"--help"}, true},      {{"--version"}, true},
        {{"ports"}, portsPrint},   {{"abs", "A", "100"}, false},
    };
    const std::pair<Output, std::string> outputs[] = {
        {Output::full, "pirvctl: write error: No space left on device\n"},
        {Output::closed, "pirvctl: write error: Bad file descriptor\n"},
    };
    for (const auto& [output, said] : outputs) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.args[0] + (output == Output::full ? " >/dev/full" : " >&-"));
            Outcome outcome = pirvctlWritingTo(output, c.args);
            std::string err = outcome.err;
            // ports says on standard error when it finds no device.
            if (c.args[0] == "ports" && !c.prints) err = "";
            EXPECT_EQ(outcome.exit, c.prints ? 7 : 0);
            EXPECT_EQ(err, c.prints ? said : "");
        }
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

        EXPECT_EQ(outcome.exit, 6);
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
    PseudoTerminal pty = openPseudoTerminal();
    ASSERT_GE(pty.master, 0);
    int master = pty.master;
    std::string device = pty.slavePath;
    ScopedEnv com1 = ScopedEnv::com1(device);
    auto started = std::chrono::steady_clock::now();
    Outcome outcome = pirvctl({"--timeout", "1", "status", "A"});
    auto took = std::chrono::steady_clock::now() - started;
    ::close(master);
    EXPECT_EQ(outcome.exit, 1);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "pirvctl: no answer from the controller on " + device + " within 1 s\n");
    // The bound, not the 330 s of the attempt limit: a generous margin for a loaded machine.
    EXPECT_GE(took, std::chrono::milliseconds(1000));
    EXPECT_LT(took, std::chrono::seconds(5));
}

// The notice is for a script's log as much as for a person at a terminal.
TEST(PirvCtlProcess, SaysOnStandardErrorThatItIsStillAskingTerminalOrNot)
{
    // A controller that never answers.
    PseudoTerminal silentPty = openPseudoTerminal();
    ASSERT_GE(silentPty.master, 0);
    int silent = silentPty.master;
    std::string device = silentPty.slavePath;
    ScopedEnv com1 = ScopedEnv::com1(device);
    for (bool terminal : {true, false}) {
        SCOPED_TRACE(terminal ? "a terminal" : "a pipe");
        int reader = -1, writer = -1;
        if (terminal) {
            PseudoTerminal terminalPty = openPseudoTerminal();
            reader = terminalPty.master;
            ASSERT_GE(reader, 0);
            writer = ::open(terminalPty.slavePath.c_str(), O_RDWR | O_NOCTTY);
        } else {
            int ends[2];
            ASSERT_EQ(::pipe(ends), 0);
            reader = ends[0];
            writer = ends[1];
        }
        ASSERT_GE(writer, 0);
        pid_t pid = fork();
        if (pid == 0) {
            dup2(writer, 2);
            int none = ::open("/dev/null", O_WRONLY);
            dup2(none, 1);
            execl(PIRVCTL_PATH, PIRVCTL_PATH, "pos", static_cast<char*>(nullptr));
            _exit(127);
        }
        ASSERT_GT(pid, 0);
        ::close(writer);
        // The notice comes after 2 s without an answer; the query itself would go on
        // for minutes, so the program is stopped once it has spoken.
        std::string said;
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        ::fcntl(reader, F_SETFL, ::fcntl(reader, F_GETFL) | O_NONBLOCK);
        while (said.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
            char buffer[256];
            ssize_t n = ::read(reader, buffer, sizeof buffer);
            if (n > 0) said.append(buffer, static_cast<std::size_t>(n));
            else std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ::kill(pid, SIGTERM);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ::close(reader);
        EXPECT_EQ(said.rfind("pirvctl: no answer from the controller on " + device + " yet; still asking", 0), 0u)
            << said;
        // Stopped while asking: the status a script can tell from any answer.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 143) << status;
    }
    ::close(silent);
}

TEST(PirvCtlProcess, TakesANegativeValueAsAValue)
{
    SimProcess sim;
    ASSERT_TRUE(sim.started());
    ScopedEnv com1 = ScopedEnv::com1(sim.link());
    Outcome outcome = pirvctl({"abs", "A", "-5"});
    EXPECT_EQ(outcome.exit, 0) << outcome.err;
    EXPECT_TRUE(sim.waitForCommand("AGO:A-5", 1000));
    outcome = pirvctl({"abs", "A", "--", "-7"});
    EXPECT_EQ(outcome.exit, 0) << outcome.err;
    EXPECT_TRUE(sim.waitForCommand("AGO:A-7", 1000));
    outcome = pirvctl({"abs", "A", "--5"});
    EXPECT_EQ(outcome.exit, 2);
    EXPECT_EQ(outcome.err,
              "pirvctl: invalid value '--5': a number such as 1500, -12.5 or +7\nTry 'pirvctl --help'.\n");
}

// Each way a command ends, against the simulated controller, with its own status
// and words: a script can tell them apart.
TEST(PirvCtlProcess, EachOutcomeHasItsOwnExitStatus)
{
    struct Case {
        const char* name;
        std::vector<std::string> simArgs;
        std::vector<std::string> args;
        int exit;
        std::string error;  // "DEV" stands for the simulator's link
    };
    const Case cases[] = {
        {"a limit", {"--limit-a", "-1000:1000"}, {"abs", "A", "5000"}, 4,
         "pirvctl: axis A stopped at LIMIT CW, at 1000\n"},
        {"the other limit", {"--limit-b", "-300:1000"}, {"rel-", "B", "400"}, 4,
         "pirvctl: axis B stopped at LIMIT CCW, at -300\n"},
        {"a timeout mid-move", {"--speed", "100"}, {"abs", "A", "20000", "--timeout", "0.6"}, 5,
         "pirvctl: the move did not end within 0.6 s; the stage may still be moving\n"},
        {"a silent controller", {"--fault-script", "Q:1=missing*100"}, {"-t", "0.5", "pos"}, 1,
         "pirvctl: no answer from the controller on DEV within 0.5 s\n"},
        {"noise for replies", {"--fault-script", "Q:1=garbage*100"}, {"-t", "0.5", "pos"}, 1,
         "pirvctl: no answer from the controller on DEV within 0.5 s: replies were not the controller's (is it "
         "set to 9600 8N1?)\n"},
        {"a vanished device", {"--fault-script", "I:=vanish"}, {"sensors"}, 6,
         "pirvctl: the device went away: DEV\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimProcess sim(c.simArgs);
        ASSERT_TRUE(sim.started());
        ScopedEnv com1 = ScopedEnv::com1(sim.link());
        Outcome outcome = pirvctl(c.args);
        std::string error = c.error;
        if (std::size_t at = error.find("DEV"); at != std::string::npos) error.replace(at, 3, sim.link());
        EXPECT_EQ(outcome.exit, c.exit);
        EXPECT_EQ(outcome.err, error);
        EXPECT_EQ(outcome.out, "");
    }
}

TEST(PirvCtlProcess, ASignalDuringAMoveSaysTheStageMayStillBeMoving)
{
    SimProcess sim({"--speed", "100"});
    ASSERT_TRUE(sim.started());
    ScopedEnv com1 = ScopedEnv::com1(sim.link());
    std::string lock = lockFileOf(sim.link());
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        int err[2];
        ASSERT_EQ(::pipe(err), 0);
        pid_t pid = fork();
        if (pid == 0) {
            dup2(err[1], 2);
            execl(PIRVCTL_PATH, PIRVCTL_PATH, "abs", "A", signal == SIGINT ? "20000" : "-20000", static_cast<char*>(nullptr));
            _exit(127);
        }
        ::close(err[1]);
        ASSERT_TRUE(sim.waitForCommand("Q:A0", 3000, signal == SIGINT ? 2 : sim.countCommand("Q:A0") + 2));
        EXPECT_EQ(::access(lock.c_str(), F_OK), 0) << "pirvctl holds the line's lock";
        auto sent = std::chrono::steady_clock::now();
        ::kill(pid, signal);
        std::string said = drain(err[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        // Within the attempt it was in.
        EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(500));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + signal) << status;
        EXPECT_EQ(said, "pirvctl: interrupted; the stage may still be moving\n");
        EXPECT_NE(::access(lock.c_str(), F_OK), 0) << "the lock went with pirvctl";
    }
}

// Whether pirvctl runs as pid and holds a socket: it makes its first one to
// connect, well after its signal handlers are in place. (Before its exec, the
// child holds the test's own, until they close on exec.)
bool connecting(pid_t pid)
{
    char exe[4096] = {};
    std::string proc = "/proc/" + std::to_string(pid);
    static const std::string pirvctlPath = [] {
        char* resolved = ::realpath(PIRVCTL_PATH, nullptr);
        std::string path = resolved ? resolved : PIRVCTL_PATH;
        std::free(resolved);
        return path;
    }();
    if (::readlink((proc + "/exe").c_str(), exe, sizeof exe - 1) <= 0 || exe != pirvctlPath) return false;
    std::string dir = proc + "/fd";
    DIR* fds = ::opendir(dir.c_str());
    if (!fds) return false;
    bool found = false;
    while (dirent* entry = ::readdir(fds)) {
        char target[64] = {};
        std::string link = dir + "/" + entry->d_name;
        if (::readlink(link.c_str(), target, sizeof target - 1) > 0 && std::string(target).rfind("socket:", 0) == 0)
            found = true;
    }
    ::closedir(fds);
    return found;
}

bool readable(int fd, int ms)
{
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) == 1;
}

// A signal in the middle of a network open ends pirvctl at once, as it does a
// query's wait, rather than after the open's own bound: an RFC 2217 server that
// takes the connection and never answers (2 s), and a connect that hangs (3 s).
TEST(PirvCtlProcess, ASignalDuringANetworkOpenEndsItAtOnce)
{
    struct Case {
        const char* name;
        const char* scheme;
        int backlog;
        std::chrono::milliseconds bound;  // the open's own
    };
    const Case cases[] = {
        {"a server that never answers", "rfc2217", 8, std::chrono::milliseconds(2000)},
        {"a connect that hangs", "socket", 0, std::chrono::milliseconds(3000)},
    };
    for (const Case& c : cases) {
        for (int signal : {SIGINT, SIGTERM}) {
            SCOPED_TRACE(std::string(c.name) + ", signal " + std::to_string(signal));
            std::uint16_t port = 0;
            int listener = listenOnLoopback(port, c.backlog);
            ASSERT_GE(listener, 0);
            // The one connection a backlog of 0 holds, never accepted.
            int filler = c.backlog == 0 ? connectToLoopback(port) : -1;
            int err[2];
            ASSERT_EQ(::pipe(err), 0);
            std::string url = std::string(c.scheme) + "://127.0.0.1:" + std::to_string(port);
            pid_t pid = fork();
            if (pid == 0) {
                dup2(err[1], 2);
                execl(PIRVCTL_PATH, PIRVCTL_PATH, "--port", url.c_str(), "pos", static_cast<char*>(nullptr));
                _exit(127);
            }
            ::close(err[1]);
            int server = -1;
            if (c.backlog != 0) {
                // Taken, and the line settings asked for: the open waits for the answers.
                EXPECT_TRUE(readable(listener, 10000));
                server = ::accept(listener, nullptr, nullptr);
                EXPECT_TRUE(readable(server, 10000));
            } else {
                auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                while (!connecting(pid) && std::chrono::steady_clock::now() < until)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            auto sent = std::chrono::steady_clock::now();
            ::kill(pid, signal);
            std::string said = drain(err[0]);
            int status = 0;
            ::waitpid(pid, &status, 0);
            auto took = std::chrono::steady_clock::now() - sent;
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + signal) << status;
            EXPECT_EQ(said, "pirvctl: interrupted\n");
            // Not held until the open gave up: well before its bound.
            EXPECT_LT(took, c.bound / 2);
            for (int fd : {server, filler, listener}) {
                if (fd >= 0) ::close(fd);
            }
        }
    }
}

// A second signal while pirvctl ends the command ends it at once, by that
// signal, and its lock goes too. Both come while it is stopped, so that the
// second is there before the first has been handled.
TEST(PirvCtlProcess, ASecondSignalEndsItAtOnceAndTakesTheLock)
{
    SimProcess sim({"--speed", "100"});
    ASSERT_TRUE(sim.started());
    ScopedEnv com1 = ScopedEnv::com1(sim.link());
    std::string lock = lockFileOf(sim.link());
    pid_t pid = fork();
    if (pid == 0) {
        int null = ::open("/dev/null", O_WRONLY);
        dup2(null, 2);
        execl(PIRVCTL_PATH, PIRVCTL_PATH, "abs", "A", "20000", static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_TRUE(sim.waitForCommand("Q:A0", 3000, 2));
    EXPECT_EQ(::access(lock.c_str(), F_OK), 0) << "pirvctl holds the line's lock";
    ::kill(pid, SIGSTOP);
    ::kill(pid, SIGTERM);
    ::kill(pid, SIGINT);
    ::kill(pid, SIGCONT);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status)) << "ended by the second signal, not on its way out: " << status;
    EXPECT_NE(::access(lock.c_str(), F_OK), 0) << "the lock went with pirvctl";
    ::unlink(lock.c_str());
}

// The operator's own terminal, by any of its names, is no line to the stage:
// refused before a byte is written into it or a setting of it changed.
TEST(PirvCtlProcess, RefusesTheTerminalItRunsOn)
{
    for (const char* path : {"/dev/stdin", "/proc/self/fd/0", "/dev/fd/1"}) {
        SCOPED_TRACE(path);
        PseudoTerminal pty = openPseudoTerminal();
        ASSERT_GE(pty.master, 0);
        termios before{};
        ASSERT_EQ(::tcgetattr(pty.master, &before), 0);
        int err[2];
        ASSERT_EQ(::pipe(err), 0);
        pid_t pid = fork();
        if (pid == 0) {
            // A session on the terminal, as a shell in a terminal window runs.
            int slave = -1;
            if (::setsid() < 0 || (slave = ::open(pty.slavePath.c_str(), O_RDWR)) < 0 ||
                ::ioctl(slave, TIOCSCTTY, 0) != 0)
                _exit(126);
            dup2(slave, 0);
            dup2(slave, 1);
            dup2(err[1], 2);
            // A bounded query, should the terminal be taken for a line after all.
            execl(PIRVCTL_PATH, PIRVCTL_PATH, "--timeout", "2", "--port", path, "pos", static_cast<char*>(nullptr));
            _exit(127);
        }
        ::close(err[1]);
        std::string said = drain(err[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
        EXPECT_EQ(said, "pirvctl: Can not open COM1 port. (" + std::string(path) + ": the controlling terminal of session " +
                            std::to_string(pid) + ", not a free serial line)\n");
        termios after{};
        ASSERT_EQ(::tcgetattr(pty.master, &after), 0);
        EXPECT_EQ(after.c_lflag, before.c_lflag) << "the terminal is left as it was, not raw";
        EXPECT_EQ(after.c_iflag, before.c_iflag);
        EXPECT_EQ(after.c_oflag, before.c_oflag);
        ::fcntl(pty.master, F_SETFL, O_NONBLOCK);
        char buffer[64];
        EXPECT_LE(::read(pty.master, buffer, sizeof buffer), 0) << "nothing was written into the terminal";
        ::close(pty.master);
    }
}

TEST(PirvCtlProcess, PortOnTheCommandLineComesBeforeTheEnvironment)
{
    SimProcess sim;
    ASSERT_TRUE(sim.started());
    ScopedEnv com1 = ScopedEnv::com1("/nonexistent/pirvsample-test-device");
    for (std::vector<std::string> args : {std::vector<std::string>{"pos", "--port", sim.link()},
                                          std::vector<std::string>{"-p", sim.link(), "pos"},
                                          std::vector<std::string>{"pos", "--port=" + sim.link()}}) {
        Outcome outcome = pirvctl(args);
        EXPECT_EQ(outcome.exit, 0) << outcome.err;
        EXPECT_EQ(outcome.out, "0 0\n");
    }
    Outcome outcome = pirvctl({"pos"});
    EXPECT_EQ(outcome.exit, 3);
}

TEST(PirvCtlProcess, SendWritesTheLineOnceAndShowsTheReplyEscaped)
{
    SimProcess sim({"--pos-a", "1500", "--pos-b", "-250"});
    ASSERT_TRUE(sim.started());
    ScopedEnv com1 = ScopedEnv::com1(sim.link());
    Outcome outcome = pirvctl({"send", "Q:1"});
    EXPECT_EQ(outcome.exit, 0) << outcome.err;
    EXPECT_EQ(outcome.out, "     1500,     -250\\r\\n\n");
    EXPECT_EQ(sim.commands(), std::vector<std::string>{"Q:1"});

    // A line the controller does not answer: nothing came back, said so.
    outcome = pirvctl({"send", "hello"});
    EXPECT_EQ(outcome.exit, 1);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "pirvctl: nothing came back from " + sim.link() + " within the reply wait (100 ms)\n");
    EXPECT_TRUE(sim.waitForLog("? hello", 1000));
}

// This machine's own devices: the columns a script reads, one device a line,
// each a device that is there.
TEST(PirvCtlProcess, PortsListsThisMachinesDevicesInPlainColumns)
{
    Outcome outcome = pirvctl({"ports"});
    EXPECT_EQ(outcome.exit, 0) << outcome.err;
    std::istringstream lines(outcome.out);
    std::string line;
    while (std::getline(lines, line)) {
        SCOPED_TRACE(line);
        std::istringstream fields(line);
        std::string path, device, holder, mayOpen, owner, group, mode, extra;
        ASSERT_TRUE(fields >> path >> device >> holder >> mayOpen >> owner >> group >> mode);
        EXPECT_FALSE(fields >> extra);
        EXPECT_EQ(::access(path.c_str(), F_OK), 0);
        EXPECT_TRUE(mayOpen == "yes" || mayOpen == "no");
        EXPECT_EQ(mayOpen == "yes", ::access(device.c_str(), R_OK | W_OK) == 0);
        EXPECT_EQ(mode[0], 'c');
    }
    if (outcome.out.empty()) {
        EXPECT_EQ(outcome.err, "pirvctl: no serial devices found\n");
    }
}

}  // namespace
