// Which device a port name such as "COM1" stands for on this machine.
#pragma once

#include <optional>
#include <string>

namespace comm {

// The port number of "COMn" (also "\\.\COMn", any case), 1 to 256; nothing for other names.
std::optional<int> comPortNumber(const std::string& name);

// PIRVSAMPLE_COM<n> from the environment when set and not empty.
std::optional<std::string> configuredPathForPort(const std::string& name);

// configuredPathForPort when there is one, else /dev/ttyS<n-1>,
// as Linux numbers its on-board ports. Nothing for a name that is not a COM port.
std::optional<std::string> devicePathForPort(const std::string& name);

// The URL of a port on the network that a name stands for, on every platform:
// the name itself when it is one ("rfc2217://..."), else the port's configured
// path when that is one. Nothing for a port that is a local device.
std::optional<std::string> networkUrlForPort(const char* name);

// What a port name opens, for the operator's eyes: a bare COMn as the comm
// layer resolves it when it opens (its URL or configured path, else the
// platform's own port), any other name (a device path, a URL) as it is.
std::string resolvedPort(const std::string& name);

// How a bare COMn found what it opens, for a message about that device:
// "COM1 is /dev/ttyS0, as PIRVSAMPLE_COM1 is not set", "COM1 is URL, from
// PIRVSAMPLE_COM1"; "" for any other name.
std::string portMapping(const std::string& name);

}  // namespace comm
