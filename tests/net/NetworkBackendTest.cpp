// The network backend against scripted servers on 127.0.0.1: the telnet
// framing, the line settings, refusals, hang-ups and bad URLs, through the
// serial port and the Win32-style calls as the program makes them.
#include "DelayProxy.h"
#include "LoopbackTcp.h"
#include "NetTestTools.h"
#include "OwnTime.h"
#include "PseudoTerminal.h"
#include "ScopedEnv.h"
#include "ScriptedServer.h"
#include "controller/StageController.h"
#include "serial/Rs232cPort.h"
#include "comm/net/NetworkBackend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <csignal>
#include <ctime>
#include <functional>
#include <memory>
#include <thread>

#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace nettest {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

bool contains(const Bytes& haystack, const Bytes& needle)
{
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

bool containsText(const std::string& haystack, const std::string& needle)
{
    return haystack.find(needle) != std::string::npos;
}

// When a scripted server first spoke or closed. A raw connection is watched
// for a refusal only briefly after its connect, as a serial server refuses at
// once; a server thread that a loaded machine kept off the processor longer
// than that tests nothing, so such a run is made again.
class FirstWord {
public:
    void mark()
    {
        std::int64_t none = 0;
        at_.compare_exchange_strong(none, Clock::now().time_since_epoch().count());
    }
    void reset() { at_ = 0; }
    // Whether it came too late for the watch of an open begun at started.
    bool tooLate(Clock::time_point started) const
    {
        std::int64_t at = at_;
        return at == 0 || Clock::time_point(Clock::duration(at)) - started >
                              std::chrono::milliseconds(comm::NetworkBackend::refusalWaitMs / 2);
    }

private:
    std::atomic<std::int64_t> at_{0};
};
// Enough tries for a loaded machine to give the server its turn in time once.
constexpr int maxLateRuns = 50;

// The handshake of a well-behaved RFC 2217 server: greeting, the answers to
// the client's queries, the acknowledgement of 9600 8N1.
bool acceptLikeSer2net(ServerSide& server)
{
    server.send(ser2netGreeting);
    if (!server.waitFor(settingsQueried)) return false;
    server.send(settingsAnswers);
    if (!server.waitFor(lastSettingSet)) return false;
    server.send(settingsAnswers);
    return true;
}

// COM1 pointed at a scripted server, and the port the program would open on it.
class NetworkPort : public ::testing::Test {
protected:
    void start(const std::string& scheme, ScriptedServer::Script script)
    {
        server = std::make_unique<ScriptedServer>(std::move(script));
        ASSERT_NE(server->port(), 0);
        com1.reset();
        com1 = std::make_unique<ScopedEnv>("PIRVSAMPLE_COM1", server->url(scheme));
    }
    void openAndConfigure()
    {
        ASSERT_EQ(port.Open("COM1", 16, 16), Rs232cPort::succeeded) << cause();
        ASSERT_EQ(port.Configure(lineSettings), Rs232cPort::succeeded) << cause();
    }
    void TearDown() override { port.Close(); }

    // Bytes the port has queued once at least wanted came, waited for up to a second.
    comm::DWORD queuedAfterWaiting(comm::DWORD wanted)
    {
        comm::COMSTAT stat{};
        for (auto end = Clock::now() + 1s; Clock::now() < end; std::this_thread::sleep_for(5ms)) {
            comm::DWORD errors = 0;
            if (!comm::ClearCommError(port.handle, &errors, &stat)) return 0;
            if (stat.cbInQue >= wanted) break;
        }
        return stat.cbInQue;
    }

    std::unique_ptr<ScriptedServer> server;
    std::unique_ptr<ScopedEnv> com1;
    Rs232cPort port;
};

TEST_F(NetworkPort, SetsTheLineThroughRfc2217AndCarriesTheCommand)
{
    start("rfc2217", [](ServerSide& s) {
        if (acceptLikeSer2net(s)) s.waitFor(ascii("Q:1\r\n"));
    });
    ASSERT_EQ(port.Open("COM1", 16, 16), Rs232cPort::succeeded) << cause();
    comm::DCB dcb{};
    ASSERT_TRUE(comm::GetCommState(port.handle, &dcb));
    EXPECT_EQ(dcb.BaudRate, 9600u);  // as the server reported it on opening
    ASSERT_EQ(port.Configure(lineSettings), Rs232cPort::succeeded) << cause();
    const unsigned char command[] = "Q:1\r\n";
    EXPECT_EQ(port.Write(command, 5), Rs232cPort::succeeded);
    port.Close();
    server->finish();
    Bytes sent = server->received().at(0);
    // The opening, the answers to the greeting, the queries once the server
    // said DO COM-PORT-OPTION, the four settings, then the command: nothing
    // else, and no DTR or RTS control that ser2net may never answer.
    EXPECT_EQ(sent, hex("fffb2c fffb00 fffd00 fffd03 fffb03 fffe01 "
                        "fffa2c01 00000000 fff0 fffa2c02 00 fff0 fffa2c03 00 fff0 fffa2c04 00 fff0") +
                        settingsSetTo9600 + ascii("Q:1\r\n"));
}

TEST_F(NetworkPort, CountsAndReadsOnlyTheDataAmongTelnetCommandsSplitAcrossReads)
{
    // "  1500\xFF,K\r\n" with a NOP, a notification and a doubled 0xFF in it,
    // each cut in two between reads.
    const Bytes pieces[] = {ascii("  15"), hex("ff"), hex("f1") + ascii("00"), hex("ff"),
                            hex("ff fffa2c"), hex("6b00 ff"), hex("f0") + ascii(",K\r\n")};
    start("rfc2217", [&](ServerSide& s) {
        if (!acceptLikeSer2net(s)) return;
        for (const Bytes& piece : pieces) {
            s.send(piece);
            std::this_thread::sleep_for(15ms);
        }
        s.waitForClose();
    });
    openAndConfigure();
    const Bytes reply = ascii("  1500") + hex("ff") + ascii(",K\r\n");
    EXPECT_EQ(queuedAfterWaiting(static_cast<comm::DWORD>(reply.size())), reply.size());
    std::this_thread::sleep_for(50ms);  // nothing more may come
    unsigned char buffer[64] = {};
    int got = port.Read(buffer, sizeof buffer);
    EXPECT_EQ(Bytes(buffer, buffer + got), reply);
}

TEST_F(NetworkPort, DoublesA0xFFItSendsOnlyOverTelnet)
{
    for (const char* scheme : {"rfc2217", "socket"}) {
        SCOPED_TRACE(scheme);
        bool telnet = std::string(scheme) == "rfc2217";
        start(scheme, [&](ServerSide& s) {
            if (telnet && !acceptLikeSer2net(s)) return;
            s.waitFor(ascii("end"));
        });
        openAndConfigure();
        const unsigned char bytes[] = {0xFF, 0x01, 'e', 'n', 'd'};
        EXPECT_EQ(port.Write(bytes, sizeof bytes), Rs232cPort::succeeded);
        port.Close();
        server->finish();
        Bytes sent = server->received().at(0);
        EXPECT_TRUE(contains(sent, telnet ? hex("ffff01") + ascii("end") : hex("ff01") + ascii("end")));
        if (!telnet) {
            EXPECT_EQ(sent, hex("ff01") + ascii("end"));  // raw: the bytes and nothing else
        }
    }
}

struct RefusalCase {
    const char* name;
    const char* scheme;
    Bytes bytes;  // what the server sends before it ends the connection
    bool reset;
    comm::DWORD error;
    const char* reason;
};

TEST_F(NetworkPort, ToldARefusalAtOpenAndShowsItsText)
{
    const Bytes inUse = ascii("Port already in use\r\n");
    const RefusalCase cases[] = {
        {"telnet, in use", "rfc2217", ser2netGreeting + inUse, false, comm::ERROR_SHARING_VIOLATION,
         "the server refused: Port already in use"},
        {"telnet, in use, reset", "rfc2217", ser2netGreeting + inUse, true, comm::ERROR_SHARING_VIOLATION,
         "the server refused: Port already in use"},
        {"raw, in use", "socket", inUse, false, comm::ERROR_SHARING_VIOLATION,
         "the server refused: Port already in use"},
        {"telnet, no device", "rfc2217", ser2netGreeting + ascii("Device open failure: Value or file not found\r\n"),
         false, comm::ERROR_ACCESS_DENIED, "the server refused: Device open failure"},
        {"closed without a word", "rfc2217", Bytes(), false, comm::ERROR_ACCESS_DENIED,
         "the server closed the connection"},
        {"raw, closed without a word", "socket", Bytes(), false, comm::ERROR_ACCESS_DENIED,
         "the server closed the connection"},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        FirstWord firstWord;
        int opened = Rs232cPort::failed;
        auto started = Clock::now();
        for (int run = 0; run < maxLateRuns; ++run) {
            firstWord.reset();
            start(c.scheme, [&](ServerSide& s) {
                if (!c.bytes.empty()) {
                    s.send(c.bytes);
                    firstWord.mark();
                }
                if (c.reset) {
                    s.waitFor(settingsQueried);  // unread bytes make the close a reset
                    s.reset();
                } else {
                    s.close();
                }
                firstWord.mark();
            });
            started = Clock::now();
            opened = port.Open("COM1", 16, 16);
            if (opened == Rs232cPort::failed || !firstWord.tooLate(started)) break;
            port.Close();
            server->finish();
        }
        EXPECT_EQ(opened, Rs232cPort::failed);
        EXPECT_EQ(comm::GetLastError(), c.error);
        EXPECT_LT(msSince(started), 1000);
        std::string description = cause();
        EXPECT_TRUE(containsText(description, server->url(c.scheme) + ": " + c.reason)) << description;
        port.Close();
        server->finish();
    }
}

TEST_F(NetworkPort, AHangUpFailsEveryCallAtOnceAndDropsWhatCameBeforeIt)
{
    for (bool reset : {false, true}) {
        SCOPED_TRACE(reset ? "reset" : "closed");
        start("rfc2217", [&](ServerSide& s) {
            if (!acceptLikeSer2net(s) || !s.waitFor(ascii("Q:1\r\n"))) return;
            s.send(ascii("  1500,K\r\n"));
            if (reset) s.reset();
            else s.close();
        });
        openAndConfigure();
        const unsigned char command[] = "Q:1\r\n";
        ASSERT_EQ(port.Write(command, 5), Rs232cPort::succeeded);
        std::this_thread::sleep_for(100ms);  // as a query waits for its reply

        OwnTime started;
        comm::DWORD errors = 0;
        comm::COMSTAT stat{};
        EXPECT_FALSE(comm::ClearCommError(port.handle, &errors, &stat));
        EXPECT_EQ(comm::GetLastError(), comm::ERROR_DEVICE_NOT_CONNECTED);
        unsigned char buffer[16];
        comm::DWORD got = 99;
        comm::OVERLAPPED overlapped{};
        EXPECT_FALSE(comm::ReadFile(port.handle, buffer, sizeof buffer, &got, &overlapped));
        EXPECT_EQ(comm::GetLastError(), comm::ERROR_DEVICE_NOT_CONNECTED);
        EXPECT_EQ(got, 0u);
        // Writes again and again to a closed connection: a broken pipe is a
        // result here, never a SIGPIPE that ends the test.
        for (int i = 0; i < 3; ++i) {
            comm::DWORD written = 0;
            EXPECT_FALSE(comm::WriteFile(port.handle, command, 5, &written, &overlapped));
            EXPECT_EQ(comm::GetLastError(), comm::ERROR_DEVICE_NOT_CONNECTED);
        }
        comm::DCB dcb{};
        EXPECT_FALSE(comm::SetCommState(port.handle, &dcb));
        EXPECT_EQ(comm::GetLastError(), comm::ERROR_DEVICE_NOT_CONNECTED);
        EXPECT_LT(started.ms(), 100);
        EXPECT_EQ(port.Read(buffer, sizeof buffer), 0);
        port.Close();
        EXPECT_EQ(port.handle, nullptr);
        server->finish();
    }
}

TEST_F(NetworkPort, AServerThatCannotSetTheLineFailsConfigure)
{
    struct Case {
        const char* name;
        Bytes answers;  // to the four settings
        comm::DWORD error;
        const char* reason;
    };
    const Case cases[] = {
        {"another baud rate kept",
         hex("fffa2c65 00004b00 fff0 fffa2c66 08 fff0 fffa2c67 01 fff0 fffa2c68 01 fff0"),
         comm::ERROR_INVALID_PARAMETER, "kept another baud rate"},
        {"no answer at all", Bytes(), comm::ERROR_SEM_TIMEOUT, "did not confirm the line settings within 2 s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start("rfc2217", [&](ServerSide& s) {
            s.send(ser2netGreeting);
            if (!s.waitFor(settingsQueried)) return;
            s.send(settingsAnswers);
            if (!s.waitFor(lastSettingSet)) return;
            s.send(c.answers);
            s.waitForClose(3000);
        });
        ASSERT_EQ(port.Open("COM1", 16, 16), Rs232cPort::succeeded);
        auto started = Clock::now();
        EXPECT_EQ(port.Configure(lineSettings), Rs232cPort::failed);
        EXPECT_EQ(comm::GetLastError(), c.error);
        EXPECT_LT(msSince(started), comm::NetworkBackend::answerTimeoutMs + 1000);
        EXPECT_TRUE(containsText(cause(), c.reason)) << cause();
        port.Close();
        server->finish();
    }
}

