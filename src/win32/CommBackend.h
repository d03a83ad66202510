// The one seam between the port and the operating system: one implementation per
// platform and a scripted one for tests. The free functions of Win32Api.h forward
// to whichever backend is installed.
//
// Threads: a backend serves one thread, the one that runs the port (the dialog's
// user-interface thread, or pirvctl's only one). It takes no lock, and nothing
// waits on its events: every call has completed or failed by the time it returns,
// apart from a write whose completion GetOverlappedResult then waits for.
//
// A line that hung up (the device unplugged or gone, the peer of a pseudo-terminal
// closed, a network connection closed or reset) fails every later call on its
// handle at once, with GetLastError() == ERROR_DEVICE_NOT_CONNECTED and no wait:
// ClearCommError, ReadFile, WriteFile and a pending GetOverlappedResult alike.
// That one code is how the port learns that its line is lost; every backend
// reports a hang-up with it and with nothing else. CloseHandle still releases
// the handle of a lost line.
#pragma once

#include "Win32Api.h"

#include <string>

// The calls of the interface, written once: declared "virtual ... = 0" here and
// "... override" in each backend's class.
#define WIN32_COMM_BACKEND_CALLS(head, tail)                                                  \
    head HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode,            \
                            LPSECURITY_ATTRIBUTES securityAttributes,                         \
                            DWORD creationDisposition, DWORD flagsAndAttributes,              \
                            HANDLE templateFile) tail;                                        \
    head HANDLE CreateEventA(LPSECURITY_ATTRIBUTES eventAttributes, BOOL manualReset,         \
                             BOOL initialState, LPCSTR name) tail;                            \
    head BOOL SetCommMask(HANDLE file, DWORD eventMask) tail;                                 \
    head BOOL SetupComm(HANDLE file, DWORD inQueue, DWORD outQueue) tail;                     \
    head BOOL SetCommTimeouts(HANDLE file, COMMTIMEOUTS* timeouts) tail;                      \
    head BOOL GetCommState(HANDLE file, DCB* dcb) tail;                                       \
    head BOOL SetCommState(HANDLE file, DCB* dcb) tail;                                       \
    head BOOL ClearCommError(HANDLE file, DWORD* errors, COMSTAT* stat) tail;                 \
    head BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, DWORD* read,                 \
                       OVERLAPPED* overlapped) tail;                                          \
    head BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD toWrite, DWORD* written,           \
                        OVERLAPPED* overlapped) tail;                                         \
    head BOOL GetOverlappedResult(HANDLE file, OVERLAPPED* overlapped, DWORD* transferred,    \
                                  BOOL wait) tail;                                            \
    head DWORD GetLastError() tail;                                                           \
    head BOOL CloseHandle(HANDLE object) tail;                                                \
    head void Sleep(DWORD milliseconds) tail;                                                 \
    head std::uint64_t GetTickCount64() tail

namespace win32 {

// Why the last CreateFileA failed, for the operator: the device it tried and the
// reason in plain words, with a hint where one helps. Both empty after an open
// that succeeded, and from a backend that cannot tell.
struct OpenFailure {
    std::string path;
    std::string reason;
};

class CommBackend {
public:
    virtual ~CommBackend() = default;

    WIN32_COMM_BACKEND_CALLS(virtual, = 0);

    virtual OpenFailure LastOpenFailure() const { return {}; }
    // Every later open, with what it waits for (a connect, a server's
    // answers, the line settings it confirms), ends within ms of now: a caller
    // bounding its whole command (pirvctl's --timeout). A backend whose opens
    // do not wait has nothing to bound.
    virtual void LimitOpens(std::uint64_t ms) { (void)ms; }
};

// The installed backend's LastOpenFailure.
OpenFailure LastOpenFailure();
// The installed backend's LimitOpens.
void LimitOpens(std::uint64_t ms);

// The backend in use: the platform's own unless a test installed another.
CommBackend& commBackend();

// Installs backend for every later call; nullptr restores the platform's own.
// Returns the backend that was installed before.
CommBackend* setCommBackend(CommBackend* backend);

// Installs a backend for as long as it lives, then puts back the one before.
class ScopedCommBackend {
public:
    explicit ScopedCommBackend(CommBackend* backend) : previous_(setCommBackend(backend)) {}
    ~ScopedCommBackend() { setCommBackend(previous_); }
    ScopedCommBackend(const ScopedCommBackend&) = delete;
    ScopedCommBackend& operator=(const ScopedCommBackend&) = delete;

private:
    CommBackend* previous_;
};

// What the free functions use when no backend is installed: the network backend
// in front of the device backend (BackendStack.cpp).
CommBackend& platformCommBackend();
// The platform's device backend alone: termios on POSIX, the system's own calls
// on Windows.
CommBackend& deviceCommBackend();

}  // namespace win32
