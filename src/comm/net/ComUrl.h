// A serial port reached over the network, named as pyserial names it:
// rfc2217://HOST:PORT (telnet with the COM-PORT-OPTION) or socket://HOST:PORT
// (raw TCP). HOST is a name, an IPv4 address or an IPv6 address in brackets.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace comm {

struct ComUrl {
    enum class Scheme { Rfc2217, Socket };

    Scheme scheme = Scheme::Rfc2217;
    std::string host;  // without the brackets of an IPv6 address
    std::uint16_t port = 0;

    // Whether text is meant as a URL ("scheme://...", right or wrong) rather
    // than a device path.
    static bool isUrl(std::string_view text);
    // The URL in text, or nothing with the reason in error.
    static std::optional<ComUrl> parse(std::string_view text, std::string& error);
};

}  // namespace comm
