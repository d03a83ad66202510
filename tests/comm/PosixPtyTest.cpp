// The termios comm layer and the serial port on a real pseudo-terminal: the test
// holds the master end, the port opens the slave through PIRVSAMPLE_COM1.
#include "PseudoTerminal.h"
#include "ScopedEnv.h"
#include "controller/StageController.h"
#include "serial/Rs232cPort.h"
#include "comm/CommBackend.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace commtest {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const PortSettings lineSettings{9600, 8, 0, 0};

class PtyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        PseudoTerminal pty = openPseudoTerminal();
        ASSERT_GE(pty.master, 0) << std::strerror(errno);
        master = pty.master;
        slavePath = pty.slavePath;
        Com1Link com1 = linkAsCom1(slavePath, "pirv-comm");
        ASSERT_NE(com1.dir, "");
        dir = com1.dir;
        link = com1.link;
        com1_.emplace("PIRVSAMPLE_COM1", link);
        // Opened before any port, so that no exclusive flag stands in its way: the
        // test looks at the line's settings and flags through it.
        observer = ::open(slavePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(observer, 0) << std::strerror(errno);
    }

    void TearDown() override
    {
        if (closer.joinable()) {
            closer.join();
            master = -1;
        }
        if (observer >= 0) ::close(observer);
        if (master >= 0) ::close(master);
        for (const std::string& path : created) ::unlink(path.c_str());
        ::unlink(link.c_str());
        ::rmdir(dir.c_str());
        com1_.reset();
    }

    void openAndConfigure(Rs232cPort& port)
    {
        ASSERT_EQ(port.Open("COM1", 128, 128), 1);
        ASSERT_EQ(port.Configure(lineSettings), 1);
    }

    void writeMaster(const std::string& bytes)
    {
        ASSERT_EQ(::write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    // What the port sent, up to n bytes, waiting at most timeout for them.
    std::string readMaster(std::size_t n, std::chrono::milliseconds timeout = 2000ms)
    {
        std::string got;
        auto end = Clock::now() + timeout;
        while (got.size() < n && Clock::now() < end) {
            pollfd p{master, POLLIN, 0};
            if (::poll(&p, 1, 10) != 1) continue;
            char buffer[4096];
            ssize_t r = ::read(master, buffer, std::min(sizeof buffer, n - got.size()));
            if (r <= 0) break;
            got.append(buffer, static_cast<std::size_t>(r));
        }
        return got;
    }

    std::uint32_t queued(Rs232cPort& port)
    {
        comm::DWORD errors = 0;
        comm::COMSTAT stat{};
        if (!comm::ClearCommError(port.handle, &errors, &stat)) return 0;
        return stat.cbInQue;
    }

    // The pseudo-terminal hands bytes on asynchronously; wait until they are queued.
    bool waitQueued(Rs232cPort& port, std::uint32_t n)
    {
        auto end = Clock::now() + 2s;
        while (Clock::now() < end) {
            if (queued(port) >= n) return true;
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }

    termios lineState()
    {
        termios tio{};
        EXPECT_EQ(::tcgetattr(observer, &tio), 0);
        return tio;
    }

    // A terminal's defaults, as a fresh tty (a USB adapter, /dev/ttyS0) starts.
    void setTerminalDefaults()
    {
        termios tio = lineState();
        tio.c_iflag |= ICRNL | IXON | IXANY;
        tio.c_iflag &= ~(IGNCR | INLCR);
        tio.c_oflag |= OPOST | ONLCR;
        tio.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
        tio.c_cflag &= ~CLOCAL;
        ASSERT_EQ(::tcsetattr(observer, TCSANOW, &tio), 0);
    }

    // Descriptors of this process open on the slave device, the observer's included.
    int slaveDescriptors() const
    {
        int n = 0;
        for (int fd = 0; fd < 1024; ++fd) {
            char path[64], target[256];
            std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
            ssize_t length = ::readlink(path, target, sizeof target - 1);
            if (length <= 0) continue;
            target[length] = '\0';
            // The link of a device whose pseudo-terminal has gone reads "... (deleted)".
            std::string name = target;
            n += name == slavePath || name == slavePath + " (deleted)" ? 1 : 0;
        }
        return n;
    }

    // Closes the master end at once or after a while, from another thread.
    void closeMasterAfter(std::chrono::milliseconds delay)
    {
        closer = std::thread([this, delay] {
            std::this_thread::sleep_for(delay);
            ::close(master);
        });
    }

    int exclusiveFlag()
    {
        int flag = -1;
        EXPECT_EQ(::ioctl(observer, TIOCGEXCL, &flag), 0);
        return flag;
    }

    int master = -1;
    int observer = -1;
    std::thread closer;
    std::string slavePath, dir, link;
    std::vector<std::string> created;

private:
    comm::ScopedCommBackend platformBackend_{nullptr};  // the real termios layer
    std::optional<ScopedEnv> com1_;
};

// --- Line settings ---

TEST_F(PtyTest, ConfigureMakesTheLineRaw9600EightBitsNoParityOneStopBit)
{
    Rs232cPort port;
    ASSERT_EQ(port.Open("COM1", 128, 128), 1);
    termios before = lineState();

    ASSERT_EQ(port.Configure(lineSettings), 1);

    termios tio = lineState();
    EXPECT_EQ(::cfgetospeed(&tio), static_cast<speed_t>(B9600));
    EXPECT_EQ(::cfgetispeed(&tio), static_cast<speed_t>(B9600));
    EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_FALSE(tio.c_cflag & PARENB);
    EXPECT_FALSE(tio.c_cflag & CSTOPB);
    EXPECT_TRUE(tio.c_cflag & CREAD);
    EXPECT_FALSE(tio.c_lflag & ICANON);
    EXPECT_FALSE(tio.c_lflag & ECHO);
    EXPECT_FALSE(tio.c_lflag & ISIG);
    EXPECT_FALSE(tio.c_oflag & OPOST);
    EXPECT_FALSE(tio.c_iflag & ICRNL) << "a CR in a reply stays a CR";
    EXPECT_FALSE(tio.c_iflag & INPCK) << "no parity, nothing to check";
    // Flow control is kept as the device had it.
    EXPECT_EQ(tio.c_iflag & (IXON | IXOFF), before.c_iflag & (IXON | IXOFF));
    EXPECT_EQ(tio.c_cflag & CRTSCTS, before.c_cflag & CRTSCTS);
    port.Close();
}

// A tty in the terminal's defaults: after Open and Configure it is raw, with no
// flow control, as a Windows serial driver presents it.
TEST_F(PtyTest, ALineLeftInTerminalDefaultsIsRawAfterOpenAndConfigure)
{
    setTerminalDefaults();
    Rs232cPort port;
    ASSERT_EQ(port.Open("COM1", 128, 128), 1);
    comm::DCB dcb{};
    ASSERT_TRUE(comm::GetCommState(port.handle, &dcb));
    EXPECT_EQ(dcb.fOutX, 0u) << "a fresh port has no XON/XOFF on output";
    EXPECT_EQ(dcb.fInX, 0u);
    EXPECT_EQ(dcb.fOutxCtsFlow, 0u);
    EXPECT_NE(dcb.fRtsControl, comm::RTS_CONTROL_HANDSHAKE);

    ASSERT_EQ(port.Configure(lineSettings), 1);

    termios tio = lineState();
    EXPECT_EQ(tio.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP | IXON | IXOFF | IXANY), 0u);
    EXPECT_EQ(tio.c_oflag & OPOST, 0u);
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(tio.c_cflag & (CREAD | CLOCAL), static_cast<tcflag_t>(CREAD | CLOCAL));
    EXPECT_EQ(tio.c_cflag & CRTSCTS, 0u);
    EXPECT_EQ(tio.c_cc[VMIN], 0);
    EXPECT_EQ(tio.c_cc[VTIME], 0);
    port.Close();
}

struct FlowFlags {
    const char* name;
    tcflag_t input;    // c_iflag bits left set
    tcflag_t control;  // c_cflag bits left set
};

std::ostream& operator<<(std::ostream& out, const FlowFlags& c) { return out << c.name; }

const FlowFlags flowFlagCases[] = {
    {"Ixon", IXON, 0},       {"Ixoff", IXOFF, 0}, {"Ixany", IXANY, 0},
    {"Crtscts", 0, CRTSCTS}, {"All", IXON | IXOFF | IXANY, CRTSCTS},
};

class PtyFlowControl : public PtyTest, public ::testing::WithParamInterface<FlowFlags> {};

// Whatever flow control an earlier program left on the line, it is gone from
// the moment the port opens, and Configure does not bring it back.
TEST_P(PtyFlowControl, ALineLeftWithFlowControlIsRawAfterOpen)
{
    termios left = lineState();
    left.c_iflag |= GetParam().input;
    left.c_cflag |= GetParam().control;
    ASSERT_EQ(::tcsetattr(observer, TCSANOW, &left), 0);
    termios check = lineState();
    ASSERT_EQ(check.c_iflag & GetParam().input, GetParam().input) << "the pseudo-terminal keeps the flags";
    ASSERT_EQ(check.c_cflag & GetParam().control, GetParam().control);

    Rs232cPort port;
    ASSERT_EQ(port.Open("COM1", 128, 128), 1);
    termios opened = lineState();
    EXPECT_EQ(opened.c_iflag & (IXON | IXOFF | IXANY), 0u);
    EXPECT_EQ(opened.c_cflag & CRTSCTS, 0u);
    comm::DCB dcb{};
    ASSERT_TRUE(comm::GetCommState(port.handle, &dcb));
    EXPECT_EQ(dcb.fOutX, 0u);
    EXPECT_EQ(dcb.fInX, 0u);
    EXPECT_EQ(dcb.fOutxCtsFlow, 0u);
    EXPECT_NE(dcb.fRtsControl, comm::RTS_CONTROL_HANDSHAKE);

    ASSERT_EQ(port.Configure(lineSettings), 1);
    termios configured = lineState();
    EXPECT_EQ(configured.c_iflag & (IXON | IXOFF | IXANY), 0u);
    EXPECT_EQ(configured.c_cflag & CRTSCTS, 0u);
    port.Close();
}

INSTANTIATE_TEST_SUITE_P(Flags, PtyFlowControl, ::testing::ValuesIn(flowFlagCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A reply from an earlier run, still waiting in the line's input, would be
// taken as the answer to the first query: the open throws it away.
TEST_F(PtyTest, WhatWaitsInTheInputBeforeTheOpenIsThrownAway)
{
    const std::string stale = "       999,      999\r\n";
    writeMaster(stale);
    auto end = Clock::now() + 2s;
    int waiting = 0;
    while (Clock::now() < end && waiting < static_cast<int>(stale.size())) {
        ASSERT_EQ(::ioctl(observer, FIONREAD, &waiting), 0);
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(waiting, static_cast<int>(stale.size())) << "the left-over reply waits before the open";

    Rs232cPort port;
    openAndConfigure(port);
    EXPECT_EQ(queued(port), 0u);
    const std::string fresh = "      1500,     -250\r\n";
    writeMaster(fresh);
    ASSERT_TRUE(waitQueued(port, static_cast<std::uint32_t>(fresh.size())));
    unsigned char buffer[64] = {};
    EXPECT_EQ(port.Read(buffer, sizeof buffer), static_cast<int>(fresh.size()));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), fresh.size()), fresh);
    port.Close();
}

// Under IXON one XOFF from the line held every later write for its 20 s.
TEST_F(PtyTest, AnXoffFromThePeerDoesNotStallTheNextWrite)
{
    setTerminalDefaults();
    Rs232cPort port;
    openAndConfigure(port);
    writeMaster("\x13");
    ASSERT_TRUE(waitQueued(port, 1)) << "the XOFF byte is data, queued for reading";
    const std::string line = "Q:1\r\n";

    auto start = Clock::now();
    EXPECT_EQ(port.Write(reinterpret_cast<const unsigned char*>(line.data()), line.size()), 1);
    EXPECT_LT(Clock::now() - start, 1s);

    EXPECT_EQ(readMaster(line.size(), 1s), line);
    port.Close();
}

TEST_F(PtyTest, EveryByteValuePassesBothWaysUnchanged)
{
    setTerminalDefaults();
    Rs232cPort port;
    openAndConfigure(port);
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    // The bytes that a terminal would take for itself, in a reply of its own.
    const std::string special = "\x11\x13\r\x7f\xff\n\x03\x1a\x04";

    for (const std::string& bytes : {special, all}) {
        writeMaster(bytes);
        ASSERT_TRUE(waitQueued(port, static_cast<std::uint32_t>(bytes.size())));
        std::string got(bytes.size() + 8, '\0');
        int n = port.Read(reinterpret_cast<unsigned char*>(got.data()), static_cast<std::uint32_t>(got.size()));
        got.resize(static_cast<std::size_t>(std::max(n, 0)));
        EXPECT_EQ(got, bytes) << "from the controller";

        EXPECT_EQ(port.Write(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()), 1);
        EXPECT_EQ(readMaster(bytes.size() + 1, 500ms), bytes) << "to the controller";
    }
    port.Close();
}

// A pseudo-terminal keeps the rate, the stop bits and the input checks it is
// given, but always reports eight bits without parity, so only those are seen.
struct LineCase {
    const char* name;
    PortSettings settings;
    int result;
    speed_t speed;
    bool twoStopBits;
    bool parityChecked;
};

std::ostream& operator<<(std::ostream& out, const LineCase& c) { return out << c.name; }

const LineCase lineCases[] = {
    {"SevenEvenTwo", {19200, 7, 2, 2}, 1, B19200, true, true},
    {"EightOddOne", {115200, 8, 1, 0}, 1, B115200, false, true},
    {"EightMarkOne", {57600, 8, 3, 0}, 1, B57600, false, true},
    {"EightSpaceTwo", {2400, 8, 4, 2}, 1, B2400, true, true},
    {"FiveNoneOne", {4800, 5, 0, 0}, 1, B4800, false, false},
    // What the line cannot do leaves it as it was.
    {"UnknownRate", {12345, 8, 0, 2}, 0, B9600, false, false},
    {"NineBits", {19200, 9, 0, 0}, 0, B9600, false, false},
    {"UnknownParity", {19200, 8, 5, 0}, 0, B9600, false, false},
    {"OneAndAHalfStopBits", {19200, 8, 0, 1}, 0, B9600, false, false},
};

class PtyLine : public PtyTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(PtyLine, AppliesWhatTheLineCanDoAndRefusesTheRest)
{
    const LineCase& c = GetParam();
    Rs232cPort port;
    openAndConfigure(port);

    EXPECT_EQ(port.Configure(c.settings), c.result);

    termios tio = lineState();
    EXPECT_EQ(::cfgetospeed(&tio), c.speed);
    EXPECT_EQ(::cfgetispeed(&tio), c.speed);
    EXPECT_EQ((tio.c_cflag & CSTOPB) != 0, c.twoStopBits);
    EXPECT_EQ((tio.c_iflag & INPCK) != 0, c.parityChecked) << "checked only where there is a parity bit";
    EXPECT_FALSE(tio.c_lflag & ICANON);
    port.Close();
}

INSTANTIATE_TEST_SUITE_P(Line, PtyLine, ::testing::ValuesIn(lineCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Reading and writing ---

TEST_F(PtyTest, ReadTakesOnlyWhatIsQueuedUpToCount)
{
    Rs232cPort port;
    openAndConfigure(port);
    const std::string thirty = "abcdefghijklmnopqrstuvwxyz0123";
    writeMaster(thirty);
    ASSERT_TRUE(waitQueued(port, 30));
    unsigned char buffer[32] = {};

    EXPECT_EQ(port.Read(buffer, 0), 0);
    EXPECT_EQ(port.Read(buffer, 12), 12);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 12), thirty.substr(0, 12));
    EXPECT_EQ(queued(port), 18u);
    std::memset(buffer, 0, sizeof buffer);
    EXPECT_EQ(port.Read(buffer, 21), 18);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer)), thirty.substr(12));
    EXPECT_EQ(port.Read(buffer, 21), 0) << "an empty queue is not waited on";
    port.Close();
}

