/*
 * Recognises and parses the URLs that name a serial port on the network. isUrl is a loose test of
 * shape; parse then cuts the text into scheme, options, host and port, and hands the options to
 * parseOptions last, since the TLS name defaults to the host found before. Each failure returns
 * nothing and leaves one reason in error, which is untouched on success. Nothing is resolved or
 * opened here, and file names in the options are not checked for existence.
 */
#include "comm/net/ComUrl.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace comm {

namespace {

constexpr std::string_view separator = "://";
constexpr const char* form = " (the form is rfc2217://HOST:PORT or socket://HOST:PORT)";
constexpr const char* optionsKnown = " (the options are tls, ca=, cert=, key=, name=)";

// The options that take a value, each with what it names.
struct ValueOption {
    const char* name;
    // A pointer to member, so that one loop in parseOptions can fill whichever Tls field the
    // option names.
    std::string ComUrl::Tls::*field;
    const char* what;
};
const ValueOption valueOptions[] = {
    {"ca", &ComUrl::Tls::ca, "a CA file"},
    {"cert", &ComUrl::Tls::cert, "a certificate file"},
    {"key", &ComUrl::Tls::key, "a key file"},
    {"name", &ComUrl::Tls::name, "a name"},
};

std::string lower(std::string_view text)
{
    std::string result;
    // The cast matters: tolower is undefined for a negative char, which bytes above 0x7F are where
    // char is signed.
    for (char c : text) result += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return result;
}

bool allDigits(std::string_view text)
{
    if (text.empty()) return false;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// An option's value with its %XX escapes undone; false on a bad escape or a
// control character, which no file name or host name here carries.
bool unescape(std::string_view text, std::string& value)
{
    value.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%') {
            // Both digits must lie inside the text, so a value ending in "%2" is refused rather
            // than read past its end.
            if (i + 2 >= text.size()) return false;
            int high = hexDigit(text[i + 1]);
            int low = hexDigit(text[i + 2]);
            if (high < 0 || low < 0) return false;
            // For example %26 gives 2 * 16 + 6 = 38, the "&" that could not stand in a value
            // unescaped.
            c = static_cast<char>(high * 16 + low);
            i += 2;
        }
        // Tested after decoding, so that %0A is refused just as a raw newline is.
        if (std::iscntrl(static_cast<unsigned char>(c))) return false;
        value += c;
    }
    return true;
}

// The options after the "?": false with the reason in error.
bool parseOptions(std::string_view query, ComUrl& url, std::string& error)
{
    // Filled apart from url and copied over only at the end, so a failed parse leaves url.tls
    // unset.
    ComUrl::Tls tls;
    bool wantsTls = false;
    std::string given;  // the first option given that needs tls
    std::vector<std::string> seen;
    // The <= lets an empty query, or one ending in "&", yield an empty item, which is reported as
    // an empty option. After the last item start is size + 1, which ends the loop.
    for (std::size_t start = 0; start <= query.size();) {
        std::size_t end = query.find('&', start);
        if (end == std::string_view::npos) end = query.size();
        std::string_view item = query.substr(start, end - start);
        start = end + 1;
        std::size_t equals = item.find('=');
        // Without an "=", equals is npos and the whole item is the name. Names are lowered before
        // the duplicate check, so "CA=" and "ca=" count as the same option.
        std::string name = lower(item.substr(0, equals));
        if (name.empty()) {
            error = "an empty option" + std::string(optionsKnown);
            return false;
        }
        if (std::find(seen.begin(), seen.end(), name) != seen.end()) {
            error = "the option " + name + " is given twice";
            return false;
        }
        seen.push_back(name);
        if (name == "tls") {
            if (equals != std::string_view::npos) {
                error = "tls takes no value (write ?tls)";
                return false;
            }
            wantsTls = true;
            continue;
        }
        const ValueOption* option = nullptr;
        for (const ValueOption& o : valueOptions) {
            if (name == o.name) option = &o;
        }
        if (!option) {
            error = "unknown option \"" + std::string(item.substr(0, equals)) + "\"" + optionsKnown;
            return false;
        }
        std::string value;
        // The second test catches "ca=" with nothing after it; an empty field would otherwise read
        // as an option not given.
        if (equals == std::string_view::npos || equals + 1 == item.size()) {
            error = name + "= needs " + option->what;
            return false;
        }
        // Unescaped only after the split at "&", so an escaped "&" stays part of its value.
        if (!unescape(item.substr(equals + 1), value)) {
            error = "bad character or %-escape in " + name + "=";
            return false;
        }
        tls.*(option->field) = value;
        if (given.empty()) given = name;
    }
    // Certificates without TLS would be ignored, and the operator who gave
    // them believes the line is protected.
    if (!wantsTls) {
        error = given + "= needs tls (as in ?tls&" + given + "=...)";
        return false;
    }
    // True when just one of the two is empty: a certificate and its key are accepted only as a
    // pair.
    if (tls.cert.empty() != tls.key.empty()) {
        error = tls.cert.empty() ? "key= needs cert= (this client's certificate)"
                                 : "cert= needs key= (this client's private key)";
        return false;
    }
    if (tls.name.empty()) tls.name = url.host;
    url.tls = tls;
    return true;
}

}  // namespace

