// A port's URL as the environment gives it, any text. An accepted URL names a
// known scheme, a host without the characters that would end or bracket it,
// and a port from 1 to 65535, and reads back the same from its plain spelling;
// so do its TLS options, each value escaped, a client's certificate always
// with its key. A refused one always says why.
#include "FuzzCheck.h"
#include "FuzzTargets.h"

#include "comm/net/ComUrl.h"

#include <cctype>
#include <cstdio>
#include <string>

namespace {

std::string escaped(const std::string& value)
{
    std::string text;
    for (char c : value) {
        auto u = static_cast<unsigned char>(c);
        if (c == '%' || c == '&' || !std::isgraph(u)) {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", u);
            text += hex;
        } else {
            text += c;
        }
    }
    return text;
}

bool printable(const std::string& value)
{
    for (char c : value) {
        if (std::iscntrl(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

}  // namespace

int fuzzPortUrl(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string error;
    std::optional<comm::ComUrl> url = comm::ComUrl::parse(text, error);
    if (!url) {
        FUZZ_CHECK(!error.empty());
        return 0;
    }
    FUZZ_CHECK(comm::ComUrl::isUrl(text));
    FUZZ_CHECK(!url->host.empty());
    FUZZ_CHECK(url->port >= 1);
    FUZZ_CHECK(url->host.find_first_of("/?#@ []") == std::string::npos);
    bool ipv6 = url->host.find(':') != std::string::npos;
    std::string scheme = url->scheme == comm::ComUrl::Scheme::Rfc2217 ? "rfc2217" : "socket";
    std::string plain = scheme + "://" + (ipv6 ? "[" + url->host + "]" : url->host) + ":" +
                        std::to_string(url->port);
    if (url->tls) {
        const comm::ComUrl::Tls& t = *url->tls;
        FUZZ_CHECK(!t.name.empty());
        FUZZ_CHECK(t.cert.empty() == t.key.empty());
        FUZZ_CHECK(printable(t.ca) && printable(t.cert) && printable(t.key) && printable(t.name));
        plain += "?tls&name=" + escaped(t.name);
        if (!t.ca.empty()) plain += "&ca=" + escaped(t.ca);
        if (!t.cert.empty()) plain += "&cert=" + escaped(t.cert) + "&key=" + escaped(t.key);
    }
    std::string again;
    std::optional<comm::ComUrl> reread = comm::ComUrl::parse(plain, again);
    FUZZ_CHECK(reread && reread->scheme == url->scheme && reread->host == url->host &&
               reread->port == url->port && reread->tls.has_value() == url->tls.has_value());
    if (url->tls) {
        FUZZ_CHECK(reread->tls->ca == url->tls->ca && reread->tls->cert == url->tls->cert &&
                   reread->tls->key == url->tls->key && reread->tls->name == url->tls->name);
    }
    return 0;
}