// pirvctl's signal handler sets the flag its opens watch: the open gives up at
// once, whichever wait it is in, also when the flag is set on another thread
// (a Windows console's Ctrl+C), whose signal breaks none of this thread's waits.
volatile std::sig_atomic_t abandonFlag = 0;

TEST_F(NetworkPort, AnOpenGivesUpOnceItsCallersFlagIsSet)
{
    enum class At { answers, lineSettings, never };
    struct Case {
        const char* name;
        At at;
    };
    const Case cases[] = {
        {"waiting for the answers to the open", At::answers},
        {"waiting for the line settings' confirmation", At::lineSettings},
        {"a flag never set", At::never},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        abandonFlag = 0;
        start("rfc2217", [&](ServerSide& s) {
            s.send(ser2netGreeting);
            if (!s.waitFor(settingsQueried)) return;
            if (c.at == At::answers) {
                abandonFlag = SIGINT;
                s.waitForClose(3000);
                return;
            }
            s.send(settingsAnswers);
            if (!s.waitFor(lastSettingSet)) return;
            if (c.at == At::lineSettings) {
                abandonFlag = SIGINT;
                s.waitForClose(3000);
                return;
            }
            s.send(settingsAnswers);
            s.waitForClose(3000);
        });
        comm::AbandonOpensWhen(&abandonFlag);
        auto started = Clock::now();
        int opened = port.Open("COM1", 16, 16);
        int configured = opened == Rs232cPort::succeeded ? port.Configure(lineSettings) : Rs232cPort::failed;
        comm::DWORD error = comm::GetLastError();
        comm::AbandonOpensWhen(nullptr);
        if (c.at == At::never) {
            EXPECT_EQ(configured, Rs232cPort::succeeded) << cause();
        } else {
            EXPECT_EQ(opened == Rs232cPort::succeeded, c.at == At::lineSettings);
            EXPECT_EQ(configured, Rs232cPort::failed);
            EXPECT_EQ(error, comm::errorOperationAborted);
            EXPECT_TRUE(containsText(cause(), "interrupted")) << cause();
            // Not at the answers' bound (2 s).
            EXPECT_LT(msSince(started), comm::NetworkBackend::answerTimeoutMs / 2);
        }
        port.Close();
        server->finish();
    }
}

