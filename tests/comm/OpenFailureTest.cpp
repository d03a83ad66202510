// The termios backend tells why an open failed: the device path and the reason
// in words, the hint included, and nothing once an open has succeeded.
#include "controller/StageController.h"
#include "comm/posix/PosixBackend.h"
#include "comm/PortList.h"

#include "PseudoTerminal.h"
#include "ScopedEnv.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

comm::HANDLE openCom1(comm::PosixBackend& backend, const std::string& path)
{
    ScopedEnv com1 = ScopedEnv::com1(path);
    return backend.CreateFileA("COM1", comm::GENERIC_READ | comm::GENERIC_WRITE, 0, nullptr, comm::OPEN_EXISTING,
                               comm::FILE_FLAG_OVERLAPPED, nullptr);
}

}  // namespace

// The permission hint names the user the process runs as, as the kernel judged
// it: a server that Starter runs as tango is told about tango, not about the
// operator who set it up.
namespace {

std::string hintAs(uid_t uid, int error)
{
    int words[2];
    if (::pipe(words) != 0) return "no pipe";
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(words[0]);
        if (::setresuid(uid, uid, uid) != 0) _exit(1);
        std::string reason = comm::PosixBackend::reasonFromErrno(error);
        _exit(::write(words[1], reason.data(), reason.size()) == static_cast<ssize_t>(reason.size()) ? 0 : 1);
    }
    ::close(words[1]);
    std::string reason;
    char buffer[256];
    for (ssize_t n; (n = ::read(words[0], buffer, sizeof buffer)) > 0;) reason.append(buffer, static_cast<std::size_t>(n));
    ::close(words[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? reason : "could not run as " + std::to_string(uid);
}

}  // namespace

TEST(OpenFailure, APermissionRefusedNamesTheUserTheProcessRunsAs)
{
    const std::string own = "permission denied; is the user " + comm::ownerName(::geteuid()) + " in the dialout group?";
    EXPECT_EQ(comm::PosixBackend::reasonFromErrno(EACCES), own);
    EXPECT_EQ(comm::PosixBackend::reasonFromErrno(EPERM), own);
    if (::geteuid() != 0) GTEST_SKIP() << "another user needs root to become";
    struct Case {
        uid_t uid;
        std::string name;
    };
    // nobody, a user with no name, and tango (Debian's Starter runs servers as
    // tango) where it exists.
    std::vector<Case> cases = {{65534, comm::ownerName(65534)}, {64999, "64999"}};
    if (struct passwd* tango = ::getpwnam("tango")) cases.push_back({tango->pw_uid, "tango"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hintAs(c.uid, EACCES), "permission denied; is the user " + c.name + " in the dialout group?");
    }
}

TEST(OpenFailure, ReasonsInPlainWordsWithAHint)
{
    const std::pair<int, const char*> reasons[] = {
        {EBUSY, "busy; another program holds it"},
        {ENOTTY, "not a terminal"},
        {ENOENT, "no such device"},
        {ENODEV, "no such device"},
        {ENXIO, "no such device"},
        {EIO, "Input/output error"},
    };
    for (const auto& [error, words] : reasons) {
        EXPECT_EQ(comm::PosixBackend::reasonFromErrno(error), words) << error;
    }
}

// The dialout hint only where it helps: on a device of another group the
// reason says who may open it.
TEST(OpenFailure, APermissionRefusedNamesDialoutOnlyWhenTheDeviceIsDialouts)
{
    char path[] = "/tmp/pirv-perm-XXXXXX";
    int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ::close(fd);
    ::chmod(path, 0600);
    const std::string owner = comm::ownerName(::geteuid()), ownGroup = comm::groupName(::getegid());
    EXPECT_EQ(comm::PosixBackend::permissionReason(path, EACCES),
              "permission denied (owner " + owner + ", group " + ownGroup + ", mode -rw-------)");
    EXPECT_EQ(comm::PosixBackend::permissionReason(path, EBUSY), "busy; another program holds it");
    const std::string hint = "permission denied; is the user " + owner + " in the dialout group?";
    EXPECT_EQ(comm::PosixBackend::permissionReason("/nonexistent/ttyX", EACCES), hint);
    if (struct group* dialout = ::getgrnam("dialout"); dialout && ::chown(path, ::geteuid(), dialout->gr_gid) == 0) {
        EXPECT_EQ(comm::PosixBackend::permissionReason(path, EPERM), hint);
    }
    ::unlink(path);
}

// Every errno by which a device that went away (an adapter pulled, a
// pseudo-terminal's peer closed) fails a call on its open line is the hang-up;
// before the open the same errno is an ordinary failure.
TEST(OpenFailure, EachErrnoOfAVanishedDeviceIsTheHangUpOnAnOpenLine)
{
    const std::pair<int, comm::DWORD> vanished[] = {
        {EIO, comm::ERROR_DEVICE_NOT_CONNECTED},
        {ENXIO, comm::ERROR_FILE_NOT_FOUND},
        {ENODEV, comm::ERROR_FILE_NOT_FOUND},
    };
    for (const auto& [error, beforeOpen] : vanished) {
        EXPECT_EQ(comm::PosixBackend::lineErrorFromErrno(error), comm::ERROR_DEVICE_NOT_CONNECTED) << error;
        EXPECT_EQ(comm::PosixBackend::errorFromErrno(error), beforeOpen) << error;
    }
    // Other failures on an open line are no hang-up.
    for (int error : {EAGAIN, EINVAL, EBADF, EACCES, EINTR}) {
        EXPECT_NE(comm::PosixBackend::lineErrorFromErrno(error), comm::ERROR_DEVICE_NOT_CONNECTED) << error;
    }
}

TEST(OpenFailure, TellsThePathAndReasonOfTheLastFailedOpen)
{
    PseudoTerminal pty = openPseudoTerminal();
    ASSERT_GE(pty.master, 0);
    int master = pty.master;
    std::string terminal = pty.slavePath;

    comm::PosixBackend backend;
    EXPECT_EQ(comm::LastOpenFailure().path, "");

    EXPECT_EQ(openCom1(backend, "/nonexistent/ttyX"), comm::INVALID_HANDLE_VALUE);
    EXPECT_EQ(comm::LastOpenFailure().path, "/nonexistent/ttyX");
    EXPECT_EQ(comm::LastOpenFailure().reason, "no such device");

    EXPECT_EQ(openCom1(backend, "/dev/null"), comm::INVALID_HANDLE_VALUE);
    EXPECT_EQ(comm::LastOpenFailure().path, "/dev/null");
    EXPECT_EQ(comm::LastOpenFailure().reason, "not a terminal");

    comm::HANDLE first = openCom1(backend, terminal);
    ASSERT_NE(first, comm::INVALID_HANDLE_VALUE);
    EXPECT_EQ(comm::LastOpenFailure().path, "") << "a success leaves no stale cause";
    EXPECT_EQ(comm::LastOpenFailure().reason, "");

    // The first handle holds the device exclusively.
    EXPECT_EQ(openCom1(backend, terminal), comm::INVALID_HANDLE_VALUE);
    EXPECT_EQ(comm::LastOpenFailure().path, terminal);
    EXPECT_EQ(comm::LastOpenFailure().reason, "busy; another program holds it");
    EXPECT_EQ(backend.GetLastError(), comm::ERROR_SHARING_VIOLATION);

    backend.CloseHandle(first);
    ::close(master);
}

// Each controller opens the port it was given and keeps why that failed: a
// later open elsewhere does not change what it tells.
TEST(OpenFailure, EachControllerKeepsTheCauseOfItsOwnOpen)
{
    StageController missing("/nonexistent/pirvsample-own-cause");
    StageController notATerminal("/dev/null");
    EXPECT_EQ(missing.Open(), StageController::failed);
    EXPECT_EQ(notATerminal.Open(), StageController::failed);
    EXPECT_EQ(missing.OpenFailureCause(StageController::failed), "/nonexistent/pirvsample-own-cause: no such device");
    EXPECT_EQ(notATerminal.OpenFailureCause(StageController::failed), "/dev/null: not a terminal");
    missing.Close();
    notATerminal.Close();
}
