// A shared line is refused: the UUCP lock files that ser2net, minicom and cu
// take, named as ser2net names them, taken and honoured by the port (also for
// the device a link resolves to and its other names), only a provably stale one
// taken over, and removed by a stop signal; a device that is no serial line, or
// a terminal in use (a session's, the kernel's console), refused before it is
// opened.
#include "LoopbackTcp.h"
#include "PseudoTerminal.h"
#include "ScopedEnv.h"
#include "Ser2netProcess.h"
#include "SimProcess.h"
#include "controller/StageController.h"
#include "serial/Rs232cPort.h"
#include "comm/CommBackend.h"
#include "comm/posix/PosixBackend.h"
#include "comm/posix/UucpLock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace commtest {
namespace {

using namespace std::chrono_literals;

std::string lockFile(const std::string& devicePath)
{
    return std::string(comm::uucpLockDirectory) + "/" + comm::uucpLockName(devicePath);
}

std::string contents(const std::string& path)
{
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

std::string pidText(long pid)
{
    char text[16];
    std::snprintf(text, sizeof text, "%10ld\n", pid);
    return text;
}

// A process that lives until it is killed: a lock holder that is not this one.
class OtherProcess {
public:
    OtherProcess()
    {
        pid_ = ::fork();
        if (pid_ == 0) {
            ::pause();
            ::_exit(0);
        }
    }
    ~OtherProcess() { end(); }
    pid_t pid() const { return pid_; }
    // Killed and reaped: its PID names no process any more.
    void end()
    {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

TEST(UucpLockName, IsFormedAsSer2netFormsIt)
{
    const std::pair<const char*, const char*> names[] = {
        {"/dev/ttyUSB0", "LCK..ttyUSB0"},
        {"/dev/ttyS0", "LCK..ttyS0"},
        {"/dev/serial/by-id/usb-X", "LCK..serial_by-id_usb-X"},
        {"/run/stage/com1", "LCK.._run_stage_com1"},
        {"/tmp/pirv/COM1", "LCK.._tmp_pirv_COM1"},
        {"/dev/pts/7", ""},  // pseudo-terminal slaves are not locked
    };
    for (const auto& [path, name] : names) EXPECT_EQ(comm::uucpLockName(path), name) << path;
}

class UucpLockTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        PseudoTerminal pty = openPseudoTerminal();
        ASSERT_GE(pty.master, 0);
        master = pty.master;
        slavePath = pty.slavePath;
        Com1Link made = linkAsCom1(slavePath, "pirv-lock");
        ASSERT_NE(made.dir, "");
        dir = made.dir;
        link = made.link;
        com1.emplace("PIRVSAMPLE_COM1", link);
        ASSERT_FALSE(exists(lockFile(link)));
    }
    void TearDown() override
    {
        com1.reset();
        ::unlink(lockFile(link).c_str());
        for (const std::string& path : created) ::unlink(path.c_str());
        ::unlink(link.c_str());
        ::rmdir(dir.c_str());
        if (master >= 0) ::close(master);
    }
    void writeLock(const std::string& path, const std::string& text)
    {
        std::ofstream(path) << text;
        created.push_back(path);
    }

    int master = -1;
    std::string slavePath, dir, link;
    std::optional<ScopedEnv> com1;
    std::vector<std::string> created;
};

TEST_F(UucpLockTest, TheOpenPortHoldsTheLockUntilItCloses)
{
    Rs232cPort port;
    ASSERT_EQ(port.Open("COM1", 128, 128), 1);
    EXPECT_EQ(contents(lockFile(link)), pidText(::getpid())) << "the PID as %10d and a newline";
    EXPECT_EQ(comm::uucpLockHolder(link), ::getpid());
    port.Close();
    EXPECT_FALSE(exists(lockFile(link)));
    EXPECT_EQ(comm::uucpLockHolder(link), std::nullopt);
}

TEST_F(UucpLockTest, ALiveHoldersLockRefusesTheOpenWithItsPid)
{
    OtherProcess holder;
    ASSERT_GT(holder.pid(), 0);
    // Ten characters as ser2net writes them, or the plain digits of other programs.
    for (const std::string& text : {pidText(holder.pid()), std::to_string(holder.pid()) + "\n"}) {
        SCOPED_TRACE(text);
        writeLock(lockFile(link), text);
        EXPECT_EQ(comm::uucpLockHolder(link), holder.pid());
        StageController controller;
        EXPECT_EQ(controller.Open(), StageController::notOpened);
        EXPECT_EQ(StageController::OpenFailureMessage(controller.OpenFailureCause(StageController::notOpened)),
                  "Can not open COM1 port. (" + link + ": another program holds it: PID " +
                      std::to_string(holder.pid()) + " (" + lockFile(link) + "))");
        controller.Close();
        EXPECT_EQ(contents(lockFile(link)), text) << "the holder's lock was left alone";
    }
    struct stat info{};
    ASSERT_EQ(::stat(slavePath.c_str(), &info), 0);
}

TEST_F(UucpLockTest, OnlyALockWhoseProcessIsGoneIsTakenOver)
{
    OtherProcess gone;
    pid_t pid = gone.pid();
    gone.end();
    for (const std::string& text : {pidText(pid), std::to_string(pid) + "\n", std::to_string(pid)}) {
        SCOPED_TRACE("lock holding \"" + text + "\"");
        writeLock(lockFile(link), text);
        EXPECT_EQ(comm::uucpLockHolder(link), std::nullopt);
        Rs232cPort port;
        ASSERT_EQ(port.Open("COM1", 128, 128), 1);
        EXPECT_EQ(contents(lockFile(link)), pidText(::getpid()));
        port.Close();
        EXPECT_FALSE(exists(lockFile(link)));
    }
}

// A lock in a form this program does not read may be another program's all the
// same (ser2net refuses the device on it): the open is refused, the file kept.
TEST_F(UucpLockTest, ALockInAnotherFormRefusesTheOpenWithItsPath)
{
    OtherProcess gone;
    int pid = gone.pid();
    gone.end();
    const std::string forms[] = {
        std::string(reinterpret_cast<const char*>(&pid), sizeof pid),  // the old binary form
        "",
        "garbage\n",
        pidText(0),
        pidText(pid) + "x",
        std::to_string(pid) + " ser2net\n",
        "-" + std::to_string(pid) + "\n",
        "99999999999\n",
    };
    for (const std::string& text : forms) {
        SCOPED_TRACE("lock holding \"" + text + "\"");
        writeLock(lockFile(link), text);
        Rs232cPort port;
        EXPECT_EQ(port.Open("COM1", 128, 128), 0);
        EXPECT_EQ(comm::LastOpenFailure().reason,
                  "locked by " + lockFile(link) + ", which names no PID in a form read here");
        port.Close();
        EXPECT_EQ(contents(lockFile(link)), text) << "the lock was left alone";
    }
}

// A process that kill may not signal (EPERM: it runs under another user, as
// ser2net run as root does) is alive: its lock refuses, as seen by an ordinary
// user when this test runs as root.
TEST_F(UucpLockTest, ALockOfAnotherUsersLiveProcessRefuses)
{
    pid_t holder = ::getpid();
    bool root = ::geteuid() == 0;
    if (!root) {
        holder = 1;
        if (::kill(holder, 0) == 0 || errno != EPERM) GTEST_SKIP() << "no process of another user to name";
    }
    std::string path = dir + "/ttyOther";
    writeLock(lockFile(path), pidText(holder));
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeEnds[0]);
        if (root && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
        errno = 0;
        bool permissionRefused = ::kill(holder, 0) != 0 && errno == EPERM;
        comm::UucpLock lock;
        std::optional<comm::UucpLockRefusal> refusal = lock.Take(path, {});
        std::string said = std::to_string(permissionRefused) + " " +
                           (refusal ? std::to_string(refusal->pid) + " " + refusal->file : "taken");
        lock.Release();
        ssize_t written = ::write(pipeEnds[1], said.data(), said.size());
        ::_exit(written == static_cast<ssize_t>(said.size()) ? 0 : 1);
    }
    ::close(pipeEnds[1]);
    std::string said;
    char buffer[512];
    for (ssize_t n; (n = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;) said.append(buffer, n);
    ::close(pipeEnds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(said, "1 " + std::to_string(holder) + " " + lockFile(path));
    EXPECT_EQ(contents(lockFile(path)), pidText(holder));
}

// Release, and a stop signal, remove only what still names this process: a
// lock taken over meanwhile (this process seen as gone) is another's now.
TEST_F(UucpLockTest, ALockTakenOverMeanwhileIsLeftToItsNewHolder)
{
    OtherProcess holder;
    comm::UucpLock lock;
    ASSERT_EQ(lock.Take(link), std::nullopt);
    ASSERT_EQ(contents(lockFile(link)), pidText(::getpid()));
    std::string taken = pidText(holder.pid());
    ASSERT_EQ(::unlink(lockFile(link).c_str()), 0);
    writeLock(lockFile(link), taken);

    comm::removeHeldUucpLocks();
    EXPECT_EQ(contents(lockFile(link)), taken) << "by the signal handler's removal";
    lock.Release();
    EXPECT_EQ(contents(lockFile(link)), taken) << "by Release";
}

// The lock goes with the process that a stop signal ends, which dies of that
// signal as it would have without the handler.
TEST_F(UucpLockTest, AStopSignalRemovesTheLockAndEndsTheProcess)
{
    for (int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signalNumber));
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        pid_t child = ::fork();
        if (child == 0) {
            ::close(ready[0]);
            comm::removeUucpLocksOnStopSignals();
            comm::UucpLock lock;
            if (lock.Take(link)) ::_exit(2);
            if (::write(ready[1], "r", 1) != 1) ::_exit(3);
            for (;;) ::pause();
        }
        ::close(ready[1]);
        char byte = 0;
        bool started = ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
        if (!started) ::kill(child, SIGKILL);
        int status = 0;
        if (started) {
            EXPECT_EQ(contents(lockFile(link)), pidText(child));
            ::kill(child, signalNumber);
        }
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(started) << status;
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signalNumber) << status;
        EXPECT_FALSE(exists(lockFile(link)));
    }
}