TEST_F(PtyTest, AReadUnderThePortsTimeoutsReturnsAtOnceWithWhatIsThere)
{
    Rs232cPort port;
    openAndConfigure(port);
    writeMaster("abcde");
    ASSERT_TRUE(waitQueued(port, 5));
    unsigned char buffer[21] = {};
    comm::DWORD got = 99;
    comm::OVERLAPPED overlapped{};

    // More than is queued: the read takes what there is and does not wait for the rest.
    ASSERT_TRUE(comm::ReadFile(port.handle, buffer, 21, &got, &overlapped));
    EXPECT_EQ(got, 5u);
    ASSERT_TRUE(comm::ReadFile(port.handle, buffer, 21, &got, &overlapped));
    EXPECT_EQ(got, 0u);
    port.Close();
}

// The driver's wait on a terminal: the bytes that come while it waits are
// taken up to the count, and at its time-out what came is all there is; the
// port reads at once again afterwards.
TEST_F(PtyTest, ATimedReadTakesTheCountAsItComesOrWhatCameByItsTimeout)
{
    Rs232cPort port;
    openAndConfigure(port);
    unsigned char buffer[21] = {};
    writeMaster("abc");

    EXPECT_EQ(port.ReadWithin(buffer, 3, 60000), 3) << "the count came; the wait ended there";
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 3), "abc");
    writeMaster("de");
    ASSERT_TRUE(waitQueued(port, 2));
    EXPECT_EQ(port.ReadWithin(buffer, 5, 20), 2);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 2), "de");
    writeMaster("f");
    ASSERT_TRUE(waitQueued(port, 1));
    EXPECT_EQ(port.Read(buffer, 21), 1);
    EXPECT_EQ(port.Read(buffer, 21), 0) << "an empty queue is not waited on";
    port.Close();
}

