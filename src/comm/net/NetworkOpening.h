// An open of a port on the network that goes on across CreateFileA calls: the
// connect, then on rfc2217:// the server's answers to the line settings asked
// for (which prove the port is ours), then a short watch for a refusal's text
// and close. Each phase has its bound; Advance takes the open as far as it goes
// within a slice of the caller's time and says whether it is done, waiting or
// failed, with the error and the reason CreateFileA reports.
//
// Threads: an opening is used by one thread at a time, taken out of its
// backend's table while it advances.
#pragma once

#include "comm/net/ComUrl.h"
#include "comm/net/NetworkBackend.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace comm {

class NetworkBackend::Opening {
public:
    // Begins the connect to url's server for the port named text. reopened: a
    // reopen's line settings (the lost connection's), put in force at once.
    Opening(NetworkBackend& backend, const std::string& text, const ComUrl& url, std::optional<DCB> reopened);

    // Takes the open as far as it goes within sliceMs (0: until it ends).
    Step Advance(std::uint64_t sliceMs, DWORD& error, std::string& reason);
    // The connection, once Advance said Done.
    std::unique_ptr<Connection> TakeConnection() { return std::move(connection_); }

private:
    enum class Phase { Connecting, Handshaking, Answering, Watching };
    void Ready();
    Step Answering(DWORD& error, std::string& reason);
    Step Watching(DWORD& error, std::string& reason);
    // Keeps the first data bytes for a refusal's words and drops the rest.
    void KeepText();

    NetworkBackend& backend_;
    std::unique_ptr<Connection> connection_;
    Phase phase = Phase::Connecting;
    std::uint64_t startedMs = 0;
    std::uint64_t connectedMs = 0;
    std::uint64_t textMs = 0;       // when data (a refusal's text?) first came
    bool greeted = false;           // the server's first bytes came
    bool tlsHeard = false;          // the server's first TLS bytes came
    bool textWatched = false;       // the watch was made long enough for its close
    std::uint64_t waitUntilMs = 0;  // the end of the current phase
    std::vector<bool> got;
    std::vector<Bytes> values;
    std::string failure_;         // why the open failed before its connect
    DWORD failureError_ = 0;
    Bytes text;                   // the first data bytes, for a refusal's words
    std::optional<DCB> settings;  // a reopen's: the lost connection's line
};

}  // namespace comm
