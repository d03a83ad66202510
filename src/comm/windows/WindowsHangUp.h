// Which failures of a call on an open serial handle mean that its device went
// away (a USB adapter pulled), as the Windows drivers report it.
#pragma once

#include "comm/Win32Api.h"

namespace comm {

constexpr DWORD errorBadCommand = 22;         // ERROR_BAD_COMMAND
constexpr DWORD errorDeviceRemoved = 1617;    // ERROR_DEVICE_REMOVED

// error: the failed call's GetLastError(). deviceAnswers: whether the handle
// still answers ClearCommError, asked only where the error alone cannot tell: a
// pulled adapter aborts the I/O in flight, but so does a line error while
// fAbortOnError is set, and that one is cleared by the very call.
template <typename DeviceAnswers>
bool MeansHangUp(DWORD error, DeviceAnswers deviceAnswers)
{
    if (error == ERROR_ACCESS_DENIED || error == errorBadCommand || error == errorDeviceRemoved) return true;
    return error == errorOperationAborted && !deviceAnswers();
}

}  // namespace comm
