// The comm layer on POSIX termios: each Win32 call as it is done on a Linux
// serial device or pseudo-terminal.
#pragma once

#include "CommBackend.h"
#include "Deadline.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace win32 {

class PosixBackend : public CommBackend {
public:
    PosixBackend() = default;
    ~PosixBackend() override;

    HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode,
                       LPSECURITY_ATTRIBUTES securityAttributes, DWORD creationDisposition,
                       DWORD flagsAndAttributes, HANDLE templateFile) override;
    HANDLE CreateEventA(LPSECURITY_ATTRIBUTES eventAttributes, BOOL manualReset, BOOL initialState,
                        LPCSTR name) override;
    BOOL SetCommMask(HANDLE file, DWORD eventMask) override;
    BOOL SetupComm(HANDLE file, DWORD inQueue, DWORD outQueue) override;
    BOOL SetCommTimeouts(HANDLE file, COMMTIMEOUTS* timeouts) override;
    BOOL GetCommState(HANDLE file, DCB* dcb) override;
    BOOL SetCommState(HANDLE file, DCB* dcb) override;
    BOOL ClearCommError(HANDLE file, DWORD* errors, COMSTAT* stat) override;
    BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, DWORD* read,
                  OVERLAPPED* overlapped) override;
    BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD toWrite, DWORD* written,
                   OVERLAPPED* overlapped) override;
    BOOL GetOverlappedResult(HANDLE file, OVERLAPPED* overlapped, DWORD* transferred,
                             BOOL wait) override;
    DWORD GetLastError() override;
    BOOL CloseHandle(HANDLE object) override;
    void Sleep(DWORD milliseconds) override;
    std::uint64_t GetTickCount64() override;

    // Win32 result code for an errno value: the one place where the two meet.
    static DWORD errorFromErrno(int error);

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
    };
    struct Event {
        std::string name;
        int references = 0;
    };

    Device* device(HANDLE file);
    BOOL fail(DWORD error);
    // Sends what the line takes now; Done once every byte has left the driver.
    static Progress advanceWrite(const Device& device, PendingWrite& write, int& error);
    BOOL finishWrite(Device& device, DWORD* transferred, BOOL wait);

    std::mutex mutex_;
    std::uintptr_t nextHandle_ = 0x100;
    std::map<HANDLE, Device> devices_;
    // Events are never waited on (every call completes before it returns), so an
    // in-process table of names suffices and nothing outlives the process.
    std::map<HANDLE, std::shared_ptr<Event>> events_;
    std::map<std::string, std::weak_ptr<Event>> eventsByName_;
};

}  // namespace win32