bool ComUrl::isUrl(std::string_view text)
{
    std::size_t at = text.find(separator);
    // Text that starts with "://" has no scheme and is no URL. An unknown scheme still passes, so
    // that parse can name it in its error instead of the text being taken for a device path.
    if (at == std::string_view::npos || at == 0) return false;
    for (char c : text.substr(0, at)) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
    }
    return true;
}

std::optional<ComUrl> ComUrl::parse(std::string_view text, std::string& error)
{
    ComUrl url;
    std::size_t at = text.find(separator);
    if (!isUrl(text)) {
        error = "not a URL" + std::string(form);
        return std::nullopt;
    }
    std::string scheme = lower(text.substr(0, at));
    if (scheme == "rfc2217") url.scheme = Scheme::Rfc2217;
    else if (scheme == "socket") url.scheme = Scheme::Socket;
    else {
        error = "unknown scheme \"" + std::string(text.substr(0, at)) + "\"" + form;
        return std::nullopt;
    }
    std::string_view rest = text.substr(at + separator.size());
    std::string_view query;
    bool hasQuery = false;
    // The query is cut off first, so a ":" or "/" inside a file name cannot disturb the search for
    // host and port.
    if (std::size_t mark = rest.find('?'); mark != std::string_view::npos) {
        query = rest.substr(mark + 1);
        rest = rest.substr(0, mark);
        hasQuery = true;
    }
    // One trailing slash is what a URL often carries; nothing else may follow.
    if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);

    std::string_view host, port;
    bool hasPort = false;
    if (!rest.empty() && rest.front() == '[') {
        std::size_t close = rest.find(']');
        if (close == std::string_view::npos) {
            error = "unclosed bracket in the host" + std::string(form);
            return std::nullopt;
        }
        // For "[::1]:2217" close is 4, so the host is the three characters "::1" and after is
        // ":2217".
        host = rest.substr(1, close - 1);
        std::string_view after = rest.substr(close + 1);
        if (!after.empty() && after.front() != ':') {
            error = "unexpected text after the host: \"" + std::string(after) + "\"" + form;
            return std::nullopt;
        }
        hasPort = !after.empty();
        if (hasPort) port = after.substr(1);
    } else {
        // Searching from the end leaves any earlier colon in the host: "::1:2217" splits into
        // "::1" and "2217", and the check below then asks for brackets instead of guessing where
        // the address stops.
        std::size_t colon = rest.rfind(':');
        hasPort = colon != std::string_view::npos;
        host = rest.substr(0, hasPort ? colon : rest.size());
        if (hasPort) port = rest.substr(colon + 1);
        if (host.find(':') != std::string_view::npos) {
            error = "an IPv6 address goes in brackets, as in rfc2217://[::1]:2217";
            return std::nullopt;
        }
    }
    if (host.empty()) {
        error = "no host" + std::string(form);
        return std::nullopt;
    }
    for (char c : host) {
        // A slash here means a path before the port, and "@" a user name; neither has a place in
        // these URLs.
        if (std::isspace(static_cast<unsigned char>(c)) || std::iscntrl(static_cast<unsigned char>(c)) ||
            c == '/' || c == '?' || c == '#' || c == '@' || c == '[' || c == ']') {
            error = "bad character in the host \"" + std::string(host) + "\"";
            return std::nullopt;
        }
    }
    // Covers both "host" and "host:", as there is no default port.
    if (!hasPort || port.empty()) {
        error = "no port" + std::string(form);
        return std::nullopt;
    }
    if (!allDigits(port)) {
        error = "the port \"" + std::string(port) + "\" is not a number";
        return std::nullopt;
    }
    unsigned long number = 0;
    for (char c : port) {
        number = number * 10 + static_cast<unsigned long>(c - '0');
        // The largest value reached is 65535 * 10 + 9 = 655359, which fits an unsigned long
        // however many digits follow.
        if (number > 65535) break;  // before it could overflow
    }
    if (number < 1 || number > 65535) {
        error = "the port " + std::string(port) + " is out of range (1 to 65535)";
        return std::nullopt;
    }
    url.host = std::string(host);
    url.port = static_cast<std::uint16_t>(number);
    // A bare "?" counts as a query too, and fails there as an empty option.
    if (hasQuery && !parseOptions(query, url, error)) return std::nullopt;
    return url;
}

}  // namespace comm
