/*
 * Turns a serial port name into what it opens, trying a network URL first and then a local device.
 * The functions rest on comPortNumber, which accepts or rejects the name, and on
 * configuredPathForPort, which reads the environment anew on each call. No state is kept, so a
 * changed variable shows at the next lookup.
 */
#include "comm/PortNames.h"

#include "comm/net/ComUrl.h"

#include <cctype>
#include <cstdlib>

namespace comm {

std::optional<int> comPortNumber(const std::string& name)
{
    std::string rest = name;
    if (rest.rfind("\\\\.\\", 0) == 0) rest = rest.substr(4);
    // Three letters plus one to three digits; the upper bound also keeps the sum below from
    // overflowing.
    if (rest.size() < 4 || rest.size() > 6) return std::nullopt;
    for (int i = 0; i < 3; ++i) {
        if (std::toupper(static_cast<unsigned char>(rest[i])) != "COM"[i]) return std::nullopt;
    }
    int number = 0;
    for (std::size_t i = 3; i < rest.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(rest[i]))) return std::nullopt;
        number = number * 10 + (rest[i] - '0');
    }
    // A leading zero is refused, so COM01 is not a second spelling of COM1.
    if (rest[3] == '0' || number < 1 || number > 256) return std::nullopt;
    return number;
}

std::optional<std::string> configuredPathForPort(const std::string& name)
{
    std::optional<int> number = comPortNumber(name);
    if (!number) return std::nullopt;
    std::string variable = "PIRVSAMPLE_COM" + std::to_string(*number);
    // A variable set to an empty string counts as not set.
    if (const char* path = std::getenv(variable.c_str()); path && *path) return std::string(path);
    return std::nullopt;
}

std::optional<std::string> devicePathForPort(const std::string& name)
{
    std::optional<int> number = comPortNumber(name);
    if (!number) return std::nullopt;
    if (std::optional<std::string> path = configuredPathForPort(name)) return path;
    // COM ports count from 1 and ttyS from 0: COM3 gives /dev/ttyS2.
    return "/dev/ttyS" + std::to_string(*number - 1);
}

std::optional<std::string> networkUrlForPort(const char* name)
{
    // Must come first, as building a string from a null pointer is undefined.
    if (!name) return std::nullopt;
    if (ComUrl::isUrl(name)) return std::string(name);
    std::optional<std::string> path = configuredPathForPort(name);
    if (path && ComUrl::isUrl(*path)) return path;
    return std::nullopt;
}

std::string resolvedPort(const std::string& name)
{
    if (std::optional<std::string> url = networkUrlForPort(name.c_str())) return *url;
#ifdef _WIN32
    return name;
#else
    return devicePathForPort(name).value_or(name);
#endif
}

std::string portMapping(const std::string& name)
{
    std::optional<int> number = comPortNumber(name);
    if (!number) return "";
    std::string com = "COM" + std::to_string(*number);
    std::string variable = "PIRVSAMPLE_" + com;
    std::string mapped = com + " is " + resolvedPort(name);
    return configuredPathForPort(name) ? mapped + ", from " + variable : mapped + ", as " + variable + " is not set";
}

}  // namespace comm
