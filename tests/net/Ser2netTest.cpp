// pirvctl through the real ser2net, in front of the simulator's pseudo-terminal,
// on 127.0.0.1, plain and over TLS: the same command lines as over the local
// device, the line settings negotiated, a server killed during a move, a second client refused,
// one behind a slow forwarder, nothing listening and bad URLs.
#include "DelayProxy.h"
#include "LoopbackTcp.h"
#include "SchemeRow.h"
#include "ScopedEnv.h"
#include "ScriptedServer.h"
#include "Ser2netProcess.h"
#include "SimProcess.h"
#include "serial/Rs232cPort.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace nettest {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Outcome {
    int exit = -1;
    std::string out;
    std::string err;
    double ms = 0;  // from start to exit
};

// One run of the real pirvctl, started now and collected later.
class PirvctlRun {
public:
    explicit PirvctlRun(std::vector<std::string> args) : started_(Clock::now())
    {
        int out[2], err[2];
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            ::dup2(err[1], 2);
            std::vector<char*> argv{const_cast<char*>(PIRVCTL_PATH)};
            for (std::string& arg : args) argv.push_back(arg.data());
            argv.push_back(nullptr);
            ::execv(PIRVCTL_PATH, argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        ::close(err[1]);
        out_ = out[0];
        err_ = err[0];
    }
    ~PirvctlRun()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        for (int fd : {out_, err_}) {
            if (fd >= 0) ::close(fd);
        }
    }

    // Waits at most timeoutMs for the exit; killed after that (exit -1).
    Outcome finish(int timeoutMs = 10000)
    {
        Outcome outcome;
        auto deadline = started_ + std::chrono::milliseconds(timeoutMs);
        int status = 0;
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (Clock::now() >= deadline) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                status = -1;
                break;
            }
            drain();
            std::this_thread::sleep_for(2ms);
        }
        outcome.ms = std::chrono::duration<double, std::milli>(Clock::now() - started_).count();
        pid_ = -1;
        drain();
        outcome.exit = status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        outcome.out = out;
        outcome.err = err;
        return outcome;
    }

private:
    void drain()
    {
        char buffer[4096];
        for (auto [fd, text] : {std::pair{out_, &out}, std::pair{err_, &err}}) {
            pollfd p{fd, POLLIN, 0};
            while (::poll(&p, 1, 0) == 1 && (p.revents & POLLIN)) {
                ssize_t n = ::read(fd, buffer, sizeof buffer);
                if (n <= 0) break;
                text->append(buffer, static_cast<std::size_t>(n));
            }
        }
    }

    Clock::time_point started_;
    pid_t pid_ = -1;
    int out_ = -1, err_ = -1;
    std::string out, err;
};

Outcome pirvctl(std::vector<std::string> args) { return PirvctlRun(std::move(args)).finish(); }

// The command lines a run left in the log, a retried query counted once: a
// reply held up by a loaded machine is asked for again, over any line.
std::vector<std::string> distinctInOrder(const std::vector<std::string>& commands)
{
    std::vector<std::string> result;
    for (const std::string& c : commands) {
        if (result.empty() || result.back() != c) result.push_back(c);
    }
    return result;
}

// The line every connector is left at, unlike the client's 9600 8N1.
const char* const serverLine = "19200n81";

// The simulator behind ser2net with one accepter of the scheme, plain or TLS,
// and COM1 pointed at it.
class Ser2netLink : public ::testing::TestWithParam<const char*> {
protected:
    void start(std::vector<std::string> simArgs = {"--speed", "1000000"})
    {
        ASSERT_EQ(row.failure(), "");
        sim = std::make_unique<SimProcess>(std::move(simArgs));
        ASSERT_TRUE(sim->started());
        server = std::make_unique<Ser2netProcess>(sim->directory(), sim->link(),
                                                  std::vector<Ser2netProcess::Accepter>{row.accepter(serverLine)});
        ASSERT_TRUE(server->started()) << server->failure();
        com1 = std::make_unique<ScopedEnv>("PIRVSAMPLE_COM1", url());
    }
    bool telnet() const { return row.telnet(); }
    std::string url() const { return row.url(server->url()); }

