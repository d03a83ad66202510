#include "comm/net/ComUrl.h"

#include <cctype>

namespace comm {

namespace {

constexpr std::string_view separator = "://";
constexpr const char* form = " (the form is rfc2217://HOST:PORT or socket://HOST:PORT)";

std::string lower(std::string_view text)
{
    std::string result;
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

}  // namespace

bool ComUrl::isUrl(std::string_view text)
{
    std::size_t at = text.find(separator);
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
        host = rest.substr(1, close - 1);
        std::string_view after = rest.substr(close + 1);
        if (!after.empty() && after.front() != ':') {
            error = "unexpected text after the host: \"" + std::string(after) + "\"" + form;
            return std::nullopt;
        }
        hasPort = !after.empty();
        if (hasPort) port = after.substr(1);
    } else {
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
        if (std::isspace(static_cast<unsigned char>(c)) || std::iscntrl(static_cast<unsigned char>(c)) ||
            c == '/' || c == '?' || c == '#' || c == '@' || c == '[' || c == ']') {
            error = "bad character in the host \"" + std::string(host) + "\"";
            return std::nullopt;
        }
    }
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
        if (number > 65535) break;  // before it could overflow
    }
    if (number < 1 || number > 65535) {
        error = "the port " + std::string(port) + " is out of range (1 to 65535)";
        return std::nullopt;
    }
    url.host = std::string(host);
    url.port = static_cast<std::uint16_t>(number);
    return url;
}

}  // namespace comm
