// The comm layer on POSIX termios: each Win32 call as it is done on a Linux
// serial device or pseudo-terminal.
#pragma once

#include "comm/CommBackend.h"
#include "comm/Deadline.h"
#include "comm/posix/UucpLock.h"

#include <termios.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace comm {

class PosixBackend : public CommBackend {
public:
    PosixBackend() = default;
    ~PosixBackend() override;

    WIN32_COMM_BACKEND_CALLS(WIN32_COMM_OVERRIDE)

    // Win32 result code for an errno value: the one place where the two meet.
    static DWORD errorFromErrno(int error);
    // The same for a call on a line that was open, where EIO, ENXIO and ENODEV
    // mean that the device went away: ERROR_DEVICE_NOT_CONNECTED.
    static DWORD lineErrorFromErrno(int error);
    // reasonFromErrno, with a refused permission told by the device's owner, group
    // and mode unless its group is dialout.
    static std::string permissionReason(const std::string& path, int error);
    // The same errno in words for the operator, a hint added where one helps (a
    // refused permission names the user the process runs as).
    static std::string reasonFromErrno(int error);

    // Where the kernel names its active consoles, one name under /dev each.
    static constexpr const char* activeConsoles = "/sys/class/tty/console/active";
    // Why the device at path is not opened, told from its numbers alone before
    // any open: not a terminal, a console, or the kernel's active console as
    // consoleList names it. Nothing for a serial line.
    struct Refusal {
        DWORD error;
        std::string reason;
    };
    static std::optional<Refusal> refusalBeforeOpen(const std::string& path, const std::string& consoleList);
    // The list of active consoles this backend reads (a test gives its own).
    void SetActiveConsoleList(std::string path) { consoleList_ = std::move(path); }

private:
    struct PendingWrite {
        PendingWrite(Deadline d) : deadline(std::move(d)) {}
        OVERLAPPED* overlapped = nullptr;
        std::vector<unsigned char> bytes;
        DWORD sent = 0;
        Deadline deadline;
    };
    enum class Progress { Done, Waiting, Failed };
    struct Device {
        int fd = -1;
        COMMTIMEOUTS timeouts{};
        std::unique_ptr<PendingWrite> pending;
        UucpLock lock;
    };
    Device* device(HANDLE file);
    BOOL fail(DWORD error);
    // The device and its termios for a DCB call; nullptr with the error set.
    Device* lineOf(HANDLE file, const DCB* dcb, termios& tio);
    HANDLE failOpen(const std::string& path, int error);
    HANDLE failOpen(const std::string& path, DWORD error, const std::string& reason);
    // Sends what the line takes now; Done once every byte has left the driver.
    static Progress advanceWrite(const Device& device, PendingWrite& write, int& error);
    BOOL finishWrite(Device& device, DWORD* transferred, BOOL wait);

    // Locked for finding, adding and removing a handle: two ports may be used
    // from two threads at once. A device itself is used by its port's thread.
    std::mutex handlesLock_;
    std::uintptr_t nextHandle_ = 0x100;
    std::map<HANDLE, Device> devices_;
    std::string consoleList_ = activeConsoles;
    // Nothing waits on an event (every call completes before it returns), so an
    // event is its name and its handle, released at close.
    std::map<HANDLE, std::string> events_;
};

}  // namespace comm