TEST_F(UucpLockTest, TheLockOfTheResolvedDeviceIsHonouredAndTakenToo)
{
    // A device node outside /dev/pts with the pseudo-terminal's numbers, so that
    // the device a by-id style link resolves to has a lock name. The kernel opens
    // a pseudo-terminal only through its own node, but the locks come first.
    struct stat info{};
    ASSERT_EQ(::stat(slavePath.c_str(), &info), 0);
    std::string device = dir + "/ttyX0";
    if (::mknod(device.c_str(), S_IFCHR | 0600, info.st_rdev) != 0) {
        GTEST_SKIP() << "cannot make a device node here: " << std::strerror(errno);
    }
    created.push_back(device);
    std::string byId = dir + "/by-id";
    ASSERT_EQ(::symlink(device.c_str(), byId.c_str()), 0);
    created.push_back(byId);
    EXPECT_EQ(comm::uucpLockNames(byId),
              (std::vector<std::string>{comm::uucpLockName(byId), comm::uucpLockName(device)}));

    ScopedEnv viaLink = ScopedEnv::com1(byId);
    OtherProcess holder;
    writeLock(lockFile(device), pidText(holder.pid()));
    EXPECT_EQ(comm::uucpLockHolder(byId), holder.pid());
    Rs232cPort refused;
    EXPECT_EQ(refused.Open("COM1", 128, 128), 0);
    EXPECT_EQ(comm::LastOpenFailure().reason,
              "another program holds it: PID " + std::to_string(holder.pid()) + " (" + lockFile(device) + ")");
    refused.Close();
    EXPECT_FALSE(exists(lockFile(byId))) << "a refused open keeps no lock";

    // Once the holder is gone, both names are taken, so that a program given
    // either one is refused, and both go at release.
    holder.end();
    comm::UucpLock lock;
    EXPECT_EQ(lock.Take(byId), std::nullopt);
    EXPECT_EQ(contents(lockFile(byId)), pidText(::getpid()));
    EXPECT_EQ(contents(lockFile(device)), pidText(::getpid()));
    lock.Release();
    EXPECT_FALSE(exists(lockFile(byId)));
    EXPECT_FALSE(exists(lockFile(device)));
}