TEST_F(PtyTest, WaitByteTakesOneQueuedByteOrRunsOut)
{
    Rs232cPort port;
    openAndConfigure(port);
    unsigned char out = '?';

    EXPECT_EQ(port.WaitByte(1, out), -2);
    EXPECT_EQ(out, '?');

    writeMaster("xy");
    ASSERT_TRUE(waitQueued(port, 2));
    EXPECT_EQ(port.WaitByte(1, out), 0);
    EXPECT_EQ(out, 'x');
    EXPECT_EQ(queued(port), 1u);
    port.Close();
}

TEST_F(PtyTest, WriteSendsTheBytesUnchanged)
{
    Rs232cPort port;
    openAndConfigure(port);
    const std::string line = "AGO:A1500\r\n";

    EXPECT_EQ(port.Write(reinterpret_cast<const unsigned char*>(line.data()), 0), 1);
    EXPECT_EQ(port.Write(reinterpret_cast<const unsigned char*>(line.data()), line.size()), 1);

    EXPECT_EQ(readMaster(line.size() + 1, 300ms), line) << "no CR LF translation, nothing extra";
    port.Close();
}

// --- Exclusive use ---

TEST_F(PtyTest, ASecondOpenerInTheSameProcessIsRefused)
{
    Rs232cPort first, second, third;
    openAndConfigure(first);

    EXPECT_EQ(second.Open("COM1", 128, 128), 0);
    EXPECT_EQ(second.handle, comm::INVALID_HANDLE_VALUE);
    EXPECT_EQ(second.readEvent, nullptr);
    second.Close();
    // The refused opener took nothing from the first.
    EXPECT_EQ(exclusiveFlag(), 1);
    const std::string line = "Q:1\r\n";
    EXPECT_EQ(first.Write(reinterpret_cast<const unsigned char*>(line.data()), line.size()), 1);
    EXPECT_EQ(readMaster(line.size()), line);

    first.Close();
    EXPECT_EQ(third.Open("COM1", 128, 128), 1);
    third.Close();
}

