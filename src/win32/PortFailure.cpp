/*
 * Puts together the text that tells an operator why a port did not open. A backend may leave its
 * own words in a per-thread string, and those win. Otherwise the last error code is looked up in a
 * small table.
 */
#include "PortFailure.h"

#include "Win32Api.h"

#ifndef _WIN32
#include "PortNames.h"
#endif

namespace win32 {

namespace {

// One string per thread, so a failure on one thread cannot colour the message of another. It stays
// until it is replaced or cleared.
thread_local std::string reasonGiven;

struct ErrorText {
    DWORD error;
    const char* text;
};

constexpr ErrorText errorTexts[] = {
    {ERROR_FILE_NOT_FOUND, "no such device"},
    {ERROR_ACCESS_DENIED, "permission denied"},
    {ERROR_SHARING_VIOLATION, "in use by another program"},
    {ERROR_INVALID_NAME, "not a serial device"},
    {ERROR_INVALID_PARAMETER, "the line settings were refused"},
    {ERROR_SEM_TIMEOUT, "no answer in time"},
    {ERROR_DEVICE_NOT_CONNECTED, "the device is not connected"},
};

std::string pathOf(const char* portName)
{
#ifdef _WIN32
    return portName;
#else
    return devicePathForPort(portName).value_or(portName);
#endif
}

}  // namespace

void setPortFailureReason(std::string reason) { reasonGiven = std::move(reason); }
void clearPortFailureReason() { reasonGiven.clear(); }

std::string describePortFailure(const char* portName)
{
    std::string path = pathOf(portName ? portName : "");
    if (!reasonGiven.empty()) return path + ": " + reasonGiven;
    DWORD error = win32::GetLastError();
    // A code missing from the table falls through to its bare number, so every code gives some
    // text.
    for (const ErrorText& entry : errorTexts) {
        if (entry.error == error) return path + ": " + entry.text;
    }
    return path + ": error " + std::to_string(error);
}

}  // namespace win32
