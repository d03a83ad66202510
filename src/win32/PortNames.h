// Which device a port name such as "COM1" stands for on this machine.
#pragma once

#include <optional>
#include <string>

namespace win32 {

// The port number of "COMn" (also "\\.\COMn", any case), 1 to 256; nothing for other names.
std::optional<int> comPortNumber(const std::string& name);

// The device or URL named for a COM port on the command line (pirvctl and
// pirvsample --port), for the rest of the run; an empty path takes it back.
// Set at start, before any port opens: one thread, no lock. A caller that opens
// ports from several threads sets it around each open instead, its opens one at
// a time (the Python module).
void setPortOverride(const std::string& name, const std::string& path);
// The command line's path for the port, when one was given.
std::optional<std::string> portOverride(const std::string& name);

// The command line's path for the port when given, else PIRVSAMPLE_COM<n> from
// the environment when set and not empty.
std::optional<std::string> configuredPathForPort(const std::string& name);

// configuredPathForPort when there is one, else /dev/ttyS<n-1>,
// as Linux numbers its on-board ports. Nothing for a name that is not a COM port.
std::optional<std::string> devicePathForPort(const std::string& name);

// The URL of a port on the network that a name stands for, on every platform:
// the name itself when it is one ("rfc2217://..."), else the port's configured
// path when that is one. Nothing for a port that is a local device.
std::optional<std::string> networkUrlForPort(const char* name);

}  // namespace win32