TEST_F(PtyTest, CloseReleasesTheLineWhileThePeerStaysOpen)
{
    Rs232cPort first, second;
    openAndConfigure(first);
    EXPECT_EQ(exclusiveFlag(), 1);

    first.Close();

    EXPECT_EQ(exclusiveFlag(), 0) << "the flag belongs to the line, not to the closed descriptor";
    EXPECT_EQ(second.Open("COM1", 128, 128), 1);
    second.Close();
}

constexpr int cannotDropPrivileges = 100;

// Open in a child process; unprivileged drops to an ordinary user first, whom
// the exclusive flag stops even without the lock. The child's Open result,
// cannotDropPrivileges, or -1.
int openInChild(const std::string& path, bool unprivileged)
{
    pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        if (unprivileged && ::geteuid() == 0) {
            passwd* nobody = ::getpwnam("nobody");
            if (!nobody || ::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0) {
                ::_exit(cannotDropPrivileges);
            }
        }
        setenv("PIRVSAMPLE_COM1", path.c_str(), 1);
        Rs232cPort port;
        int result = port.Open("COM1", 128, 128);
        port.Close();
        ::_exit(result);
    }
    auto end = Clock::now() + 10s;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (Clock::now() > end) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(5ms);
    }
    if (!WIFEXITED(status)) return -1;
    int code = WEXITSTATUS(status);
    return code <= 1 || code == cannotDropPrivileges ? code : -1;
}

