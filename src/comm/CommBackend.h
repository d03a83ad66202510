// The one seam between the port and the operating system: one implementation per
// platform and a scripted one for tests. The free functions of Win32Api.h forward
// to whichever backend is installed.
//
// Threads: each port is run by one thread at a time (the dialog's user-interface
// thread, pirvctl's only one); ports on different handles may be run by different
// threads at once (the Python module, two stages on two ports), so a backend
// locks its table of handles and keeps each thread's last error, reply wait and
// open failure apart. Opens and closes of different ports may run on different
// threads at once and never wait for each other. Nothing waits
// on a backend's events: every call has completed or failed by the time it returns,
// apart from a write, or a read under a total time-out, whose completion
// GetOverlappedResult then waits for.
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

#include <csignal>
#include <string>

// Each backend's class declares the listed calls (Win32Api.h) with
// WIN32_COMM_BACKEND_CALLS(WIN32_COMM_OVERRIDE).
#define WIN32_COMM_PURE(result, name, parameters, arguments) virtual result name parameters = 0;
#define WIN32_COMM_OVERRIDE(result, name, parameters, arguments) result name parameters override;

namespace comm {

// Why the calling thread's last CreateFileA (or the SetCommState that followed
// it) failed, for the operator: the device it tried and the reason in plain
// words, with a hint where one helps. Both empty after an open that succeeded,
// and from a backend that cannot tell. Kept per thread, as GetLastError is.
struct OpenFailure {
    std::string path;
    std::string reason;
};

OpenFailure LastOpenFailure();
// A backend's CreateFileA sets it for every open, {} for one that succeeded.
void SetLastOpenFailure(OpenFailure failure);

class CommBackend {
public:
    virtual ~CommBackend() = default;

    WIN32_COMM_BACKEND_CALLS(WIN32_COMM_PURE)

    // Every later open, with what it waits for (a connect, a server's
    // answers, the line settings it confirms), ends within ms of now: a caller
    // bounding its whole command (pirvctl's --timeout). A backend whose opens
    // do not wait has nothing to bound.
    virtual void LimitOpens(std::uint64_t ms) { (void)ms; }
    // Every later open, with what it waits for, ends at once, failed with
    // errorOperationAborted, once *flag is not 0: a caller whose signal
    // handler sets it (pirvctl's Ctrl+C), so that a signal does not wait out
    // a silent server's bound. Only a caller that asks for it is cut: the
    // backend's other users never set the flag. nullptr forgets it.
    virtual void AbandonOpensWhen(const volatile std::sig_atomic_t* flag) { (void)flag; }
};

// The installed backend's LimitOpens and AbandonOpensWhen.
void LimitOpens(std::uint64_t ms);
void AbandonOpensWhen(const volatile std::sig_atomic_t* flag);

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

}  // namespace comm