    SchemeRow row{GetParam()};
    std::unique_ptr<SimProcess> sim;
    std::unique_ptr<Ser2netProcess> server;
    std::unique_ptr<ScopedEnv> com1;
};

struct Step {
    std::vector<std::string> args;
    const char* out;
};

const Step steps[] = {
    {{"pos"}, "0 0\n"},
    {{"abs", "A", "1500"}, ""},
    {{"rel-", "B", "250"}, ""},
    {{"pos"}, "1500 -250\n"},
    {{"status", "A"}, "1500 idle\n"},
    {{"sensors"},
     "axis A: LIMIT CW 0, LIMIT CCW 0, B-ORIGIN 0, ORIGIN 0\n"
     "axis B: LIMIT CW 0, LIMIT CCW 0, B-ORIGIN 0, ORIGIN 0\n"},
    {{"org", "A"}, ""},
};

std::vector<std::string> runSteps(const SimProcess& sim)
{
    for (const Step& step : steps) {
        SCOPED_TRACE(step.args[0]);
        Outcome outcome = pirvctl(step.args);
        EXPECT_EQ(outcome.exit, 0) << outcome.err;
        EXPECT_EQ(outcome.out, step.out);
    }
    return distinctInOrder(sim.commands());
}

TEST_P(Ser2netLink, CarriesTheSameCommandLinesAsTheLocalDevice)
{
    std::vector<std::string> local;
    {
        SimProcess direct({"--speed", "1000000"});
        ASSERT_TRUE(direct.started());
        ScopedEnv com1 = ScopedEnv::com1(direct.link());
        local = runSteps(direct);
    }
    start();
    EXPECT_EQ(runSteps(*sim), local);
    EXPECT_EQ(local.front(), "Q:1");
}

TEST_P(Ser2netLink, PutsTheClientsLineSettingsInForceOverRfc2217Only)
{
    start();
    Outcome outcome = pirvctl({"pos"});
    ASSERT_EQ(outcome.exit, 0) << outcome.err;
    // What the line was when the command came: the client's 9600 8N1 after
    // negotiation, the connector's own 19200 over raw TCP. (A pseudo-terminal
    // keeps only speed and stop bits, so the speed tells them apart.)
    std::string log = sim->log();
    std::string expected = telnet() ? "! line 9600 8N1\n" : "! line 19200 8N1\n";
    std::size_t line = log.find(expected), command = log.find(" Q:1\n");
    ASSERT_NE(line, std::string::npos) << log;
    EXPECT_LT(line, command) << log;
    EXPECT_EQ(sim->countLog("! line "), 1u) << log;
}

TEST_P(Ser2netLink, ServerKilledDuringAMoveEndsPirvctlWithinASecond)
{
    start({"--speed", "100"});  // 50 s for the whole move
    PirvctlRun run({"abs", "A", "5000"});
    ASSERT_TRUE(sim->waitForCommand("AGO:A5000", 5000));
    ASSERT_TRUE(sim->waitForCommand("Q:A0", 5000, 2));
    auto killed = Clock::now();
    server->kill();
    Outcome outcome = run.finish(10000);
    double afterKill = std::chrono::duration<double, std::milli>(Clock::now() - killed).count();
    EXPECT_EQ(outcome.exit, 6) << outcome.err;
    EXPECT_LT(afterKill, 1000) << outcome.err;
    EXPECT_EQ(outcome.err, "pirvctl: the device went away: " + url() + "\n");
    EXPECT_EQ(outcome.out, "");
}

