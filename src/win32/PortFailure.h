// Words for why a port did not open, for a message beside the system's own
// ("Can not open COM1 port."): the device path or URL tried, and the cause.
#pragma once

#include <string>

namespace win32 {

// "PATH: REASON" for the last open of portName ("COM1") on this thread, such as
// "/dev/ttyS0: no such device" or "rfc2217://127.0.0.1:2217: Port already in
// use". The reason is the backend's own words where it gave some (a network
// port has more to say than an error code), else the text of GetLastError().
std::string describePortFailure(const char* portName);

// A backend's own words for the failure it is about to report; the next
// CreateFileA forgets them.
void setPortFailureReason(std::string reason);
void clearPortFailureReason();

}  // namespace win32
