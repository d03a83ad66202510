// What a port's URL names, and why a bad one is refused.
#include "comm/net/ComUrl.h"

#include <gtest/gtest.h>

#include <string>

namespace nettest {
namespace {

using comm::ComUrl;

struct GoodCase {
    const char* text;
    ComUrl::Scheme scheme;
    const char* host;
    int port;
};

TEST(ComUrl, ReadsSchemeHostAndPort)
{
    const GoodCase cases[] = {
        {"rfc2217://127.0.0.1:2217", ComUrl::Scheme::Rfc2217, "127.0.0.1", 2217},
        {"socket://127.0.0.1:4001", ComUrl::Scheme::Socket, "127.0.0.1", 4001},
        {"RFC2217://stage-pc.lab:2217", ComUrl::Scheme::Rfc2217, "stage-pc.lab", 2217},
        {"rfc2217://[::1]:2217", ComUrl::Scheme::Rfc2217, "::1", 2217},
        {"socket://[fe80::1%eth0]:7", ComUrl::Scheme::Socket, "fe80::1%eth0", 7},
        {"rfc2217://localhost:65535/", ComUrl::Scheme::Rfc2217, "localhost", 65535},
        {"socket://localhost:00080", ComUrl::Scheme::Socket, "localhost", 80},
    };
    for (const GoodCase& c : cases) {
        std::string error;
        std::optional<ComUrl> url = ComUrl::parse(c.text, error);
        ASSERT_TRUE(url) << c.text << ": " << error;
        EXPECT_EQ(url->scheme, c.scheme) << c.text;
        EXPECT_EQ(url->host, c.host) << c.text;
        EXPECT_EQ(url->port, c.port) << c.text;
    }
}

struct BadCase {
    const char* text;
    const char* reason;  // a part of the message that names the fault
};

TEST(ComUrl, RefusesABadUrlWithItsReason)
{
    const BadCase cases[] = {
        {"rfc2217://127.0.0.1", "no port"},
        {"rfc2217://127.0.0.1:", "no port"},
        {"rfc2217://[::1]", "no port"},
        {"socket://127.0.0.1:ab", "\"ab\" is not a number"},
        {"socket://127.0.0.1:-1", "\"-1\" is not a number"},
        {"socket://127.0.0.1:22 17", "is not a number"},
        {"socket://127.0.0.1:0", "out of range"},
        {"socket://127.0.0.1:65536", "out of range"},
        {"socket://127.0.0.1:99999999999999999999", "out of range"},
        {"telnet://127.0.0.1:23", "unknown scheme \"telnet\""},
        {"rfc2217://[::1:2217", "unclosed bracket"},
        {"rfc2217://[::1]x:2217", "unexpected text after the host"},
        {"rfc2217://::1:2217", "IPv6 address goes in brackets"},
        {"rfc2217://:2217", "no host"},
        {"rfc2217://[]:2217", "no host"},
        {"rfc2217://", "no host"},
        {"rfc2217://a b:1", "bad character"},
        {"rfc2217://host/path:1", "bad character"},
        {"rfc2217://127.0.]0.1:2217", "bad character"},  // found by the fuzzer
        {"rfc2217://[[::1]:2217", "bad character"},
    };
    for (const BadCase& c : cases) {
        std::string error;
        EXPECT_FALSE(ComUrl::parse(c.text, error)) << c.text;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.text << " gave: " << error;
    }
}

TEST(ComUrl, TellsAUrlFromADevicePath)
{
    EXPECT_TRUE(ComUrl::isUrl("rfc2217://h:1"));
    EXPECT_TRUE(ComUrl::isUrl("telnet://h:1"));  // a URL, refused later by its scheme
    EXPECT_TRUE(ComUrl::isUrl("rfc2217://"));
    EXPECT_FALSE(ComUrl::isUrl("/dev/ttyUSB0"));
    EXPECT_FALSE(ComUrl::isUrl("/tmp/x://y"));
    EXPECT_FALSE(ComUrl::isUrl("://h:1"));
    EXPECT_FALSE(ComUrl::isUrl("COM1"));
}

}  // namespace
}  // namespace nettest