class PtyOtherProcess : public PtyTest, public ::testing::WithParamInterface<bool> {};

TEST_P(PtyOtherProcess, IsRefusedWhileThePortIsOpenAndLetInAfterClose)
{
    bool unprivileged = GetParam();
    // Let an ordinary user reach the line, so that only exclusivity can refuse it.
    ASSERT_EQ(::chmod(slavePath.c_str(), 0666), 0);
    Rs232cPort port;
    openAndConfigure(port);

    int whileHeld = openInChild(slavePath, unprivileged);
    if (whileHeld == cannotDropPrivileges) {
        port.Close();
        GTEST_SKIP() << "no ordinary user to become";
    }
    EXPECT_EQ(whileHeld, 0);

    port.Close();
    EXPECT_EQ(openInChild(slavePath, unprivileged), 1);
}

INSTANTIATE_TEST_SUITE_P(Exclusive, PtyOtherProcess, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "Unprivileged" : "Privileged"); });

// --- What is not a terminal ---

TEST_F(PtyTest, APathThatIsNoTerminalIsRefused)
{
    std::string file = dir + "/file";
    ASSERT_EQ(::close(::open(file.c_str(), O_CREAT | O_WRONLY, 0600)), 0);
    created.push_back(file);
    std::string loop = dir + "/loop";
    ASSERT_EQ(::symlink(loop.c_str(), loop.c_str()), 0);
    created.push_back(loop);

    for (const std::string& path : {file, std::string("/dev/null"), dir, dir + "/missing", loop}) {
        SCOPED_TRACE(path);
        ScopedEnv com1 = ScopedEnv::com1(path);
        Rs232cPort port;
        EXPECT_EQ(port.Open("COM1", 128, 128), 0);
        EXPECT_EQ(port.handle, comm::INVALID_HANDLE_VALUE);
        port.Close();
    }
    struct stat info{};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_size, 0) << "the file was not touched";
}

