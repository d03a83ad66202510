// The subset of the Win32 serial and synchronisation interface that the port
// uses. Every call goes to the installed CommBackend, so the same port code runs
// on termios, on the platform's own calls, or on a scripted fake in tests.
#pragma once

#include <cstdint>

#ifdef _WIN32

// On Windows the types are the platform's own, so that every record passes
// straight through to the system. Its constants are macros there, which would
// turn comm::TRUE into nonsense; they give way to the constants below, whose
// values are the platform's fixed ones. Windows-only code that includes this
// header spells them comm:: too.
#include "platform/WindowsHeaders.h"

#undef FALSE
#undef TRUE
#undef MAXDWORD
#undef GENERIC_READ
#undef GENERIC_WRITE
#undef OPEN_EXISTING
#undef FILE_FLAG_OVERLAPPED
#undef EV_RXCHAR
#undef ERROR_FILE_NOT_FOUND
#undef ERROR_ACCESS_DENIED
#undef ERROR_INVALID_HANDLE
#undef ERROR_GEN_FAILURE
#undef ERROR_SHARING_VIOLATION
#undef ERROR_INVALID_PARAMETER
#undef ERROR_SEM_TIMEOUT
#undef ERROR_INVALID_NAME
#undef ERROR_IO_INCOMPLETE
#undef ERROR_IO_PENDING
#undef ERROR_DEVICE_NOT_CONNECTED
#undef NOPARITY
#undef ODDPARITY
#undef EVENPARITY
#undef MARKPARITY
#undef SPACEPARITY
#undef ONESTOPBIT
#undef ONE5STOPBITS
#undef TWOSTOPBITS
#undef DTR_CONTROL_DISABLE
#undef DTR_CONTROL_ENABLE
#undef RTS_CONTROL_DISABLE
#undef RTS_CONTROL_ENABLE
#undef RTS_CONTROL_HANDSHAKE
#undef INVALID_HANDLE_VALUE

namespace comm {

using ::BOOL;
using ::BYTE;
using ::WORD;
using ::DWORD;
using ::ULONG_PTR;
using ::HANDLE;
using ::LPCSTR;
using ::LPVOID;
using ::LPCVOID;
using ::LPSECURITY_ATTRIBUTES;
using ::DCB;
using ::COMMTIMEOUTS;
using ::COMSTAT;
using ::OVERLAPPED;
using ::LARGE_INTEGER;

}  // namespace comm

#else

namespace comm {

using BOOL = int;
using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using ULONG_PTR = std::uintptr_t;
using HANDLE = void*;
using LPCSTR = const char*;
using LPVOID = void*;
using LPCVOID = const void*;
using LPSECURITY_ATTRIBUTES = void*;

struct DCB {
    DWORD DCBlength;
    DWORD BaudRate;
    DWORD fBinary : 1;
    DWORD fParity : 1;
    DWORD fOutxCtsFlow : 1;
    DWORD fOutxDsrFlow : 1;
    DWORD fDtrControl : 2;
    DWORD fDsrSensitivity : 1;
    DWORD fTXContinueOnXoff : 1;
    DWORD fOutX : 1;
    DWORD fInX : 1;
    DWORD fErrorChar : 1;
    DWORD fNull : 1;
    DWORD fRtsControl : 2;
    DWORD fAbortOnError : 1;
    DWORD fDummy2 : 17;
    WORD wReserved;
    WORD XonLim;
    WORD XoffLim;
    BYTE ByteSize;
    BYTE Parity;
    BYTE StopBits;
    char XonChar;
    char XoffChar;
    char ErrorChar;
    char EofChar;
    char EvtChar;
    WORD wReserved1;
};

struct COMMTIMEOUTS {
    DWORD ReadIntervalTimeout;
    DWORD ReadTotalTimeoutMultiplier;
    DWORD ReadTotalTimeoutConstant;
    DWORD WriteTotalTimeoutMultiplier;
    DWORD WriteTotalTimeoutConstant;
};

struct COMSTAT {
    DWORD fCtsHold : 1;
    DWORD fDsrHold : 1;
    DWORD fRlsdHold : 1;
    DWORD fXoffHold : 1;
    DWORD fXoffSent : 1;
    DWORD fEof : 1;
    DWORD fTxim : 1;
    DWORD fReserved : 25;
    DWORD cbInQue;
    DWORD cbOutQue;
};

struct OVERLAPPED {
    ULONG_PTR Internal;
    ULONG_PTR InternalHigh;
    DWORD Offset;
    DWORD OffsetHigh;
    HANDLE hEvent;
};

union LARGE_INTEGER {
    struct {
        DWORD LowPart;
        std::int32_t HighPart;
    } u;
    std::int64_t QuadPart;
};

}  // namespace comm

#endif  // _WIN32

// The same fixed values on every platform.
namespace comm {

constexpr BOOL FALSE = 0;
constexpr BOOL TRUE = 1;
constexpr DWORD MAXDWORD = 0xFFFFFFFFu;

inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1));

constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000u;
constexpr DWORD EV_RXCHAR = 0x0001;

constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_GEN_FAILURE = 31;
constexpr DWORD ERROR_SHARING_VIOLATION = 32;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_SEM_TIMEOUT = 121;
constexpr DWORD ERROR_INVALID_NAME = 123;
constexpr DWORD ERROR_IO_INCOMPLETE = 996;
constexpr DWORD ERROR_IO_PENDING = 997;
constexpr DWORD ERROR_DEVICE_NOT_CONNECTED = 1167;
// Spelled apart from the platform's macro, which Windows-only code and tests
// still use: I/O cut short (a pulled adapter, an interrupted network open).
constexpr DWORD errorOperationAborted = 995;  // ERROR_OPERATION_ABORTED

constexpr BYTE NOPARITY = 0;
constexpr BYTE ODDPARITY = 1;
constexpr BYTE EVENPARITY = 2;
constexpr BYTE MARKPARITY = 3;
constexpr BYTE SPACEPARITY = 4;
constexpr BYTE ONESTOPBIT = 0;
constexpr BYTE ONE5STOPBITS = 1;
constexpr BYTE TWOSTOPBITS = 2;

constexpr DWORD DTR_CONTROL_DISABLE = 0;
constexpr DWORD DTR_CONTROL_ENABLE = 1;
constexpr DWORD RTS_CONTROL_DISABLE = 0;
constexpr DWORD RTS_CONTROL_ENABLE = 1;
constexpr DWORD RTS_CONTROL_HANDSHAKE = 2;

static_assert(sizeof(DCB) == 28, "the port writes 28 into DCBlength");

// The calls the port makes, listed once: each call's result, name, parameters
// and the arguments that pass them on. From this list come the free functions
// below and their forwarders to the installed backend (Win32Api.cpp), the
// CommBackend interface with each backend's overrides, and the names the
// scripted backend takes. CALL(result, name, (parameters), (arguments)).
#define WIN32_COMM_BACKEND_CALLS(CALL)                                                          \
    CALL(HANDLE, CreateFileA,                                                                   \
         (LPCSTR fileName, DWORD desiredAccess, DWORD shareMode,                                \
          LPSECURITY_ATTRIBUTES securityAttributes, DWORD creationDisposition,                  \
          DWORD flagsAndAttributes, HANDLE templateFile),                                       \
         (fileName, desiredAccess, shareMode, securityAttributes, creationDisposition,          \
          flagsAndAttributes, templateFile))                                                    \
    CALL(HANDLE, CreateEventA,                                                                  \
         (LPSECURITY_ATTRIBUTES eventAttributes, BOOL manualReset, BOOL initialState,           \
          LPCSTR name),                                                                         \
         (eventAttributes, manualReset, initialState, name))                                    \
    CALL(BOOL, SetCommMask, (HANDLE file, DWORD eventMask), (file, eventMask))                  \
    CALL(BOOL, SetupComm, (HANDLE file, DWORD inQueue, DWORD outQueue),                         \
         (file, inQueue, outQueue))                                                             \
    CALL(BOOL, SetCommTimeouts, (HANDLE file, COMMTIMEOUTS* timeouts), (file, timeouts))        \
    CALL(BOOL, GetCommState, (HANDLE file, DCB* dcb), (file, dcb))                              \
    CALL(BOOL, SetCommState, (HANDLE file, DCB* dcb), (file, dcb))                              \
    CALL(BOOL, ClearCommError, (HANDLE file, DWORD* errors, COMSTAT* stat),                     \
         (file, errors, stat))                                                                  \
    CALL(BOOL, ReadFile,                                                                        \
         (HANDLE file, LPVOID buffer, DWORD toRead, DWORD* read, OVERLAPPED* overlapped),       \
         (file, buffer, toRead, read, overlapped))                                              \
    CALL(BOOL, WriteFile,                                                                       \
         (HANDLE file, LPCVOID buffer, DWORD toWrite, DWORD* written, OVERLAPPED* overlapped),  \
         (file, buffer, toWrite, written, overlapped))                                          \
    CALL(BOOL, GetOverlappedResult,                                                             \
         (HANDLE file, OVERLAPPED* overlapped, DWORD* transferred, BOOL wait),                  \
         (file, overlapped, transferred, wait))                                                 \
    CALL(DWORD, GetLastError, (), ())                                                           \
    CALL(BOOL, CloseHandle, (HANDLE object), (object))                                          \
    CALL(void, Sleep, (DWORD milliseconds), (milliseconds))                                     \
    /* Monotonic milliseconds; the same clock that Sleep advances in a virtual backend. */      \
    CALL(std::uint64_t, GetTickCount64, (), ())                                                 \
    /* The same clock finer, in counts of QueryPerformanceFrequency a second. */                \
    CALL(BOOL, QueryPerformanceCounter, (LARGE_INTEGER* count), (count))                        \
    CALL(BOOL, QueryPerformanceFrequency, (LARGE_INTEGER* frequency), (frequency))              \
    /* Sleep to the microsecond, where Sleep's milliseconds are too coarse (Windows has no */   \
    /* such call: a high-resolution waitable timer there). */                                   \
    CALL(void, SleepMicroseconds, (DWORD microseconds), (microseconds))

#define WIN32_COMM_DECLARE(result, name, parameters, arguments) result name parameters;
WIN32_COMM_BACKEND_CALLS(WIN32_COMM_DECLARE)
#undef WIN32_COMM_DECLARE

// The performance counter in microseconds: the clock of waits shorter than
// GetTickCount64 can tell.
std::uint64_t PerformanceMicroseconds();

}  // namespace comm
