// The comm layer on Windows: each call is the platform's own, with the same
// arguments and the same records, so the port behaves exactly as the system's
// serial driver makes it behave.
#include "comm/CommBackend.h"
#include "comm/PortNames.h"
#include "comm/windows/WindowsHangUp.h"

#include <optional>
#include <string>

namespace comm {

namespace {

// The system's port a name stands for (a URL is the network backend's, in
// front of this one): the name itself, but COM10 and above open only by their
// device name.
std::string systemPortName(const char* fileName)
{
    std::string name = fileName;
    std::optional<int> number = comPortNumber(name);
    if (number && *number >= 10 && name.rfind("\\\\.\\", 0) != 0) return "\\\\.\\" + name;
    return name;
}

// A handle whose device went away fails as the driver has it; the layer's
// contract names one code for a hang-up.
BOOL onLine(HANDLE file, BOOL ok)
{
    if (!ok) {
        DWORD error = ::GetLastError();
        auto deviceAnswers = [file] {
            DWORD errors = 0;
            ::COMSTAT stat{};
            return ::ClearCommError(file, &errors, &stat) != 0;
        };
        ::SetLastError(MeansHangUp(error, deviceAnswers) ? comm::ERROR_DEVICE_NOT_CONNECTED : error);
    }
    return ok;
}

// Sleep's waits end on the system's timer tick, often 15.6 ms apart; a
// high-resolution timer (Windows 10 1803 on) ends one to the microsecond. One a
// thread, kept for the thread's life.
constexpr DWORD createHighResolution = 0x00000002;  // CREATE_WAITABLE_TIMER_HIGH_RESOLUTION

struct WaitableTimer {
    WaitableTimer()
        : handle(::CreateWaitableTimerExW(nullptr, nullptr, createHighResolution, TIMER_ALL_ACCESS))
    {
        // An older system refuses the flag: its timer is as fine as the system's tick.
        if (handle == nullptr) handle = ::CreateWaitableTimerW(nullptr, FALSE, nullptr);
    }
    ~WaitableTimer()
    {
        if (handle != nullptr) ::CloseHandle(handle);
    }
    WaitableTimer(const WaitableTimer&) = delete;
    WaitableTimer& operator=(const WaitableTimer&) = delete;
    HANDLE handle;
};

class WindowsBackend : public CommBackend {
public:
    HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode,
                       LPSECURITY_ATTRIBUTES securityAttributes, DWORD creationDisposition,
                       DWORD flagsAndAttributes, HANDLE templateFile) override
    {
        std::string name = fileName ? systemPortName(fileName) : std::string();
        HANDLE handle = ::CreateFileA(fileName ? name.c_str() : nullptr, desiredAccess, shareMode,
                                      securityAttributes, creationDisposition, flagsAndAttributes, templateFile);
        DWORD error = ::GetLastError();
        SetLastOpenFailure({});
        if (handle == INVALID_HANDLE_VALUE) SetLastOpenFailure({name, reasonFor(error)});
        // What waits in the input is an earlier run's: a reply to another query.
        else ::PurgeComm(handle, PURGE_RXCLEAR);
        // Put back for the caller, as the system left it.
        ::SetLastError(error);
        return handle;
    }

    HANDLE CreateEventA(LPSECURITY_ATTRIBUTES eventAttributes, BOOL manualReset, BOOL initialState,
                        LPCSTR name) override
    {
        return ::CreateEventA(eventAttributes, manualReset, initialState, name);
    }

    BOOL SetCommMask(HANDLE file, DWORD eventMask) override { return ::SetCommMask(file, eventMask); }

    BOOL SetupComm(HANDLE file, DWORD inQueue, DWORD outQueue) override
    {
        return ::SetupComm(file, inQueue, outQueue);
    }

    BOOL SetCommTimeouts(HANDLE file, COMMTIMEOUTS* timeouts) override
    {
        return ::SetCommTimeouts(file, timeouts);
    }

    BOOL GetCommState(HANDLE file, DCB* dcb) override { return ::GetCommState(file, dcb); }
    BOOL SetCommState(HANDLE file, DCB* dcb) override { return ::SetCommState(file, dcb); }

    BOOL ClearCommError(HANDLE file, DWORD* errors, COMSTAT* stat) override
    {
        return onLine(file, ::ClearCommError(file, errors, stat));
    }

    BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, DWORD* read,
                  OVERLAPPED* overlapped) override
    {
        return onLine(file, ::ReadFile(file, buffer, toRead, read, overlapped));
    }

    BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD toWrite, DWORD* written,
                   OVERLAPPED* overlapped) override
    {
        return onLine(file, ::WriteFile(file, buffer, toWrite, written, overlapped));
    }

    BOOL GetOverlappedResult(HANDLE file, OVERLAPPED* overlapped, DWORD* transferred,
                             BOOL wait) override
    {
        return onLine(file, ::GetOverlappedResult(file, overlapped, transferred, wait));
    }

    DWORD GetLastError() override { return ::GetLastError(); }
    BOOL CloseHandle(HANDLE object) override { return ::CloseHandle(object); }
    void Sleep(DWORD milliseconds) override { ::Sleep(milliseconds); }
    std::uint64_t GetTickCount64() override { return ::GetTickCount64(); }
    BOOL QueryPerformanceCounter(LARGE_INTEGER* count) override { return ::QueryPerformanceCounter(count); }
    BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) override
    {
        return ::QueryPerformanceFrequency(frequency);
    }

    void SleepMicroseconds(DWORD microseconds) override
    {
        thread_local WaitableTimer timer;
        LARGE_INTEGER due{};
        due.QuadPart = -static_cast<LONGLONG>(microseconds) * 10;  // relative, in 100 ns
        if (timer.handle == nullptr || !::SetWaitableTimer(timer.handle, &due, 0, nullptr, nullptr, FALSE)) {
            ::Sleep((microseconds + 999) / 1000);
            return;
        }
        ::WaitForSingleObject(timer.handle, INFINITE);
    }

private:
    // The system's error in the words the POSIX backend uses for the same cause.
    static std::string reasonFor(DWORD error)
    {
        switch (error) {
        case ERROR_FILE_NOT_FOUND: return "no such device";
        // Windows opens a serial port for one program at a time.
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION: return "busy; another program holds it";
        default: return "error " + std::to_string(error);
        }
    }

};

}  // namespace

CommBackend& deviceCommBackend()
{
    static WindowsBackend devices;
    return devices;
}

}  // namespace comm