TEST_P(Ser2netLink, RefusesASecondClientWithCanNotOpenAndNoResult)
{
    start();
    Rs232cPort first;
    ASSERT_EQ(first.Open("COM1", 16, 16), Rs232cPort::succeeded);
    Outcome outcome = pirvctl({"pos"});
    EXPECT_EQ(outcome.exit, 3);
    EXPECT_EQ(outcome.err, "pirvctl: Can not open COM1 port. (" + url() +
                               ": the server refused: Port already in use)\n");
    EXPECT_EQ(outcome.out, "");  // "Port already in use" CR LF is 21 bytes, as a Q:1 reply
    EXPECT_LT(outcome.ms, 2000);
    first.Close();
    EXPECT_EQ(sim->commands(), std::vector<std::string>{});
    // Once the first has gone, the port is there for the next.
    std::this_thread::sleep_for(100ms);
    outcome = pirvctl({"pos"});
    EXPECT_EQ(outcome.exit, 0) << outcome.err;
    EXPECT_EQ(outcome.out, "0 0\n");
}

TEST_P(Ser2netLink, RefusesASecondClientBehindAForwarderWithASlowLink)
{
    // A forwarder on this machine (an ssh -L tunnel's shape) takes the connect
    // at once; ser2net's refusal comes a round trip later, 120 ms.
    start();
    Rs232cPort first;
    ASSERT_EQ(first.Open("COM1", 16, 16), Rs232cPort::succeeded);
    DelayProxy forwarder(server->port(), 60);
    ASSERT_TRUE(forwarder.started());
    std::string forwarded = row.url(forwarder.url(row.scheme()));
    Outcome outcome = pirvctl({"--port", forwarded, "pos"});
    EXPECT_EQ(outcome.exit, 3);
    EXPECT_EQ(outcome.err, "pirvctl: Can not open COM1 port. (" + forwarded +
                               ": the server refused: Port already in use)\n");
    EXPECT_EQ(outcome.out, "");
    first.Close();
    EXPECT_EQ(sim->commands(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Schemes, Ser2netLink, ::testing::Values("rfc2217", "socket", "rfc2217+tls", "socket+tls"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return SchemeRow::name(info.param); });

TEST(Ser2netAbsent, NothingListeningOrABadUrlIsCanNotOpenAtOnce)
{
    struct Case {
        std::string url;
        std::string reason;  // the start of it
    };
    const Case cases[] = {
        {"rfc2217://127.0.0.1:" + std::to_string(freeLoopbackPort()), "Connection refused"},
        {"socket://127.0.0.1:" + std::to_string(freeLoopbackPort()), "Connection refused"},
        {"rfc2217://127.0.0.1", "no port (the form is rfc2217://HOST:PORT or socket://HOST:PORT)"},
        {"socket://127.0.0.1:port", "the port \"port\" is not a number"},
        {"ftp://127.0.0.1:21", "unknown scheme \"ftp\""},
        {"rfc2217://[::1:2217", "unclosed bracket in the host"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        ScopedEnv com1 = ScopedEnv::com1(c.url);
        Outcome outcome = pirvctl({"pos"});
        EXPECT_EQ(outcome.exit, 3);
        std::string expected = "pirvctl: Can not open COM1 port. (" + c.url + ": " + c.reason;
        EXPECT_EQ(outcome.err.substr(0, expected.size()), expected) << outcome.err;
        EXPECT_EQ(outcome.out, "");
        EXPECT_LT(outcome.ms, 1000);
    }
}

TEST(PirvctlTimeout, BoundsTheOpenOfAServerThatSaysNothingOrNothingUseful)
{
    struct Case {
        const char* name;
        ScriptedServer::Script script;
        std::string reason;
    };
    const Case cases[] = {
        {"silent", [](ServerSide& s) { s.waitForClose(3000); }, "no RFC 2217 answer within 0.5 s"},
        {"the greeting, then nothing", [](ServerSide& s) {
             s.send(ser2netGreeting);
             s.waitForClose(3000);
         },
         "no RFC 2217 answer within 0.5 s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server(c.script);
        ScopedEnv com1 = ScopedEnv::com1(server.url("rfc2217"));
        Outcome outcome = pirvctl({"--timeout", "0.5", "pos"});
        EXPECT_EQ(outcome.exit, 3);
        EXPECT_EQ(outcome.err, "pirvctl: Can not open COM1 port. (" + server.url("rfc2217") + ": " + c.reason + ")\n");
        EXPECT_LT(outcome.ms, 1000);
    }
}

}  // namespace
}  // namespace nettest