TEST_F(NetworkPort, AServerWithoutRfc2217IsRefusedWithinTheBound)
{
    struct Case {
        const char* name;
        Bytes greeting;
        comm::DWORD error;
        const char* reason;
    };
    const Case cases[] = {
        {"declines the option", hex("fffe2c"), comm::ERROR_INVALID_NAME, "does not speak RFC 2217 (try socket://)"},
        {"never answers", ser2netGreeting, comm::ERROR_SEM_TIMEOUT, "no RFC 2217 answer within 2 s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start("rfc2217", [&](ServerSide& s) {
            s.send(c.greeting);
            s.waitForClose(3000);
        });
        auto started = Clock::now();
        EXPECT_EQ(port.Open("COM1", 16, 16), Rs232cPort::failed);
        EXPECT_EQ(comm::GetLastError(), c.error);
        EXPECT_LT(msSince(started), comm::NetworkBackend::answerTimeoutMs + 1000);
        EXPECT_TRUE(containsText(cause(), c.reason)) << cause();
        port.Close();
        server->finish();
    }
}

TEST(NetworkOpen, NothingListeningAndBadUrlsFailAtOnceWithTheirReason)
{
    std::string nobody = "rfc2217://127.0.0.1:" + std::to_string(freeLoopbackPort());
    struct Case {
        std::string url;
        comm::DWORD error;
        std::string description;
    };
    const Case cases[] = {
        {nobody, comm::ERROR_FILE_NOT_FOUND, nobody + ": Connection refused"},
        {"socket://127.0.0.1", comm::ERROR_INVALID_NAME, "socket://127.0.0.1: no port"},
        {"rfc2217://127.0.0.1:two", comm::ERROR_INVALID_NAME,
         "rfc2217://127.0.0.1:two: the port \"two\" is not a number"},
        {"tcp://127.0.0.1:2217", comm::ERROR_INVALID_NAME, "tcp://127.0.0.1:2217: unknown scheme \"tcp\""},
        {"rfc2217://[::1:2217", comm::ERROR_INVALID_NAME, "rfc2217://[::1:2217: unclosed bracket"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        ScopedEnv com1 = ScopedEnv::com1(c.url);
        Rs232cPort port;
        auto started = Clock::now();
        EXPECT_EQ(port.Open("COM1", 16, 16), Rs232cPort::failed);
        EXPECT_EQ(comm::GetLastError(), c.error);
        EXPECT_LT(msSince(started), 1000);
        std::string description = cause();
        EXPECT_EQ(description.substr(0, c.description.size()), c.description) << description;
        port.Close();
    }
}

TEST(NetworkOpen, ALocalDeviceStillHasItsOwnReason)
{
    // The network backend only stands in front: a path is the termios backend's.
    ScopedEnv com1 = ScopedEnv::com1("/nonexistent/pirvsample-net-test");
    Rs232cPort port;
    EXPECT_EQ(port.Open("COM1", 16, 16), Rs232cPort::failed);
    EXPECT_EQ(comm::GetLastError(), comm::ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(cause(), "/nonexistent/pirvsample-net-test: no such device");
    port.Close();
}

// What a stretch of work cost the calling thread: wall time, CPU time, and the
// heap it left grown.
class Meter {
public:
    Meter() : wall_(Clock::now()), cpu_(threadCpuMs()), heap_(mallinfo2().uordblks) {}
    double wallMs() const { return msSince(wall_); }
    double cpuMs() const { return threadCpuMs() - cpu_; }
    double heapKiB() const { return (static_cast<double>(mallinfo2().uordblks) - static_cast<double>(heap_)) / 1024; }
    std::string text() const
    {
        char line[128];
        std::snprintf(line, sizeof line, "%.0f ms, CPU %.1f ms, heap %+.0f KiB", wallMs(), cpuMs(), heapKiB());
        return line;
    }

private:
    static double threadCpuMs()
    {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
    }
    Clock::time_point wall_;
    double cpu_;
    std::size_t heap_;
};

Bytes repeated(const Bytes& unit, std::size_t times)
{
    Bytes bytes;
    for (std::size_t i = 0; i < times; ++i) bytes.insert(bytes.end(), unit.begin(), unit.end());
    return bytes;
}

// Sends chunk again and again until the client goes.
void flood(ServerSide& s, const Bytes& chunk)
{
    while (s.send(chunk)) {
    }
}

struct HostileCase {
    const char* name;
    const char* scheme;
    std::function<void(ServerSide&)> script;
    bool opens;          // the open ends well: what came is thrown away
    const char* reason;  // else the words of the failure
};

TEST_F(NetworkPort, AHostileServerAtOpenIsBoundedInTimeCpuAndMemory)
{
    const HostileCase cases[] = {
        {"telnet NOPs without end", "rfc2217", [](ServerSide& s) { flood(s, repeated(hex("fff1"), 2048)); }, false,
         "KiB without an RFC 2217 answer"},
        {"a subnegotiation without end", "rfc2217",
         [](ServerSide& s) {
             s.send(ser2netGreeting + hex("fffa2c65"));
             flood(s, repeated(ascii("A"), 4096));
         },
         false, "KiB without an RFC 2217 answer"},
        {"requests for refused options, reading nothing", "rfc2217",
         [](ServerSide& s) { flood(s, repeated(hex("fffd05 fffb06"), 1024)); }, false, "the server"},
        {"bytes without end over raw TCP", "socket", [](ServerSide& s) { flood(s, repeated(ascii("0"), 4096)); },
         true, ""},
        {"the greeting, then bytes without end", "rfc2217",
         [](ServerSide& s) {
             s.send(ser2netGreeting);
             flood(s, repeated(ascii("0"), 4096));
         },
         false, "KiB without an RFC 2217 answer"},
    };
    for (const HostileCase& c : cases) {
        SCOPED_TRACE(c.name);
        start(c.scheme, c.script);
        Meter meter;
        int opened = port.Open("COM1", 16, 16);
        std::string description = opened ? "" : cause();
        port.Close();
        std::printf("%-48s %s\n", c.name, meter.text().c_str());
        EXPECT_EQ(opened, c.opens ? Rs232cPort::succeeded : Rs232cPort::failed) << description;
        EXPECT_TRUE(containsText(description, c.reason)) << description;
        EXPECT_LT(meter.wallMs(), comm::NetworkBackend::answerTimeoutMs + 500);
        // No busy loop: most of the time goes waiting, not reading.
        EXPECT_LT(meter.cpuMs(), 0.5 * meter.wallMs() + 20);
        EXPECT_LT(meter.heapKiB(), 1024);
        server->finish();
    }
}

TEST_F(NetworkPort, AHostileServerAfterOpenHoldsNoCallAndAPeerThatReadsNothingIsAHangUp)
{
    struct Case {
        const char* name;
        Bytes first;   // sent once the port is set up
        Bytes unit;    // then without end
        bool hangsUp;  // the line ends lost: the peer reads none of the answers
    };
    const Case cases[] = {
        {"telnet NOPs without end", Bytes(), hex("fff1"), false},
        {"a subnegotiation without end", hex("fffa2c6b"), ascii("A"), false},
        {"requests for refused options, reading nothing", Bytes(), hex("fffd05 fffb06"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start("rfc2217", [&](ServerSide& s) {
            if (!acceptLikeSer2net(s)) return;
            s.send(c.first);
            flood(s, repeated(c.unit, 4096 / c.unit.size()));
        });
        openAndConfigure();
        Meter meter;
        double longestCallMs = 0;
        unsigned char buffer[32];
        while (!port.lineLost && meter.wallMs() < 2000) {
            OwnTime called;
            port.Read(buffer, sizeof buffer);
            longestCallMs = std::max(longestCallMs, called.ms());
            std::this_thread::sleep_for(10ms);  // as the drain polls
        }
        std::printf("%-48s %s, longest call %.1f ms%s\n", c.name, meter.text().c_str(), longestCallMs,
                    port.lineLost ? ", hung up" : "");
        EXPECT_EQ(port.lineLost, c.hangsUp);
        EXPECT_LT(longestCallMs, 50);
        EXPECT_LT(meter.cpuMs(), 0.5 * meter.wallMs() + 20);
        EXPECT_LT(meter.heapKiB(), 1024);
        port.Close();
        server->finish();
    }
}

TEST_F(NetworkPort, AServerThatStopsReadingWhileTheLineIsSetGivesTheUrlAndWhy)
{
    // It takes the open, then reads nothing more and asks for options without
    // end: the refusals the client owes it pile up while the line is being set.
    start("rfc2217", [](ServerSide& s) {
        s.send(ser2netGreeting);
        if (!s.waitFor(settingsQueried)) return;
        s.send(settingsAnswers);
        flood(s, repeated(hex("fffd05 fffb06"), 1024));
    });
    StageController controller;
    EXPECT_EQ(controller.Open(), StageController::settingsRefused);
    EXPECT_EQ(controller.OpenFailureCause(StageController::settingsRefused),
              server->url("rfc2217") + ": the server reads nothing of what is sent to it");
    controller.Close();
    server->finish();
}

TEST_F(NetworkPort, ARawOpenWatchesForARefusalAsLongAsTheLinkLastMeasuredTakes)
{
    // The first connection is served and answers a query through a link slower
    // than an unmeasured one is taken for; the next is refused, its text a
    // round trip after the connect.
    start("socket", [](ServerSide& s) {
        if (s.index() == 0) {
            if (s.waitFor(ascii("Q:1\r\n"), 5000)) s.send(ascii("      1500,      -250\r\n"));
            s.waitForClose(5000);
        } else {
            s.send(ascii("Port already in use\r\n"));
            s.close();
        }
    });
    DelayProxy slow(server->port(), 400);
    ASSERT_TRUE(slow.started());
    com1.reset();
    com1 = std::make_unique<ScopedEnv>("PIRVSAMPLE_COM1", slow.url("socket"));
    openAndConfigure();
    const unsigned char command[] = "Q:1\r\n";
    ASSERT_EQ(port.Write(command, 5), Rs232cPort::succeeded);
    comm::Sleep(100);  // the reply wait, as a query's: its answer times the link
    unsigned char buffer[32];
    int got = 0;
    for (auto end = Clock::now() + 5s; got == 0 && Clock::now() < end; std::this_thread::sleep_for(10ms))
        got = port.Read(buffer, sizeof buffer);
    ASSERT_GT(got, 0);
    port.Close();
    EXPECT_EQ(port.Open("COM1", 16, 16), Rs232cPort::failed);
    EXPECT_EQ(cause(), slow.url("socket") + ": the server refused: Port already in use");
    port.Close();
    server->finish();
}

// Data that nobody reads is left in the socket beyond 64 KiB, where TCP holds
// the server back, rather than piling up in the port.
TEST_F(NetworkPort, DataNobodyReadsIsHeldBackBeyond64KiB)
{
    start("socket", [](ServerSide& s) {
        if (s.waitFor(ascii("Q:1\r\n"))) flood(s, ascii(std::string(4096, '7')));
    });
    openAndConfigure();
    const unsigned char query[] = "Q:1\r\n";
    ASSERT_EQ(port.Write(query, 5), Rs232cPort::succeeded);
    comm::DWORD most = 0;
    for (int call = 0; call < 200 && !port.lineLost; ++call) {
        comm::DWORD errors = 0;
        comm::COMSTAT stat{};
        ASSERT_TRUE(comm::ClearCommError(port.handle, &errors, &stat));
        most = std::max(most, stat.cbInQue);
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_FALSE(port.lineLost);
    EXPECT_GE(most, 64u * 1024u) << "the server sent enough to reach the bound";
    EXPECT_LT(most, 64u * 1024u + 4096u);
}

TEST_F(NetworkPort, ASilentServerGivesUpWithinTheOpensLimit)
{
    // pirvctl --timeout 0.5 bounds the open by the same half second.
    start("rfc2217", [](ServerSide& s) { s.waitForClose(3000); });
    comm::LimitOpens(500);
    Meter meter;
    EXPECT_EQ(port.Open("COM1", 16, 16), Rs232cPort::failed);
    EXPECT_TRUE(containsText(cause(), "no RFC 2217 answer within 0.5 s")) << cause();
    EXPECT_LT(meter.wallMs(), 700);
    comm::LimitOpens(60000);
    port.Close();
    server->finish();
}

// Each port opens by its own name and keeps its own failure: a local device
// opened on one thread while another waits out a silent server neither waits
// for it nor reads its failure.
TEST_F(NetworkPort, AnOpenOnAnotherThreadNeitherWaitsForASilentServerNorTakesItsFailure)
{
    std::atomic<bool> connected{false};
    start("rfc2217", [&](ServerSide& s) {
        connected = true;
        s.waitForClose(5000);
    });
    std::atomic<bool> networkOpenEnded{false};
    Rs232cPort remote;
    std::thread opener([&] {
        EXPECT_EQ(remote.Open(server->url("rfc2217").c_str(), 16, 16), Rs232cPort::failed);
        networkOpenEnded = true;
    });
    for (auto end = Clock::now() + 5s; !connected && Clock::now() < end;) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(connected);

    PseudoTerminal pty = openPseudoTerminal();
    ASSERT_GE(pty.master, 0);
    Rs232cPort local;
    EXPECT_EQ(local.Open(pty.slavePath.c_str(), 16, 16), Rs232cPort::succeeded);
    EXPECT_EQ(local.openFailure.path, "");
    local.Close();
    Rs232cPort missing;
    EXPECT_EQ(missing.Open("/nonexistent/pirvsample-other-port", 16, 16), Rs232cPort::failed);
    EXPECT_FALSE(networkOpenEnded) << "the local opens waited for the silent server";
    EXPECT_EQ(missing.openFailure.path, "/nonexistent/pirvsample-other-port");
    missing.Close();
    ::close(pty.master);

    opener.join();
    EXPECT_EQ(remote.openFailure.path, server->url("rfc2217"));
    EXPECT_TRUE(containsText(remote.openFailure.reason, "no RFC 2217 answer")) << remote.openFailure.reason;
    remote.Close();
    server->finish();
}

TEST_F(NetworkPort, ARefusalWhoseCloseComesInALaterReadIsARefusalNotAReply)
{
    const Bytes lockedText = ascii("Device open failure: Object was already in use\r\n");
    for (const char* scheme : {"rfc2217", "socket"}) {
        SCOPED_TRACE(scheme);
        bool telnet = std::string(scheme) == "rfc2217";
        FirstWord firstWord;
        int opened = Rs232cPort::failed;
        for (int run = 0; run < maxLateRuns; ++run) {
            firstWord.reset();
            start(scheme, [&](ServerSide& s) {
                // As ser2net 4.3 does when the device's UUCP lock is held, with
                // the close held back past the first look at the connection.
                if (telnet) {
                    s.send(ser2netGreeting);
                    std::this_thread::sleep_for(5ms);
                }
                s.send(lockedText);
                firstWord.mark();
                std::this_thread::sleep_for(150ms);
                s.close();
            });
            auto started = Clock::now();
            opened = port.Open("COM1", 16, 16);
            // Over telnet the open waits for the answers: any time is in time.
            if (opened == Rs232cPort::failed || telnet || !firstWord.tooLate(started)) break;
            port.Close();
            server->finish();
        }
        EXPECT_EQ(opened, Rs232cPort::failed);
        EXPECT_EQ(comm::GetLastError(), comm::ERROR_SHARING_VIOLATION);
        EXPECT_EQ(cause(), server->url(scheme) + ": the server refused: Device open failure: Object was already in use");
        port.Close();
        server->finish();
    }
}

TEST_F(NetworkPort, BytesThatCameBeforeTheOpenEndedOrBeforeASendAnswerNothing)
{
    start("socket", [](ServerSide& s) {
        s.send(ascii("left over\r\n"));
        if (!s.waitFor(ascii("Q:1\r\n"))) return;
        s.send(ascii("     1500,     -250\r\n"));
        s.send(ascii("late\r\n"));
        s.waitFor(ascii("I:\r\n"));
    });
    openAndConfigure();
    const unsigned char query[] = "Q:1\r\n";
    ASSERT_EQ(port.Write(query, 5), Rs232cPort::succeeded);
    comm::Sleep(100);  // the reply wait, on the port's backend
    unsigned char buffer[64] = {};
    int got = port.Read(buffer, sizeof buffer);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), got), "     1500,     -250\r\nlate\r\n");
    const unsigned char sensors[] = "I:\r\n";
    ASSERT_EQ(port.Write(sensors, 4), Rs232cPort::succeeded);
    EXPECT_EQ(port.Read(buffer, sizeof buffer), 0);  // "late" came before this send
}

TEST(NetworkOpen, NoThreadForTheNameLookupIsAFailedOpenWithItsReason)
{
    // In a child with no process left to it (as a user other than root, whom
    // the limit does not bind), a host name's lookup gets no thread.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::getuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
        rlimit none{0, 0};
        if (::setrlimit(RLIMIT_NPROC, &none) != 0) ::_exit(3);
        ScopedEnv com1 = ScopedEnv::com1("rfc2217://stage-pc.invalid:2217");
        Rs232cPort port;
        int opened = port.Open("COM1", 16, 16);
        std::string description = cause();
        std::fprintf(stderr, "%s\n", description.c_str());
        ::_exit(opened == Rs232cPort::failed && containsText(description, "stage-pc.invalid: no thread for it") ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "cannot take the processes away here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace nettest