// --- A peer that goes away or stops reading ---

TEST_F(PtyTest, AVanishedPeerEndsReadsAndWritesAtOnceAndTheDeadDeviceIsClosed)
{
    struct Step {
        const char* name;
        std::function<int(Rs232cPort&)> run;
        int result;
    };
    const std::string line = "Q:1\r\n";
    const Step steps[] = {
        {"Read", [](Rs232cPort& p) { unsigned char b[21]; return p.Read(b, 21); }, 0},
        {"WaitByte", [](Rs232cPort& p) { unsigned char b = '?'; return p.WaitByte(5000, b); }, -2},
        {"Write",
         [&](Rs232cPort& p) { return p.Write(reinterpret_cast<const unsigned char*>(line.data()), line.size()); },
         0},
    };
    for (const Step& first : steps) {
        SCOPED_TRACE(first.name);
        if (master < 0) SetUp();
        Rs232cPort port;
        openAndConfigure(port);
        ASSERT_EQ(slaveDescriptors(), 2);
        ::close(master);
        master = -1;

        auto start = Clock::now();
        EXPECT_EQ(first.run(port), first.result);
        EXPECT_LT(Clock::now() - start, 1s);

        EXPECT_TRUE(port.lineLost) << "the hang-up is reported";
        EXPECT_EQ(slaveDescriptors(), 1) << "the port's descriptor is closed at once";
        for (const Step& later : steps) EXPECT_EQ(later.run(port), later.result) << later.name;
        port.Close();
        TearDown();
    }
}

