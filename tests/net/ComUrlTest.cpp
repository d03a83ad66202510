// What a port's URL names, and why a bad one is refused.
#include "comm/net/ComUrl.h"

#include <gtest/gtest.h>

#include <string>

namespace nettest {
namespace {

using comm::ComUrl;

// A URL that must parse, with the parts expected from it; host is what is left once the brackets
// of an IPv6 address are taken off.
struct GoodCase {
    const char* text;
    ComUrl::Scheme scheme;
    const char* host;
    int port;
};

TEST(ComUrl, ReadsSchemeHostAndPort)
{
    // The scheme matches in either case, a zone such as %eth0 stays part of the host, and one
    // slash after the port is accepted. 65535 is the highest port allowed, and leading zeros do
    // not make a port octal: 00080 reads as 80.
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
        // Stops the test at the first URL refused, since the checks below dereference the result.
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
    // Ports 0 and 65536 lie just outside the range 1 to 65535. The twenty-digit port is too large
    // for a 64-bit integer, yet must still be reported as out of range rather than as no number.
    // Without brackets, ::1:2217 does not show where the address ends and the port begins, so it
    // is refused rather than guessed at.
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
        // A fresh string for each case, so that a message left by the one before cannot satisfy
        // the search below.
        std::string error;
        EXPECT_FALSE(ComUrl::parse(c.text, error)) << c.text;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.text << " gave: " << error;
    }
}

// The TLS options expected from a URL. An empty ca, cert or key means the option was not given;
// name is never empty here, as it falls back to the host.
struct TlsCase {
    const char* text;
    const char* host;
    const char* ca;
    const char* cert;
    const char* key;
    const char* name;
};

TEST(ComUrl, ReadsTheTlsOptions)
{
    // Options may come in any order, and tls in either case. Escapes are decoded only after the
    // options are split at &: my%20ca%26more.pem gives "my ca&more.pem", where decoding first
    // would cut the path at the & and leave "more.pem" as an unknown option.
    const TlsCase cases[] = {
        {"rfc2217://stage-pc:2217?tls", "stage-pc", "", "", "", "stage-pc"},
        {"socket://[::1]:4001/?TLS", "::1", "", "", "", "::1"},
        {"rfc2217://10.0.0.5:2217?tls&ca=/etc/lab/ca.pem&name=stage-pc.lab", "10.0.0.5", "/etc/lab/ca.pem", "", "",
         "stage-pc.lab"},
        {"rfc2217://h:1?cert=c.pem&key=k.pem&tls", "h", "", "c.pem", "k.pem", "h"},
        {"rfc2217://h:1?tls&ca=/lab/my%20ca%26more.pem", "h", "/lab/my ca&more.pem", "", "", "h"},
    };
    for (const TlsCase& c : cases) {
        std::string error;
        std::optional<ComUrl> url = ComUrl::parse(c.text, error);
        ASSERT_TRUE(url) << c.text << ": " << error;
        // Checked before the fields below are read through it: tls holds a value only when the URL
        // asks for TLS.
        ASSERT_TRUE(url->tls) << c.text;
        EXPECT_EQ(url->host, c.host) << c.text;
        EXPECT_EQ(url->tls->ca, c.ca) << c.text;
        EXPECT_EQ(url->tls->cert, c.cert) << c.text;
        EXPECT_EQ(url->tls->key, c.key) << c.text;
        EXPECT_EQ(url->tls->name, c.name) << c.text;
    }
    std::string error;
    // Without the tls option the URL still parses, and tls stays empty.
    EXPECT_FALSE(ComUrl::parse("rfc2217://h:1", error)->tls);
}

TEST(ComUrl, RefusesABadOptionWithItsName)
{
    // The other options are refused without tls, so a URL that names a CA file cannot end up as a
    // plain connection unnoticed. A certificate and its key are accepted only as a pair. The
    // escape %2 lacks its second digit, and %00 would put a NUL byte in the name. A bare ? and a
    // trailing & each leave an option with no text.
    const BadCase cases[] = {
        {"rfc2217://h:1?tls&verify=0", "unknown option \"verify\""},
        {"rfc2217://h:1?logging=debug", "unknown option \"logging\""},
        {"rfc2217://h:1?ca=/etc/lab/ca.pem", "ca= needs tls"},
        {"socket://h:1?name=stage-pc", "name= needs tls"},
        {"rfc2217://h:1?tls=1", "tls takes no value"},
        {"rfc2217://h:1?tls&ca=", "ca= needs a CA file"},
        {"rfc2217://h:1?tls&name", "name= needs a name"},
        {"rfc2217://h:1?tls&tls", "tls is given twice"},
        {"rfc2217://h:1?tls&ca=a&ca=b", "ca is given twice"},
        {"rfc2217://h:1?tls&cert=c.pem", "cert= needs key="},
        {"rfc2217://h:1?tls&key=k.pem", "key= needs cert="},
        {"rfc2217://h:1?tls&ca=a%2", "bad character or %-escape in ca="},
        {"rfc2217://h:1?tls&name=a%00b", "bad character or %-escape in name="},
        {"rfc2217://h:1?", "an empty option"},
        {"rfc2217://h:1?tls&", "an empty option"},
        {"rfc2217://h?tls", "no port"},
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
    // Only the form counts here: parse refuses this same text for having no host.
    EXPECT_TRUE(ComUrl::isUrl("rfc2217://"));
    EXPECT_FALSE(ComUrl::isUrl("/dev/ttyUSB0"));
    // Holding :// is not enough: the slashes before it make this a path, not a scheme.
    EXPECT_FALSE(ComUrl::isUrl("/tmp/x://y"));
    // Nothing stands before the ://, so there is no scheme to go by.
    EXPECT_FALSE(ComUrl::isUrl("://h:1"));
    EXPECT_FALSE(ComUrl::isUrl("COM1"));
}

}  // namespace
}  // namespace nettest
