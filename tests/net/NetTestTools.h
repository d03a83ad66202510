// What the network tests of the port share: the line settings they open with,
// the cause an open left, and elapsed time.
#pragma once

#include "serial/PortSettings.h"
#include "comm/CommBackend.h"

#include <chrono>
#include <string>

namespace nettest {

inline const PortSettings lineSettings{9600, 8, 0, 0};

// What pirvctl and the dialog show after "Can not open COM1 port.".
inline std::string cause()
{
    comm::OpenFailure failure = comm::LastOpenFailure();
    return failure.path + ": " + failure.reason;
}

inline double msSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace nettest
