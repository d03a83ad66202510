// A serial port reached over the network, named as pyserial names it:
// rfc2217://HOST:PORT (telnet with the COM-PORT-OPTION) or socket://HOST:PORT
// (raw TCP). HOST is a name, an IPv4 address or an IPv6 address in brackets.
// Options follow a "?", joined by "&", as pyserial's URLs carry theirs: tls
// (the connection goes through TLS), and with it ca=FILE, cert=FILE, key=FILE
// and name=TEXT. A value may carry %XX escapes (%26 for "&").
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

    // What a ?tls URL asks of the connection's TLS.
    struct Tls {
        std::string ca;    // the CA file (or hashed directory) that signed the server's certificate; empty: the system's
        std::string cert;  // this client's certificate, for a server that demands one; empty: none
        std::string key;   // its private key
        std::string name;  // the name the server's certificate must carry: HOST unless name= says otherwise
    };
    std::optional<Tls> tls;

    // Whether text is meant as a URL ("scheme://...", right or wrong) rather
    // than a device path.
    static bool isUrl(std::string_view text);
    // The URL in text, or nothing with the reason in error.
    static std::optional<ComUrl> parse(std::string_view text, std::string& error);
};

}  // namespace comm