TEST_F(PtyTest, AHangUpDuringAWriteEndsItAtOnceAsFailed)
{
    Rs232cPort port;
    openAndConfigure(port);
    // More than the pseudo-terminal takes while nobody reads: the write waits.
    std::vector<unsigned char> bytes(1 << 20, 'x');
    closeMasterAfter(300ms);

    auto start = Clock::now();
    EXPECT_EQ(port.Write(bytes.data(), bytes.size()), 0);
    auto took = Clock::now() - start;

    EXPECT_GE(took, 250ms) << "the write was under way when the peer went";
    EXPECT_LT(took, 2s) << "and did not wait out its 20 s";
    EXPECT_TRUE(port.lineLost);
    port.Close();
}

TEST_F(PtyTest, AWriteThatReturnsHasSentEveryByte)
{
    Rs232cPort port;
    openAndConfigure(port);
    std::vector<unsigned char> bytes(256 * 1024);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 7);
    std::string arrived;
    std::thread reader([&] { arrived = readMaster(bytes.size(), 10s); });

    EXPECT_EQ(port.Write(bytes.data(), bytes.size()), 1);
    int outgoing = -1;
    EXPECT_EQ(::ioctl(observer, TIOCOUTQ, &outgoing), 0);
    EXPECT_EQ(outgoing, 0) << "nothing left in the output queue";

    reader.join();
    EXPECT_EQ(arrived, std::string(bytes.begin(), bytes.end()));
    port.Close();
}

