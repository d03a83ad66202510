// The comm layer on Windows: each call is the platform's own, with the same
// arguments and the same records, so the port behaves exactly as the system's
// serial driver makes it behave.
#include "CommBackend.h"

namespace win32 {

namespace {

// Keeps no state: handles, records and error codes are the system's own. The leading :: on each
// call matters, because a plain name would find the member itself and recurse without end.
// LastOpenFailure and LimitOpens are inherited, so the first reports nothing and the second has no
// effect.
class WindowsBackend : public CommBackend {
public:
    HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode,
                       LPSECURITY_ATTRIBUTES securityAttributes, DWORD creationDisposition,
                       DWORD flagsAndAttributes, HANDLE templateFile) override
    {
        return ::CreateFileA(fileName, desiredAccess, shareMode, securityAttributes,
                             creationDisposition, flagsAndAttributes, templateFile);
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
        // The system also clears the line's error flag here, which lets transfers go on after a
        // framing or overrun error.
        return ::ClearCommError(file, errors, stat);
    }

    BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, DWORD* read,
                  OVERLAPPED* overlapped) override
    {
        // For an overlapped handle, FALSE with ERROR_IO_PENDING means the read is under way;
        // buffer and overlapped must then stay valid until it completes.
        return ::ReadFile(file, buffer, toRead, read, overlapped);
    }

    BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD toWrite, DWORD* written,
                   OVERLAPPED* overlapped) override
    {
        return ::WriteFile(file, buffer, toWrite, written, overlapped);
    }

    BOOL GetOverlappedResult(HANDLE file, OVERLAPPED* overlapped, DWORD* transferred,
                             BOOL wait) override
    {
        // With wait FALSE, a transfer still running gives FALSE and ERROR_IO_INCOMPLETE instead of
        // blocking.
        return ::GetOverlappedResult(file, overlapped, transferred, wait);
    }

    // Reads the calling thread's code, which a later system call may overwrite. The methods above
    // therefore do nothing after their own call.
    DWORD GetLastError() override { return ::GetLastError(); }
    BOOL CloseHandle(HANDLE object) override { return ::CloseHandle(object); }
    void Sleep(DWORD milliseconds) override { ::Sleep(milliseconds); }
    std::uint64_t GetTickCount64() override { return ::GetTickCount64(); }
};

}  // namespace

CommBackend& platformCommBackend()
{
    // Built on first use, so callers during static initialization find it ready.
    static WindowsBackend backend;
    return backend;
}

}  // namespace win32
