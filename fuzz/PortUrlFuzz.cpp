// A port's URL as the environment gives it, any text. An accepted URL names a
// known scheme, a host without the characters that would end or bracket it,
// and a port from 1 to 65535, and reads back the same from its plain spelling;
// a refused one always says why.
#include "FuzzCheck.h"
#include "FuzzTargets.h"

#include "comm/net/ComUrl.h"

#include <string>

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
    std::string again;
    std::optional<comm::ComUrl> reread = comm::ComUrl::parse(plain, again);
    FUZZ_CHECK(reread && reread->scheme == url->scheme && reread->host == url->host &&
               reread->port == url->port);
    return 0;
}