// Another program may have been given another name of the device (a by-id or
// by-path link, the node itself): the lock of each name that leads to it refuses,
// and is neither taken nor taken over.
TEST_F(UucpLockTest, ALockUnderAnotherNameOfTheDeviceRefuses)
{
    std::string alias = dir + "/usb-X";
    ASSERT_EQ(::symlink(slavePath.c_str(), alias.c_str()), 0);
    created.push_back(alias);
    std::string other = dir + "/elsewhere";
    ASSERT_EQ(::symlink("/dev/null", other.c_str()), 0);
    created.push_back(other);
    OtherProcess holder, gone;
    pid_t gonePid = gone.pid();
    gone.end();
    struct Case {
        std::string text;
        long refusedBy;  // -1: taken
    };
    const Case cases[] = {
        {pidText(holder.pid()), holder.pid()},
        {"garbage\n", 0},
        {pidText(gonePid), -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        writeLock(lockFile(alias), c.text);
        comm::UucpLock lock;
        std::optional<comm::UucpLockRefusal> refusal = lock.Take(link, {dir});
        if (c.refusedBy < 0) {
            EXPECT_EQ(refusal.has_value(), false);
            EXPECT_EQ(contents(lockFile(link)), pidText(::getpid()));
        } else {
            ASSERT_TRUE(refusal.has_value());
            EXPECT_EQ(refusal->file, lockFile(alias));
            EXPECT_EQ(refusal->pid, c.refusedBy);
            EXPECT_FALSE(exists(lockFile(link))) << "a refused take keeps no lock";
        }
        lock.Release();
        EXPECT_EQ(contents(lockFile(alias)), c.text) << "the other name's lock was left alone";
    }
    // A lock of a link that leads to another device is no concern of this one.
    writeLock(lockFile(alias), pidText(gonePid));
    writeLock(lockFile(other), pidText(holder.pid()));
    comm::UucpLock lock;
    EXPECT_EQ(lock.Take(link, {dir}).has_value(), false);
}

TEST_F(UucpLockTest, APseudoTerminalSlaveByItsOwnNameTakesNoLock)
{
    ScopedEnv direct = ScopedEnv::com1(slavePath);
    Rs232cPort port;
    ASSERT_EQ(port.Open("COM1", 128, 128), 1);
    EXPECT_EQ(comm::uucpLockNames(slavePath), std::vector<std::string>{});
    port.Close();
}

// --- Devices that are no serial line ---

TEST(TerminalDevice, ConsolesAndOtherDevicesAreRefusedBeforeTheyAreOpened)
{
    const std::pair<const char*, const char*> refused[] = {
        {"/dev/console", "a console, not a serial line"},
        {"/dev/ptmx", "a console, not a serial line"},
        {"/dev/tty", "a console, not a serial line"},
        {"/dev/tty1", "a console, not a serial line"},
        {"/dev/zero", "not a terminal"},
        {"/dev/full", "not a terminal"},
        {"/dev/null", "not a terminal"},
    };
    for (const auto& [path, reason] : refused) {
        if (!exists(path)) continue;
        SCOPED_TRACE(path);
        ScopedEnv com1 = ScopedEnv::com1(path);
        Rs232cPort port;
        EXPECT_EQ(port.Open("COM1", 128, 128), 0);
        EXPECT_EQ(comm::LastOpenFailure().path, path);
        EXPECT_EQ(comm::LastOpenFailure().reason, reason);
        port.Close();
    }
}

// A file that names the active consoles as /sys/class/tty/console/active does.
class ConsoleList {
public:
    explicit ConsoleList(const std::string& names)
    {
        char pattern[] = "/tmp/pirv-console-XXXXXX";
        int fd = ::mkstemp(pattern);
        path_ = fd >= 0 ? pattern : "";
        if (fd >= 0) {
            std::string text = names + "\n";
            bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
            ::close(fd);
            if (!written) path_.clear();
        }
    }
    ~ConsoleList()
    {
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// The kernel's console (console=ttyS0) is refused while it is the console, and
// only then: /dev/ttyS0 is a serial line like any other on a machine whose
// console is elsewhere. Told from the device's numbers, before any open.
TEST(TerminalDevice, TheKernelsActiveConsoleIsRefusedOnlyWhileItIsTheConsole)
{
    struct stat node{};
    if (::stat("/dev/ttyS0", &node) != 0 || major(node.st_rdev) != 4 || ::access("/sys/class/tty/ttyS0", F_OK) != 0)
        GTEST_SKIP() << "no /dev/ttyS0 here";
    const std::pair<const char*, bool> lists[] = {
        {"ttyS0", true},
        {"tty0 ttyS0", true},
        {"ttyS0 tty0", true},
        {"tty0", false},
        {"ttyS1", false},
        {"", false},
    };
    for (const auto& [names, isConsole] : lists) {
        SCOPED_TRACE(std::string("active consoles \"") + names + "\"");
        ConsoleList list(names);
        ASSERT_NE(list.path(), "");
        std::optional<comm::PosixBackend::Refusal> refusal =
            comm::PosixBackend::refusalBeforeOpen("/dev/ttyS0", list.path());
        if (isConsole) {
            ASSERT_TRUE(refusal.has_value());
            EXPECT_EQ(refusal->reason, "the kernel's active console, not a free serial line");
        } else {
            EXPECT_FALSE(refusal.has_value()) << refusal->reason;
        }
    }
    // Without a list to read, the device is judged by its kind alone.
    EXPECT_FALSE(comm::PosixBackend::refusalBeforeOpen("/dev/ttyS0", "/nonexistent/console-list").has_value());
}

// A terminal in use: the operator's own (given as /dev/stdin or /proc/self/fd/0),
// or the line the kernel writes its messages to. Each is refused with its reason
// before a byte is sent or a setting changed, and let in once it is free.
class TerminalInUse : public UucpLockTest {
protected:
    // The terminal's settings and what the port wrote into it.
    termios settings() const
    {
        termios tio{};
        EXPECT_EQ(::tcgetattr(master, &tio), 0);
        return tio;
    }
    std::string written() const
    {
        std::string got;
        char buffer[256];
        for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;) got.append(buffer, n);
        return got;
    }
};

TEST_F(TerminalInUse, ASessionsControllingTerminalIsRefused)
{
    // A session of its own on the pseudo-terminal, as a shell on its terminal.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t session = ::fork();
    if (session == 0) {
        ::close(ready[0]);
        if (::setsid() < 0) ::_exit(2);
        int fd = ::open(slavePath.c_str(), O_RDWR);
        if (fd < 0 || ::ioctl(fd, TIOCSCTTY, 0) != 0 || ::write(ready[1], "r", 1) != 1) ::_exit(3);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char byte = 0;
    bool started = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    ASSERT_GT(session, 0);
    ASSERT_EQ(::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK), 0);
    termios before = settings();
    if (started) {
        Rs232cPort port;
        EXPECT_EQ(port.Open("COM1", 128, 128), 0);
        EXPECT_EQ(comm::LastOpenFailure().reason,
                  "the controlling terminal of session " + std::to_string(session) + ", not a free serial line");
        port.Close();
        EXPECT_FALSE(exists(lockFile(link))) << "a refused open keeps no lock";
        termios after = settings();
        EXPECT_EQ(after.c_lflag, before.c_lflag) << "the terminal is not made raw";
        EXPECT_EQ(after.c_iflag, before.c_iflag);
    }
    ::kill(session, SIGKILL);
    ::waitpid(session, nullptr, 0);
    ASSERT_TRUE(started);
    EXPECT_EQ(written(), "");

    // The session gone, the line is free.
    Rs232cPort port;
    EXPECT_EQ(port.Open("COM1", 128, 128), 1) << comm::LastOpenFailure().reason;
    port.Close();
}

TEST_F(TerminalInUse, TheActiveConsoleIsRefusedWhileItIsTheConsole)
{
    ASSERT_EQ(slavePath.rfind("/dev/", 0), 0u);
    for (bool isConsole : {true, false}) {
        SCOPED_TRACE(isConsole ? "the console" : "another console");
        ConsoleList list(isConsole ? "tty0 " + slavePath.substr(5) : "tty0");
        ASSERT_NE(list.path(), "");
        comm::PosixBackend backend;
        backend.SetActiveConsoleList(list.path());
        comm::HANDLE h = backend.CreateFileA("COM1", comm::GENERIC_READ | comm::GENERIC_WRITE, 0, nullptr,
                                              comm::OPEN_EXISTING, 0, nullptr);
        EXPECT_EQ(h != comm::INVALID_HANDLE_VALUE, !isConsole);
        if (isConsole) {
            EXPECT_EQ(comm::LastOpenFailure().path, link);
            EXPECT_EQ(comm::LastOpenFailure().reason, "the kernel's active console, not a free serial line");
        } else {
            backend.CloseHandle(h);
        }
    }
}

// --- Both ways with ser2net itself ---

// A client of ser2net's raw TCP accepter: connecting makes ser2net open its device.
class Ser2netClient {
public:
    explicit Ser2netClient(std::uint16_t port) : fd_(connectToLoopback(port)) {}
    ~Ser2netClient()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    bool connected() const { return fd_ >= 0; }
    // Everything ser2net sends until it closes the connection or timeoutMs pass.
    std::string readUntilClosed(int timeoutMs)
    {
        std::string text;
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) != 1) continue;
            char buffer[256];
            ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0) {
                closedByServer_ = true;
                break;
            }
            text.append(buffer, static_cast<std::size_t>(n));
        }
        return text;
    }
    bool closedByServer() const { return closedByServer_; }

