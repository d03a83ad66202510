// The real stage-sim over its pseudo-terminal, driven by a raw client, and the
// controller client on top of it.
#include "PirvVersion.h"
#include "RawTerminal.h"
#include "ScopedEnv.h"
#include "SimProcess.h"

#include "controller/StageController.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves it to the program to declare this. It goes to posix_spawn so that the child runs
// with the test's own environment.
extern char** environ;

namespace {

// The exit code also stays -1 when the program could not be spawned or was ended by a signal.
struct RunResult {
    int exitCode = -1;  // -1: did not exit by itself in time
    std::string output;
    std::string errors;
};

// Removes the file once it is read, so that a later run in the same directory can't pick up old
// text. A file that can't be opened gives an empty string.
std::string takeFile(const std::string& path)
{
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    ::unlink(path.c_str());
    return text.str();
}

// Runs stage-sim to its end with its standard output and error in files, for
// at most waitMs.
RunResult runProgram(std::vector<std::string> args, const std::string& directory, int waitMs = 5000)
{
    RunResult result;
    std::string outputPath = directory + "/stdout";
    std::string errorPath = directory + "/stderr";
    args.insert(args.begin(), SimProcess::programPath());
    // These point into the strings of args, which must not change from here until the spawn.
    // posix_spawn finds the end of the list by the null pointer added last.
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The files are opened in the child, as its descriptors 1 and 2, so the test itself holds
    // nothing open that it would have to close.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    pid_t pid = -1;
    int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // Without a child there is no pid to wait for and nothing to read, so the result keeps its
    // defaults.
    if (spawned != 0) return result;
    int status = 0;
    // Looks every 10 ms, so 5000 ms makes at most 500 tries. The loop ends early once waitpid
    // returns the pid and has filled in the status.
    for (int i = 0; i < waitMs / 10 && ::waitpid(pid, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Returns 0 only if the child is still running after the whole wait. If the loop has already
    // reaped it, this call fails with -1 and leaves the status from the loop untouched, so the
    // branch below still decodes the right one.
    if (::waitpid(pid, &status, WNOHANG) == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    } else if (WIFEXITED(status)) {
        result.exitCode = WEXITSTATUS(status);
    }
    // Read only when the child has ended, so the text is complete. For a child that was killed it
    // is what had been written out by then.
    result.output = takeFile(outputPath);
    result.errors = takeFile(errorPath);
    return result;
}

std::string readLink(const std::string& path)
{
    char target[256];
    ssize_t length = ::readlink(path.c_str(), target, sizeof target - 1);
    // readlink adds no terminating null, so the string is built from the length it returns. A path
    // that is missing or no link gives an empty string.
    return length < 0 ? std::string() : std::string(target, static_cast<std::size_t>(length));
}

bool exists(const std::string& path)
{
    struct stat info{};
    // lstat looks at the link itself. stat would follow it and report a link as missing when only
    // its target has gone.
    return ::lstat(path.c_str(), &info) == 0;
}

// Status queries until the axis settles, at most a few seconds.
std::string waitSettled(RawTerminal& client, const std::string& query)
{
    std::string reply;
    // Sleeps 10 ms between tries, up to 200 times, which is 2 s plus the time of the queries. If
    // the axis never settles, the last reply is returned and fails the caller's comparison.
    for (int i = 0; i < 200; ++i) {
        reply = client.query(query, 12);
        // The letter is at index 9, after eight characters of position and a comma, and the length
        // check keeps that index in range. Any letter but D ends the wait, so a stop at a limit
        // counts as settled too.
        if (reply.size() == 12 && reply[9] != 'D') break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return reply;
}

// Runs one simulator with one raw client for each test. Members are destroyed in reverse order, so
// the client goes before the simulator it is connected to.
class SimProgram : public ::testing::Test {
protected:
    void start(std::vector<std::string> args = {})
    {
        sim = std::make_unique<SimProcess>(std::move(args));
        ASSERT_TRUE(sim->started());
        ASSERT_TRUE(client.open(sim->link()));
    }

    // A pointer because the arguments are known only in the test body, after the fixture has been
    // constructed.
    std::unique_ptr<SimProcess> sim;
    RawTerminal client;
};

// --- Replies on the line ---

TEST_F(SimProgram, AnswersEachQueryWithExactlyItsReply)
{
    start({"--pos-a", "1500", "--pos-b", "-250"});
    struct Case {
        const char* command;
        const char* reply;
    } cases[] = {
        {"Q:1", "     1500,     -250\r\n"},
        {"Q:A0", "    1500,K\r\n"},
        {"Q:B0", "    -250,K\r\n"},
        {"I:", "0000,0000\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        // Asks for just as many bytes as the reply should have. The read until quiet that follows
        // then catches anything sent beyond it.
        EXPECT_EQ(client.query(c.command, std::strlen(c.reply)), c.reply);
        EXPECT_EQ(client.readUntilQuiet(30), "");
    }
    EXPECT_EQ(sim->commands(), (std::vector<std::string>{"Q:1", "Q:A0", "Q:B0", "I:"}));
    // The log writes CR and LF as the visible characters \r and \n, hence the doubled backslashes
    // here.
    EXPECT_TRUE(sim->waitForLog(">      1500,     -250\\r\\n", 1000));
}

TEST_F(SimProgram, MovesAnAxisUntilItSettles)
{
    // At 5000 units a second the move to 1500 takes 300 ms. The 30 ms of listening below therefore
    // leave the axis well under way, and the first query must still show D.
    start({"--speed", "5000"});
    ASSERT_TRUE(client.sendLine("AGO:A1500"));
    EXPECT_EQ(client.readUntilQuiet(30), "");  // no reply to a move
    std::string moving = client.query("Q:A0", 12);
    ASSERT_EQ(moving.size(), 12u);
    EXPECT_EQ(moving[9], 'D');
    EXPECT_EQ(waitSettled(client, "Q:A0"), "    1500,K\r\n");
    // A relative move: B starts at 0, so it ends at -250.
    ASSERT_TRUE(client.sendLine("MGO:B-250"));
    EXPECT_EQ(waitSettled(client, "Q:B0"), "    -250,K\r\n");
    ASSERT_TRUE(client.sendLine("H:A"));
    EXPECT_EQ(waitSettled(client, "Q:A0"), "       0,K\r\n");
    // Each group of four digits belongs to one axis. A is back at 0 and shows 0011, while B at
    // -250 shows 0000.
    EXPECT_EQ(client.query("I:", 11), "0011,0000\r\n");
}

TEST_F(SimProgram, AnswersCommandsThatArriveBackToBack)
{
    start();
    // Bare LF and an empty line among them, all in one write.
    ASSERT_TRUE(client.write("Q:A0\r\nQ:B0\n\r\nI:\r\nAGO:B7\r\nQ:1\r\n"));
    // 56 bytes are two status replies of 12, a sensors reply of 11 and a positions reply of 21.
    // The move to 7 adds none, and the Q:1 right behind it still reads B as 0.
    EXPECT_EQ(client.read(56, 1000), "       0,K\r\n       0,K\r\n0011,0011\r\n        0,        0\r\n");
    EXPECT_TRUE(sim->waitForCommand("Q:1", 1000));
    EXPECT_EQ(sim->commands(), (std::vector<std::string>{"Q:A0", "Q:B0", "I:", "AGO:B7", "Q:1"}));
}

TEST_F(SimProgram, IgnoresLinesThatAreNoCommand)
{
    start();
    ASSERT_TRUE(client.sendLine("bogus"));
    ASSERT_TRUE(client.sendLine("AGO:A1.5"));
    ASSERT_TRUE(client.sendLine(std::string(300, 'Q')));
    // Lines are handled in order, so this reply shows that the three before it have been dealt
    // with. Had one of them been answered, its bytes would have come first and spoilt the
    // comparison.
    EXPECT_EQ(client.query("Q:A0", 12, 1000), "       0,K\r\n");
    EXPECT_EQ(client.readUntilQuiet(30), "");
    EXPECT_TRUE(sim->waitForLog("? bogus", 1000));
    EXPECT_TRUE(sim->waitForLog("? AGO:A1.5", 1000));
    EXPECT_TRUE(sim->waitForLog("! line longer than", 1000));
    // Only accepted commands are listed. Refused lines are logged with "?" and the overlong one
    // with "!".
    EXPECT_EQ(sim->commands(), std::vector<std::string>{"Q:A0"});
}

TEST_F(SimProgram, LogsTheLineSettingsInForceAtEachClientsFirstCommandAndOnAChange)
{
    start();
    termios tio{};
    ASSERT_EQ(::tcgetattr(client.fd(), &tio), 0);
    ::cfsetospeed(&tio, B19200);
    ::cfsetispeed(&tio, B19200);
    // A Linux pseudo-terminal keeps speed and stop bits, but always 8 bits, no parity.
    tio.c_cflag |= CSTOPB;
    // Has to come before the first command, because that is when the simulator logs the settings.
    ASSERT_EQ(::tcsetattr(client.fd(), TCSANOW, &tio), 0);
    EXPECT_EQ(client.query("Q:A0", 12).size(), 12u);
    EXPECT_EQ(client.query("Q:B0", 12).size(), 12u);  // unchanged: not logged again
    ::cfsetospeed(&tio, B9600);
    ::cfsetispeed(&tio, B9600);
    tio.c_cflag &= ~CSTOPB;
    ASSERT_EQ(::tcsetattr(client.fd(), TCSANOW, &tio), 0);
    EXPECT_EQ(client.query("I:", 11).size(), 11u);
    ASSERT_TRUE(sim->waitForCommand("I:", 1000));
    // One entry for the settings at the first command and one for the change before I:. The
    // unchanged Q:B0 adds none.
    EXPECT_EQ(sim->countLog("! line "), 2u);
    std::string log = sim->log();
    // A text that is missing from the log gives npos, the largest value, and so fails wherever it
    // stands on the left. The last comparison covers the 9600 line, which stands on the right in
    // the one before it.
    EXPECT_LT(log.find("! line 19200 8N2"), log.find(" Q:A0")) << log;
    EXPECT_LT(log.find(" Q:B0"), log.find("! line 9600 8N1"));
    EXPECT_LT(log.find("! line 9600 8N1"), log.find(" I:"));
}

// --- One client after another ---

TEST_F(SimProgram, ServesTheNextClientAfterOneCloses)
{
    // The first Q:1 is answered normally and the second 300 ms late, so that a reply is still
    // pending when the client goes.
    start({"--fault-script", "Q:1=ok,late", "--late-ms", "300"});
    // Exclusive use, as the port takes it, but never given back.
    ASSERT_EQ(::ioctl(client.fd(), TIOCEXCL), 0);
    // Uses up the "ok" of the script, so the next Q:1 is the late one.
    EXPECT_EQ(client.query("Q:1", 21).size(), 21u);
    // Leaves with a late reply still due, a reply it never read and half a line sent.
    ASSERT_TRUE(client.sendLine("Q:1"));
    // Waits for the second Q:1 in the log. Closing before the simulator has taken it would leave
    // no late reply to test.
    ASSERT_TRUE(sim->waitForCommand("Q:1", 1000, 2));
    ASSERT_TRUE(client.sendLine("I:"));
    ASSERT_TRUE(sim->waitForLog("> 0011,0011", 1000));
    ASSERT_TRUE(client.write("Q:"));
    client.close();
    // The simulator has now seen the client leave. Opening the link sooner could let the two
    // clients run into each other.
    ASSERT_TRUE(sim->waitForLog("! idle", 1000));

    RawTerminal next(sim->link());
    ASSERT_TRUE(next.isOpen());
    // Starts at -1 so that a 0 can only have come from the ioctl. A flag still set would make
    // later opens by an ordinary user fail with EBUSY.
    int exclusive = -1;
    ASSERT_EQ(::ioctl(next.fd(), TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0);
    // None of it reaches the new client.
    EXPECT_EQ(next.readUntilQuiet(500, 1000), "");
    // Would complete the old client's "Q:" to "Q:1" if that half line had been kept. Alone it is
    // no command, so the count of Q:1 below stays at 2.
    ASSERT_TRUE(next.write("1\r\n"));
    EXPECT_EQ(next.query("I:", 11), "0011,0011\r\n");
    EXPECT_EQ(next.readUntilQuiet(30), "");
    EXPECT_EQ(sim->countCommand("Q:1"), 2u);
}

// --- Deterministic faults ---

// The scripted faults in turn; quietMs ends each reply.
void expectScriptedFaults(SimProcess& sim, RawTerminal& client, int quietMs)
{
    // 21 bytes: two fields of nine characters, a comma between them, CR and LF.
    const std::string good = "        0,        0\r\n";
    // "short" keeps the first ten bytes, up to and including the comma. "nul" replaces the byte at
    // index 10, a space of the second field, and keeps the length of 21. "long" adds four bytes
    // after a complete reply. The scripts hold only the first five faults, so the last step, "ok",
    // shows that a script that has run out leaves replies alone.
    struct Step {
        const char* fault;
        std::string expected;  // "?" for garbage, checked by length
    } steps[] = {
        {"short", good.substr(0, 10)},
        {"missing", ""},
        {"nul", good.substr(0, 10) + '\0' + good.substr(11)},
        {"long", good + "**\r\n"},
        {"garbage", "?"},
        {"ok", good},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.fault);
        ASSERT_TRUE(client.sendLine("Q:1"));
        // The replies differ in length and one is empty, so only silence can mark the end. quietMs
        // must be longer than the gap between two bytes on the line in use.
        std::string got = client.readUntilQuiet(quietMs, 5000);
        if (step.expected == "?") EXPECT_EQ(got.size(), 32u);
        else EXPECT_EQ(got, step.expected);
    }
    for (const char* fault : {"short", "missing", "nul", "long", "garbage"})
        EXPECT_EQ(sim.countLog(std::string("! fault ") + fault + " Q:1"), 1u) << fault;

    // A move has no reply of its own, so the "OK" can only come from the stray fault.
    ASSERT_TRUE(client.sendLine("AGO:A5"));
    EXPECT_EQ(client.read(4, 1000), "OK\r\n");
    EXPECT_TRUE(sim.waitForLog("! fault stray AGO:A", 1000));
}

TEST_F(SimProgram, ScriptedFaultsSpoilRepliesAsNamed)
{
    // A script is keyed by the command without its number: "AGO:A" applies to AGO:A5, and the log
    // names the fault by the same key.
    start({"--fault-script", "Q:1=short,missing,nul,long,garbage", "--fault-script", "AGO:A=stray"});
    expectScriptedFaults(*sim, client, 60);
}

TEST_F(SimProgram, ScriptedFaultsSpoilRepliesAsNamedOnAPacedLine)
{
    start({"--fault-script", "Q:1=short,missing,nul,long,garbage", "--fault-script", "AGO:A=stray", "--baud",
           "9600", "--turnaround-ms", "5"});
    // A byte comes every millisecond: a quiet far longer than that ends a reply.
    expectScriptedFaults(*sim, client, 250);
}

TEST_F(SimProgram, LateReplyComesAfterTheClientsWait)
{
    // The 200 ms delay lies between the two reads below: the first gives up after 100 ms, the
    // second waits up to 2 s and gets the reply whole.
    start({"--fault-script", "Q:B0=late", "--late-ms", "200"});
    ASSERT_TRUE(client.sendLine("Q:B0"));
    // The client takes what has come after 100 ms: nothing yet.
    EXPECT_EQ(client.read(12, 100), "");
    EXPECT_EQ(client.read(12, 2000), "       0,K\r\n");
}

// --- A real line's timing ---

using Clock = std::chrono::steady_clock;

// Each time bytes came: when they had been read, and how many in all by then.
struct Arrival {
    Clock::time_point at;
    std::size_t total;
};

// Collects up to count bytes and notes the time and running total after each read. It returns
// early with what has come if the line closes or the time runs out, so callers must check the
// result's length or content.
std::string readTimed(RawTerminal& client, std::size_t count, int timeoutMs, std::vector<Arrival>& arrivals)
{
    std::string bytes;
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (bytes.size() < count && Clock::now() < deadline) {
        // Rounded up, so that 0.4 ms left becomes a wait of 1 ms. Rounded down it would be 0, and
        // the loop would spin until the deadline.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd p{client.fd(), POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[64];
        // Never takes more than is still wanted, so bytes past count stay in the terminal for the
        // next read.
        ssize_t n = ::read(client.fd(), buffer, std::min(sizeof buffer, count - bytes.size()));
        // Nothing to read after all, or a signal came in between. Neither means the line has
        // closed, so the loop tries again until the deadline.
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
        // The time is taken after the read, so a delay here can only make an arrival look later,
        // which the lower bounds of the test allow.
        arrivals.push_back({Clock::now(), bytes.size()});
    }
    return bytes;
}

// The rate and turnaround appear twice, as options for the simulator and as numbers for the test's
// arithmetic. The two must be changed together.
struct LineCase {
    const char* what;
    std::vector<std::string> args;
    long long baud;  // 0: bytes at the pseudo-terminal's pace
    int turnaroundMs;
};

// A byte takes ten bit times, so the 21 bytes of the reply take 210 / 300 = 0.7 s at 300 baud and
// 210 / 9600, about 22 ms, at 9600.
const LineCase lineCases[] = {
    {"300 baud: the reply takes 700 ms", {"--baud", "300"}, 300, 0},
    {"9600 baud: the reply takes 22 ms", {"--baud", "9600"}, 9600, 0},
    {"a turnaround alone", {"--turnaround-ms", "400"}, 0, 400},
    {"a turnaround at 1200 baud", {"--baud", "1200", "--turnaround-ms", "300"}, 1200, 300},
};

// GoogleTest calls this to print the parameter of a test. It is found through the type's namespace
// and so must stay in the same one as LineCase.
void PrintTo(const LineCase& c, std::ostream* out)
{
    *out << c.what;
}

class SimLine : public ::testing::TestWithParam<LineCase> {};

// A simulator may come late on a loaded machine, never early: every bound here
// is the earliest time the line lets a byte through, measured from before the
// command was written.
TEST_P(SimLine, NoByteComesBeforeTheLineCouldCarryIt)
{
    const LineCase& c = GetParam();
    SimProcess sim(c.args);
    ASSERT_TRUE(sim.started());
    RawTerminal client(sim.link());
    ASSERT_TRUE(client.isOpen());
    const std::string command = "Q:1\r\n";
    const std::string reply = "        0,        0\r\n";
    // Ten bits a byte, in nanoseconds: 21 bytes at 300 baud give 21 * 10,000,000,000 / 300 =
    // 700,000,000. Multiplying first keeps the precision, and the division rounds down, so the
    // bound is never stricter than the line. A rate of 0 must not reach the division and gives no
    // time at all.
    auto bytesTime = [&c](std::size_t count) {
        return std::chrono::nanoseconds(c.baud ? static_cast<long long>(count) * 10'000'000'000LL / c.baud : 0);
    };
    const auto turnaround = std::chrono::milliseconds(c.turnaroundMs);
    // The log's stamps are cut to the microsecond.
    const auto stamp = std::chrono::microseconds(1);

    Clock::time_point sent = Clock::now();
    ASSERT_TRUE(client.write(command));
    std::vector<Arrival> arrivals;
    EXPECT_EQ(readTimed(client, reply.size(), 5000, arrivals), reply) << "complete within 5 s";
    // The earliest moment at which the LF can be in. At 300 baud the five bytes of the command
    // take about 167 ms.
    Clock::time_point in = sent + bytesTime(command.size());
    for (const Arrival& arrival : arrivals) {
        auto after = std::chrono::duration_cast<std::chrono::microseconds>(arrival.at - sent).count();
        // Each read is held to the time of the last byte it brought. At 300 baud the first byte
        // can't be in before about 167 + 33 = 200 ms, nor all 21 before about 867 ms.
        EXPECT_GE(arrival.at, in + turnaround + bytesTime(arrival.total))
            << arrival.total << " bytes in by " << after << " us";
    }
    ASSERT_TRUE(sim.waitForLog(">         0,", 1000));
    // Without these flags a log that lacks either entry would pass with nothing checked.
    bool taken = false, replied = false;
    for (const SimProcess::Entry& entry : sim.entries()) {
        if (entry.text == "Q:1") {
            taken = true;
            EXPECT_GE(entry.at + stamp, in) << "the command was taken before its LF was in";
        } else if (entry.text.rfind("> ", 0) == 0) {
            replied = true;
            EXPECT_GE(entry.at + stamp, in + turnaround) << "the reply started within the turnaround";
        }
    }
    EXPECT_TRUE(taken && replied) << sim.log();
}

INSTANTIATE_TEST_SUITE_P(Sim, SimLine, ::testing::ValuesIn(lineCases));

TEST(SimProgramLine, FinishesTheReplyInProgressEvenALateOne)
{
    SimProcess sim({"--baud", "300", "--fault-script", "Q:1=late", "--late-ms", "200"});
    ASSERT_TRUE(sim.started());
    RawTerminal client(sim.link());
    ASSERT_TRUE(client.sendLine("Q:1"));
    // The late positions reply takes 700 ms; the sensors query is in 133 ms
    // after its first byte, and its sooner reply waits for the rest.
    std::string replies = client.read(1, 5000);
    // With the first byte read, the positions reply is surely under way when the sensors query
    // goes out.
    ASSERT_EQ(replies, " ");
    ASSERT_TRUE(client.sendLine("I:"));
    // The other 20 bytes of the positions reply and the 11 of the sensors reply. They must come in
    // this order, with none of the second mixed into the first.
    replies += client.read(20 + 11, 5000);
    EXPECT_EQ(replies, "        0,        0\r\n0011,0011\r\n");
    EXPECT_EQ(client.readUntilQuiet(100), "");
}

TEST(SimProgramLine, ActsOnACommandStillOnTheLineWhenItsClientLeaves)
{
    // The speed makes the move to 42 take only 42 microseconds, so nearly all of the time goes to
    // the line.
    SimProcess sim({"--baud", "300", "--speed", "1000000"});
    ASSERT_TRUE(sim.started());
    {
        RawTerminal client(sim.link());
        // 300 ms on the line, and the client gone long before.
        ASSERT_TRUE(client.sendLine("AGO:A42"));
    }
    ASSERT_TRUE(sim.waitForLog("! idle", 5000));
    // Checked straight after "! idle", so the simulator may report itself idle only when it has
    // acted on what was still on the line.
    EXPECT_EQ(sim.countCommand("AGO:A42"), 1u);
    RawTerminal next(sim.link());
    ASSERT_TRUE(next.isOpen());
    EXPECT_EQ(waitSettled(next, "Q:A0"), "      42,K\r\n");
}

TEST(SimProgramLine, VanishesMidReplyAndComesBackWithNothingOfIt)
{
    SimProcess sim({"--baud", "300", "--fault-script", "I:=vanish"});
    ASSERT_TRUE(sim.started());
    RawTerminal client(sim.link());
    ASSERT_TRUE(client.sendLine("Q:1"));
    // The positions reply takes 700 ms; the device vanishes as I: is in.
    ASSERT_EQ(client.read(1, 5000), " ");
    // At 300 baud these four bytes take 133 ms, while the 20 bytes left of the positions reply
    // need 667 ms. The device therefore vanishes in the middle of that reply.
    ASSERT_TRUE(client.sendLine("I:"));
    EXPECT_TRUE(client.waitForHangUp(5000));
    // The first "! pty " entry is from the start of the program, the second from the new device.
    // Only then does the link lead to something that can be opened.
    ASSERT_TRUE(sim.waitForLog("! pty ", 5000, 2));

    RawTerminal again(sim.link());
    ASSERT_TRUE(again.isOpen());
    EXPECT_EQ(again.readUntilQuiet(300), "");
    EXPECT_EQ(again.query("Q:1", 21, 5000), "        0,        0\r\n");
    EXPECT_EQ(sim.countCommand("Q:1"), 2u);
}

TEST(SimProgramRandomFaults, ReplayFromTheSeed)
{
    // Runs a fresh simulator with the given seed and returns its fault entries. The checks in here
    // are EXPECT, because the ASSERT macros return without a value and can't be used in a function
    // that returns one.
    auto faultLines = [](const std::string& seed) {
        SimProcess sim({"--faults", "short,long,nul,garbage,missing", "--fault-rate", "0.5", "--seed", seed});
        EXPECT_TRUE(sim.started());
        RawTerminal client(sim.link());
        std::string burst;
        // 80 queries in one write. At a rate of 0.5 about 40 of them should draw a fault, far
        // above the 10 asked for below.
        for (int i = 0; i < 40; ++i) burst += "Q:1\r\nQ:A0\r\n";
        EXPECT_TRUE(client.write(burst));
        EXPECT_TRUE(sim.waitForCommand("Q:A0", 3000, 40));
        std::vector<std::string> faults;
        std::istringstream lines(sim.log());
        for (std::string line; std::getline(lines, line);) {
            // Cuts off the time stamp before the mark, which differs from run to run and would
            // make equal seeds look unequal.
            std::size_t at = line.find(" ! fault ");
            if (at != std::string::npos) faults.push_back(line.substr(at));
        }
        return faults;
    };
    std::vector<std::string> first = faultLines("5");
    // Guards the comparison after it, which two empty lists would pass as well.
    EXPECT_GT(first.size(), 10u);
    EXPECT_EQ(first, faultLines("5"));
    EXPECT_NE(first, faultLines("6"));
}

// --- The device going away and the program's end ---

TEST_F(SimProgram, VanishesOnSigusr1AndComesBackOnANewDevice)
{
    start({"--speed", "1000000"});
    ASSERT_TRUE(client.sendLine("AGO:A42"));
    EXPECT_EQ(waitSettled(client, "Q:A0"), "      42,K\r\n");
    // Read before the signal, since the link leads to another device afterwards.
    std::string before = readLink(sim->link());

    sim->sendSignal(SIGUSR1);
    EXPECT_TRUE(client.waitForHangUp(2000));
    // The second "! pty " entry tells that the new device is there, so the link can be read and
    // opened again.
    ASSERT_TRUE(sim->waitForLog("! pty ", 2000, 2));
    std::string after = readLink(sim->link());
    EXPECT_NE(after, before);
    EXPECT_EQ(after.rfind("/dev/pts/", 0), 0u);

    RawTerminal again(sim->link());
    ASSERT_TRUE(again.isOpen());
    // The controller kept its positions; only the line went away.
    EXPECT_EQ(again.query("Q:1", 21), "       42,        0\r\n");
}

// The one fault a test needs for a device that is pulled and plugged back.
TEST_F(SimProgram, VanishesOnAScriptedCommandStaysAwayItsTimeAndComesBack)
{
    // The first Q:1 is answered and the second makes the device vanish, to stay away for 600 ms.
    start({"--fault-script", "Q:1=ok,vanish", "--gone-ms", "600"});
    EXPECT_EQ(client.query("Q:1", 21), "        0,        0\r\n");
    std::string before = readLink(sim->link());

    // Taken before the command is sent, so the measured time includes the whole absence.
    auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(client.sendLine("Q:1"));
    EXPECT_TRUE(client.waitForHangUp(2000));
    EXPECT_TRUE(sim->waitForLog("! fault vanish Q:1", 1000));
    EXPECT_FALSE(exists(sim->link())) << "the path is gone while the device is";

    ASSERT_TRUE(sim->waitForLog("! pty ", 3000, 2));
    // 50 ms less than the 600 asked for, as a margin. There is no upper bound, because a loaded
    // machine may bring the device back later.
    EXPECT_GE(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(550));
    std::string after = readLink(sim->link());
    EXPECT_NE(after, before);
    RawTerminal again(sim->link());
    ASSERT_TRUE(again.isOpen());
    EXPECT_EQ(again.query("Q:1", 21), "        0,        0\r\n") << "the script has run out";
}

TEST_F(SimProgram, StopsOnSigtermAndRemovesItsLink)
{
    start();
    client.close();
    // stop() gives the status as waitpid reports it, so the exit code may be read only after
    // WIFEXITED has held.
    int status = sim->stop();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(exists(sim->link()));
}

TEST_F(SimProgram, LeavesALinkThatNoLongerPointsAtIt)
{
    start();
    client.close();
    std::string moved = sim->link() + ".moved";
    ASSERT_EQ(::symlink("/dev/null", moved.c_str()), 0);
    // symlink fails on a path that exists, so the new link is made beside the old one and renamed
    // over it. The rename replaces it in one step, and the path is never missing.
    ASSERT_EQ(::rename(moved.c_str(), sim->link().c_str()), 0);
    int status = sim->stop();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The simulator may remove the link only while it still points at its own device, so this one
    // must outlive it.
    EXPECT_EQ(readLink(sim->link()), "/dev/null");
}

TEST(SimProgramCommandLine, RefusesToReplaceAFileOrBadOptions)
{
    SimProcess scratch;  // for its temporary directory
    ASSERT_TRUE(scratch.started());
    std::string file = scratch.directory() + "/precious";
    { std::ofstream(file) << "keep me"; }
    // Exit code 1 is for a command line that is valid but can't be carried out, while the
    // malformed ones below give 2.
    EXPECT_EQ(runProgram({"--link", file}, scratch.directory()).exitCode, 1);
    std::ifstream kept(file);
    std::string content;
    std::getline(kept, content);
    EXPECT_EQ(content, "keep me");
    ::unlink(file.c_str());

    std::string link = scratch.directory() + "/unused";
    const std::vector<std::vector<std::string>> bad = {
        {},
        {"--link", link, "--speed", "fast"},
        {"--link", link, "--fault-script", "Q:1=nonsense"},
        {"--link", link, "--unknown"},
        {"--link", link, "--baud", "0"},
    };
    for (const auto& args : bad) EXPECT_EQ(runProgram(args, scratch.directory()).exitCode, 2);
    // None of the refused command lines may have got as far as creating its link.
    EXPECT_FALSE(exists(link));

    RunResult help = runProgram({"--help"}, scratch.directory());
    EXPECT_EQ(help.exitCode, 0);
    for (const char* topic : {"--link PATH", "--fault-script", "SIGUSR1", "<seconds> > <bytes>", "--baud N",
                              "--turnaround-ms MS"})
        EXPECT_NE(help.output.find(topic), std::string::npos) << topic;
}

TEST_F(SimProgram, RefusesToTakeOverTheLinkOfARunningSimulator)
{
    start();
    // The device behind the link, needed for the expected message and to show afterwards that the
    // link was left alone.
    std::string served = readLink(sim->link());
    RunResult second = runProgram({"--link", sim->link()}, sim->directory());
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_EQ(second.errors, "stage-sim: " + sim->link() + " points at " + served +
                                 ", which is still in use (a running stage-sim?); not taking it over: stop that "
                                 "one or give another --link\n");
    // The first one keeps its link and its client.
    EXPECT_EQ(readLink(sim->link()), served);
    EXPECT_EQ(client.query("Q:1", 21).size(), 21u);

    // A link left by a simulator that has gone (its pseudo-terminal with it) is
    // taken over as before. A number far above any in use stands for the gone one.
    std::string stale = sim->directory() + "/stale";
    ASSERT_EQ(::symlink("/dev/pts/987654", stale.c_str()), 0);
    // Success here means that the program does not end: after 500 ms runProgram kills it and
    // leaves the exit code at -1.
    RunResult taker = runProgram({"--link", stale}, sim->directory(), 500);
    EXPECT_EQ(taker.exitCode, -1) << "it should have kept serving: " << taker.errors;
    // The program is killed while its output goes to a file, where stdio buffers in full. The path
    // can only be there because it was flushed at once.
    EXPECT_EQ(taker.output, stale + "\n");
}

TEST(SimProgramCommandLine, VersionIsTheProjectVersion)
{
    SimProcess scratch;
    ASSERT_TRUE(scratch.started());
    RunResult version = runProgram({"--version"}, scratch.directory());
    EXPECT_EQ(version.exitCode, 0);
    // The version is joined to the text by the compiler, so PIRV_VERSION_TEXT must be a string
    // literal.
    EXPECT_EQ(version.output, "stage-sim " PIRV_VERSION_TEXT "\n");
}

// --- The controller client against the simulator ---

TEST_F(SimProgram, CarriesTheControllerClientThroughAMoveAndARetry)
{
    start({"--speed", "100000", "--pos-b", "-250", "--fault-script", "Q:1=short"});
    // Frees the line for the controller, which is now to be the simulator's only client.
    client.close();
    // The only way the link's path reaches the controller here, as neither its constructor nor
    // Open() takes one. It is a named variable so that it lasts to the end of the test.
    ScopedEnv com1 = ScopedEnv::com1(sim->link());
    StageController controller;
    ASSERT_EQ(controller.Open(), 0);
    // Axis 1 is A, as the AGO:A1500 counted below shows. The position and the cleared busy flag
    // are checked straight after, so the call must return only when the axis has arrived, 15 ms
    // later at this speed.
    EXPECT_EQ(controller.MoveAbsolute(1, 1500.0f), 0);
    EXPECT_EQ(controller.positionA, 1500.0f);
    EXPECT_EQ(controller.busy, 0);
    // The first positions reply comes short; the client asks again.
    EXPECT_EQ(controller.QueryPositions(), 0);
    EXPECT_EQ(controller.positionA, 1500.0f);
    EXPECT_EQ(controller.positionB, -250.0f);
    EXPECT_EQ(controller.QuerySensors(), 0);
    EXPECT_EQ(std::string(controller.reply), "0000,0000\r\n");
    controller.Close();
    // The move must go out once only, while the query is sent twice: the short reply and the one
    // that replaces it. MoveAbsolute itself must therefore do without Q:1.
    EXPECT_EQ(sim->countCommand("AGO:A1500"), 1u);
    EXPECT_EQ(sim->countCommand("Q:1"), 2u);
}

}  // namespace