// The controller on the real line: the peer goes while a query waits for a reply
// that never comes, and while a motion is being watched by status queries.
TEST_F(PtyTest, TheControllerGivesUpAtOnceWhenThePeerGoesDuringAQueryOrAMove)
{
    for (bool move : {false, true}) {
        SCOPED_TRACE(move ? "move" : "query");
        if (master < 0) SetUp();
        StageController controller;
        ASSERT_EQ(controller.Open(), StageController::done);
        // Answers every status query with "moving" until it hangs up after 300 ms.
        closer = std::thread([this] {
            auto end = Clock::now() + 300ms;
            std::string pending;
            while (Clock::now() < end) {
                pollfd p{master, POLLIN, 0};
                if (::poll(&p, 1, 5) != 1) continue;
                char buffer[256];
                ssize_t n = ::read(master, buffer, sizeof buffer);
                if (n <= 0) break;
                pending.append(buffer, static_cast<std::size_t>(n));
                for (std::size_t at; (at = pending.find("Q:A0\r\n")) != std::string::npos;) {
                    pending.erase(0, at + 6);
                    const char busy[] = "       9,D\r\n";
                    if (::write(master, busy, 12) != 12) break;
                }
            }
            ::close(master);
        });

        auto start = Clock::now();
        int result = move ? controller.MoveAbsolute(1, 20000) : controller.QueryPositions();
        auto took = Clock::now() - start;

        EXPECT_EQ(result, StageController::failed);
        EXPECT_GE(took, 250ms);
        EXPECT_LT(took, 1s) << "not the 330 s of a silent controller";
        EXPECT_TRUE(controller.LineLost());
        if (move) {
            EXPECT_EQ(controller.busy, 1) << "the axis was last seen moving";
        }
        controller.Close();
        TearDown();
    }
}

TEST_F(PtyTest, APendingWriteCompletesWithWhatWentOutWhenItsTimeIsUp)
{
    // The comm calls themselves, with a short write limit instead of the port's 20 s.
    comm::HANDLE h = comm::CreateFileA("COM1", comm::GENERIC_READ | comm::GENERIC_WRITE, 0, nullptr,
                                         comm::OPEN_EXISTING, comm::FILE_FLAG_OVERLAPPED, nullptr);
    ASSERT_NE(h, comm::INVALID_HANDLE_VALUE);
    comm::COMMTIMEOUTS timeouts{comm::MAXDWORD, 0, 0, 0, 300};
    ASSERT_TRUE(comm::SetCommTimeouts(h, &timeouts));
    std::vector<unsigned char> bytes(1 << 20, 'x');
    comm::OVERLAPPED overlapped{};
    comm::DWORD sent = 0;

    auto start = Clock::now();
    ASSERT_FALSE(comm::WriteFile(h, bytes.data(), bytes.size(), &sent, &overlapped));
    EXPECT_EQ(comm::GetLastError(), comm::ERROR_IO_PENDING);
    EXPECT_FALSE(comm::GetOverlappedResult(h, &overlapped, &sent, comm::FALSE));
    EXPECT_EQ(comm::GetLastError(), comm::ERROR_IO_INCOMPLETE);
    EXPECT_TRUE(comm::GetOverlappedResult(h, &overlapped, &sent, comm::TRUE));
    auto waited = Clock::now() - start;

    EXPECT_GT(sent, 0u);
    EXPECT_LT(sent, bytes.size());
    // The limit is counted in whole milliseconds of the tick clock.
    EXPECT_GE(waited, 299ms) << "the wait lasts until the limit";
    EXPECT_LT(waited, 5s) << "and not much past it";
    comm::CloseHandle(h);
}

TEST_F(PtyTest, AWriteThatThePeerNeverTakesEndsWithinTheTwentySecondLimit)
{
    Rs232cPort port;
    openAndConfigure(port);
    std::vector<unsigned char> bytes(1 << 20, 'x');

    auto start = Clock::now();
    EXPECT_EQ(port.Write(bytes.data(), bytes.size()), 1);
    auto took = Clock::now() - start;

    EXPECT_GE(took, 19s);
    EXPECT_LT(took, 22s);
    std::string arrived = readMaster(bytes.size(), 500ms);
    EXPECT_GT(arrived.size(), 0u);
    EXPECT_LT(arrived.size(), bytes.size());
    port.Close();
}

}  // namespace
}  // namespace commtest
