// A shared line is refused: the UUCP lock files that ser2net, minicom and cu
// take, named as ser2net names them, taken and honoured by the port (also for
// the device a link resolves to), a stale one taken over; and a device that is
// no serial line refused before it is opened.
#include "LoopbackTcp.h"
#include "PseudoTerminal.h"
#include "ScopedEnv.h"
#include "Ser2netProcess.h"
#include "SimProcess.h"
#include "controller/StageController.h"
#include "serial/Rs232cPort.h"
#include "win32/CommBackend.h"
#include "win32/posix/UucpLock.h"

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
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace commtest {
namespace {

using namespace std::chrono_literals;

std::string lockFile(const std::string& devicePath)
{
    return std::string(win32::uucpLockDirectory) + "/" + win32::uucpLockName(devicePath);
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
    for (const auto& [path, name] : names) EXPECT_EQ(win32::uucpLockName(path), name) << path;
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
    EXPECT_EQ(win32::uucpLockHolder(link), ::getpid());
    port.Close();
    EXPECT_FALSE(exists(lockFile(link)));
    EXPECT_EQ(win32::uucpLockHolder(link), std::nullopt);
}

TEST_F(UucpLockTest, ALiveHoldersLockRefusesTheOpenWithItsPid)
{
    OtherProcess holder;
    ASSERT_GT(holder.pid(), 0);
    // Ten characters as ser2net writes them, or the plain digits of other programs.
    for (const std::string& text : {pidText(holder.pid()), std::to_string(holder.pid()) + "\n"}) {
        SCOPED_TRACE(text);
        writeLock(lockFile(link), text);
        EXPECT_EQ(win32::uucpLockHolder(link), holder.pid());
        StageController controller;
        EXPECT_EQ(controller.Open(), StageController::notOpened);
        EXPECT_EQ(StageController::OpenFailureMessage(controller.OpenFailureCause(StageController::notOpened)),
                  "Can not open COM1 port. (" + link + ": another program holds it: PID " +
                      std::to_string(holder.pid()) + ")");
        controller.Close();
        EXPECT_EQ(contents(lockFile(link)), text) << "the holder's lock was left alone";
    }
    struct stat info{};
    ASSERT_EQ(::stat(slavePath.c_str(), &info), 0);
}

TEST_F(UucpLockTest, AStaleLockIsTakenOver)
{
    OtherProcess gone;
    pid_t pid = gone.pid();
    gone.end();
    const std::string stale[] = {pidText(pid), "", "garbage\n", pidText(0)};
    for (const std::string& text : stale) {
        SCOPED_TRACE("lock holding \"" + text + "\"");
        writeLock(lockFile(link), text);
        EXPECT_EQ(win32::uucpLockHolder(link), std::nullopt);
        Rs232cPort port;
        ASSERT_EQ(port.Open("COM1", 128, 128), 1);
        EXPECT_EQ(contents(lockFile(link)), pidText(::getpid()));
        port.Close();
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
    EXPECT_EQ(win32::uucpLockNames(byId),
              (std::vector<std::string>{win32::uucpLockName(byId), win32::uucpLockName(device)}));

    ScopedEnv viaLink = ScopedEnv::com1(byId);
    OtherProcess holder;
    writeLock(lockFile(device), pidText(holder.pid()));
    EXPECT_EQ(win32::uucpLockHolder(byId), holder.pid());
    Rs232cPort refused;
    EXPECT_EQ(refused.Open("COM1", 128, 128), 0);
    EXPECT_EQ(win32::LastOpenFailure().reason, "another program holds it: PID " + std::to_string(holder.pid()));
    refused.Close();
    EXPECT_FALSE(exists(lockFile(byId))) << "a refused open keeps no lock";

    // Once the holder is gone, both names are taken, so that a program given
    // either one is refused, and both go at release.
    holder.end();
    win32::UucpLock lock;
    EXPECT_EQ(lock.Take(byId), std::nullopt);
    EXPECT_EQ(contents(lockFile(byId)), pidText(::getpid()));
    EXPECT_EQ(contents(lockFile(device)), pidText(::getpid()));
    lock.Release();
    EXPECT_FALSE(exists(lockFile(byId)));
    EXPECT_FALSE(exists(lockFile(device)));
}

TEST_F(UucpLockTest, APseudoTerminalSlaveByItsOwnNameTakesNoLock)
{
    ScopedEnv direct = ScopedEnv::com1(slavePath);
    Rs232cPort port;
    ASSERT_EQ(port.Open("COM1", 128, 128), 1);
    EXPECT_EQ(win32::uucpLockNames(slavePath), std::vector<std::string>{});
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
        EXPECT_EQ(win32::LastOpenFailure().path, path);
        EXPECT_EQ(win32::LastOpenFailure().reason, reason);
        port.Close();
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
    EXPECT_EQ(win32::uucpLockHolder(sim.link()), ser2net->pid());

    StageController controller;
    EXPECT_EQ(controller.Open(), StageController::notOpened);
    EXPECT_EQ(controller.OpenFailureCause(StageController::notOpened),
              sim.link() + ": another program holds it: PID " + std::to_string(ser2net->pid()));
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
    EXPECT_TRUE(waitFor([&] { return win32::uucpLockHolder(sim.link()) == ser2net->pid(); }, 5000));
}

}  // namespace
}  // namespace commtest
