// The one seam between the port and the operating system: one implementation per
// platform and a scripted one for tests. The free functions of Win32Api.h forward
// to whichever backend is installed.
#pragma once

#include "Win32Api.h"

namespace win32 {

class CommBackend {
public:
    virtual ~CommBackend() = default;

    virtual HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode,
                               LPSECURITY_ATTRIBUTES securityAttributes, DWORD creationDisposition,
                               DWORD flagsAndAttributes, HANDLE templateFile) = 0;
    virtual HANDLE CreateEventA(LPSECURITY_ATTRIBUTES eventAttributes, BOOL manualReset,
                                BOOL initialState, LPCSTR name) = 0;
    virtual BOOL SetCommMask(HANDLE file, DWORD eventMask) = 0;
    virtual BOOL SetupComm(HANDLE file, DWORD inQueue, DWORD outQueue) = 0;
    virtual BOOL SetCommTimeouts(HANDLE file, COMMTIMEOUTS* timeouts) = 0;
    virtual BOOL GetCommState(HANDLE file, DCB* dcb) = 0;
    virtual BOOL SetCommState(HANDLE file, DCB* dcb) = 0;
    virtual BOOL ClearCommError(HANDLE file, DWORD* errors, COMSTAT* stat) = 0;
    virtual BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, DWORD* read,
                          OVERLAPPED* overlapped) = 0;
    virtual BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD toWrite, DWORD* written,
                           OVERLAPPED* overlapped) = 0;
    virtual BOOL GetOverlappedResult(HANDLE file, OVERLAPPED* overlapped, DWORD* transferred,
                                     BOOL wait) = 0;
    virtual DWORD GetLastError() = 0;
    virtual BOOL CloseHandle(HANDLE object) = 0;
    virtual void Sleep(DWORD milliseconds) = 0;
    virtual std::uint64_t GetTickCount64() = 0;
};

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

// The platform's own backend: termios on POSIX, the system's own calls on Windows.
CommBackend& platformCommBackend();

}  // namespace win32
