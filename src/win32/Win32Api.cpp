/*
 * Routes the free comm functions to one process-wide backend. Each call looks the backend up
 * afresh, so installing another takes effect with the very next call. A handle means something
 * only to the backend that issued it, so a port should be opened, used and closed under the same
 * one.
 */
#include "win32/CommBackend.h"

namespace win32 {

namespace {
// Borrowed, not owned: whoever installs a backend keeps it alive until another takes its place.
// Null stands for the platform's own.
CommBackend* installed = nullptr;
}

CommBackend& commBackend() { return installed ? *installed : platformCommBackend(); }

// The return value is null when the platform's own was in use, so handing it back to this function
// restores exactly the earlier state.
CommBackend* setCommBackend(CommBackend* backend)
{
    CommBackend* before = installed;
    installed = backend;
    return before;
}

HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode,
                   LPSECURITY_ATTRIBUTES securityAttributes, DWORD creationDisposition,
                   DWORD flagsAndAttributes, HANDLE templateFile)
{
    return commBackend().CreateFileA(fileName, desiredAccess, shareMode, securityAttributes,
                                     creationDisposition, flagsAndAttributes, templateFile);
}

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES eventAttributes, BOOL manualReset, BOOL initialState,
                    LPCSTR name)
{
    return commBackend().CreateEventA(eventAttributes, manualReset, initialState, name);
}

BOOL SetCommMask(HANDLE file, DWORD eventMask) { return commBackend().SetCommMask(file, eventMask); }
BOOL SetupComm(HANDLE file, DWORD inQueue, DWORD outQueue) { return commBackend().SetupComm(file, inQueue, outQueue); }
BOOL SetCommTimeouts(HANDLE file, COMMTIMEOUTS* timeouts) { return commBackend().SetCommTimeouts(file, timeouts); }
BOOL GetCommState(HANDLE file, DCB* dcb) { return commBackend().GetCommState(file, dcb); }
BOOL SetCommState(HANDLE file, DCB* dcb) { return commBackend().SetCommState(file, dcb); }
BOOL ClearCommError(HANDLE file, DWORD* errors, COMSTAT* stat) { return commBackend().ClearCommError(file, errors, stat); }

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, DWORD* read, OVERLAPPED* overlapped)
{
    return commBackend().ReadFile(file, buffer, toRead, read, overlapped);
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD toWrite, DWORD* written, OVERLAPPED* overlapped)
{
    return commBackend().WriteFile(file, buffer, toWrite, written, overlapped);
}

BOOL GetOverlappedResult(HANDLE file, OVERLAPPED* overlapped, DWORD* transferred, BOOL wait)
{
    return commBackend().GetOverlappedResult(file, overlapped, transferred, wait);
}

// Asks the backend installed now, so it must be called before a switch of backend if the code of
// an earlier failure is wanted.
DWORD GetLastError() { return commBackend().GetLastError(); }
BOOL CloseHandle(HANDLE object) { return commBackend().CloseHandle(object); }
void Sleep(DWORD milliseconds) { commBackend().Sleep(milliseconds); }
std::uint64_t GetTickCount64() { return commBackend().GetTickCount64(); }
OpenFailure LastOpenFailure() { return commBackend().LastOpenFailure(); }
void LimitOpens(std::uint64_t ms) { commBackend().LimitOpens(ms); }

}  // namespace win32