private:
    int fd_ = -1;
    bool closedByServer_ = false;
};

bool waitFor(const std::function<bool()>& condition, int timeoutMs)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

class Ser2netLock : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sim.started());
        ser2net.emplace(sim.directory(), sim.link(), std::vector<Ser2netProcess::Accepter>{{"socket", "9600n81"}},
                        Ser2netProcess::Locking::uucp);
        ASSERT_TRUE(ser2net->started()) << ser2net->failure();
        com1.emplace("PIRVSAMPLE_COM1", sim.link());
    }
    void TearDown() override
    {
        ser2net.reset();
        com1.reset();
        ::unlink(lockFile(sim.link()).c_str());
    }

    SimProcess sim;
    std::optional<Ser2netProcess> ser2net;
    std::optional<ScopedEnv> com1;
};

TEST_F(Ser2netLock, Ser2netHoldingTheDeviceRefusesUs)
{
    Ser2netClient client(ser2net->port());
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(waitFor([&] { return exists(lockFile(sim.link())); }, 5000)) << "ser2net took no lock";
    EXPECT_EQ(comm::uucpLockHolder(sim.link()), ser2net->pid());

    StageController controller;
    EXPECT_EQ(controller.Open(), StageController::notOpened);
    EXPECT_EQ(controller.OpenFailureCause(StageController::notOpened),
              sim.link() + ": another program holds it: PID " + std::to_string(ser2net->pid()) + " (" +
                  lockFile(sim.link()) + ")");
    controller.Close();
    EXPECT_EQ(contents(lockFile(sim.link())), pidText(ser2net->pid()));
}

TEST_F(Ser2netLock, OurLockMakesSer2netRefuse)
{
    StageController controller;
    ASSERT_EQ(controller.Open(), StageController::done);
    Ser2netClient client(ser2net->port());
    ASSERT_TRUE(client.connected());
    EXPECT_EQ(client.readUntilClosed(5000), "Device open failure: Object was already in use\r\n");
    EXPECT_TRUE(client.closedByServer());
    // Our line still works, untouched by the refused server.
    EXPECT_EQ(controller.QueryPositions(), StageController::done);
    controller.Close();

    // Once the lock is gone, ser2net takes the device.
    Ser2netClient next(ser2net->port());
    ASSERT_TRUE(next.connected());
    EXPECT_TRUE(waitFor([&] { return comm::uucpLockHolder(sim.link()) == ser2net->pid(); }, 5000));
}

}  // namespace
}  // namespace commtest
