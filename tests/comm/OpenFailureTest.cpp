// The termios backend tells why an open failed: the device path and the reason
// in words, the hint included, and nothing once an open has succeeded.
#include "controller/StageController.h"
#include "win32/posix/PosixBackend.h"
#include "win32/posix/PortList.h"

#include "PseudoTerminal.h"
#include "ScopedEnv.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

win32::HANDLE openCom1(win32::PosixBackend& backend, const std::string& path)
{
    ScopedEnv com1 = ScopedEnv::com1(path);
    return backend.CreateFileA("COM1", win32::GENERIC_READ | win32::GENERIC_WRITE, 0, nullptr, win32::OPEN_EXISTING,
                               win32::FILE_FLAG_OVERLAPPED, nullptr);
}

}  // namespace

TEST(OpenFailure, ReasonsInPlainWordsWithAHint)
{
    const std::pair<int, const char*> reasons[] = {
        {EACCES, "permission denied; is your user in the dialout group?"},
        {EPERM, "permission denied; is your user in the dialout group?"},
        {EBUSY, "busy; another program holds it"},
        {ENOTTY, "not a terminal"},
        {ENOENT, "no such device"},
        {ENODEV, "no such device"},
        {ENXIO, "no such device"},
        {EIO, "Input/output error"},
    };
    for (const auto& [error, words] : reasons) {
        EXPECT_EQ(win32::PosixBackend::reasonFromErrno(error), words) << error;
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
    const std::string owner = win32::ownerName(::geteuid()), ownGroup = win32::groupName(::getegid());
    EXPECT_EQ(win32::PosixBackend::permissionReason(path, EACCES),
              "permission denied (owner " + owner + ", group " + ownGroup + ", mode -rw-------)");
    EXPECT_EQ(win32::PosixBackend::permissionReason(path, EBUSY), "busy; another program holds it");
    EXPECT_EQ(win32::PosixBackend::permissionReason("/nonexistent/ttyX", EACCES),
              "permission denied; is your user in the dialout group?");
    if (struct group* dialout = ::getgrnam("dialout"); dialout && ::chown(path, ::geteuid(), dialout->gr_gid) == 0) {
        EXPECT_EQ(win32::PosixBackend::permissionReason(path, EPERM),
                  "permission denied; is your user in the dialout group?");
    }
    ::unlink(path);
}

// Every errno by which a device that went away (an adapter pulled, a
// pseudo-terminal's peer closed) fails a call on its open line is the hang-up;
// before the open the same errno is an ordinary failure.
TEST(OpenFailure, EachErrnoOfAVanishedDeviceIsTheHangUpOnAnOpenLine)
{
    const std::pair<int, win32::DWORD> vanished[] = {
        {EIO, win32::ERROR_DEVICE_NOT_CONNECTED},
        {ENXIO, win32::ERROR_FILE_NOT_FOUND},
        {ENODEV, win32::ERROR_FILE_NOT_FOUND},
    };
    for (const auto& [error, beforeOpen] : vanished) {
        EXPECT_EQ(win32::PosixBackend::lineErrorFromErrno(error), win32::ERROR_DEVICE_NOT_CONNECTED) << error;
        EXPECT_EQ(win32::PosixBackend::errorFromErrno(error), beforeOpen) << error;
    }
    // Other failures on an open line are no hang-up.
    for (int error : {EAGAIN, EINVAL, EBADF, EACCES, EINTR}) {
        EXPECT_NE(win32::PosixBackend::lineErrorFromErrno(error), win32::ERROR_DEVICE_NOT_CONNECTED) << error;
    }
}

TEST(OpenFailure, TellsThePathAndReasonOfTheLastFailedOpen)
{
    PseudoTerminal pty = openPseudoTerminal();
    ASSERT_GE(pty.master, 0);
    int master = pty.master;
    std::string terminal = pty.slavePath;

    win32::PosixBackend backend;
    EXPECT_EQ(win32::LastOpenFailure().path, "");

    EXPECT_EQ(openCom1(backend, "/nonexistent/ttyX"), win32::INVALID_HANDLE_VALUE);
    EXPECT_EQ(win32::LastOpenFailure().path, "/nonexistent/ttyX");
    EXPECT_EQ(win32::LastOpenFailure().reason, "no such device");

    EXPECT_EQ(openCom1(backend, "/dev/null"), win32::INVALID_HANDLE_VALUE);
    EXPECT_EQ(win32::LastOpenFailure().path, "/dev/null");
    EXPECT_EQ(win32::LastOpenFailure().reason, "not a terminal");

    win32::HANDLE first = openCom1(backend, terminal);
    ASSERT_NE(first, win32::INVALID_HANDLE_VALUE);
    EXPECT_EQ(win32::LastOpenFailure().path, "") << "a success leaves no stale cause";
    EXPECT_EQ(win32::LastOpenFailure().reason, "");

    // The first handle holds the device exclusively.
    EXPECT_EQ(openCom1(backend, terminal), win32::INVALID_HANDLE_VALUE);
    EXPECT_EQ(win32::LastOpenFailure().path, terminal);
    EXPECT_EQ(win32::LastOpenFailure().reason, "busy; another program holds it");
    EXPECT_EQ(backend.GetLastError(), win32::ERROR_SHARING_VIOLATION);

    backend.CloseHandle(first);
    ::close(master);
}

// Each controller opens the port it was given and keeps why that failed: a
// later open elsewhere does not change what it tells.
TEST(OpenFailure, EachControllerKeepsTheCauseOfItsOwnOpen)
{
    StageController missing("/nonexistent/pirvsample-own-cause");
    StageController notATerminal("/dev/null");
    EXPECT_EQ(missing.Open(), StageController::notOpened);
    EXPECT_EQ(notATerminal.Open(), StageController::notOpened);
    EXPECT_EQ(missing.OpenFailureCause(StageController::notOpened), "/nonexistent/pirvsample-own-cause: no such device");
    EXPECT_EQ(notATerminal.OpenFailureCause(StageController::notOpened), "/dev/null: not a terminal");
    missing.Close();
    notATerminal.Close();
}
