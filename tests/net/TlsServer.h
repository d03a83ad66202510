// A TLS server on 127.0.0.1 for one test, in front of a plain one: each
// connection it accepts gets its handshake on a thread of its own, then its
// bytes go to and from a plain server on 127.0.0.1 (a ScriptedServer), as
// stunnel or socat would carry them. It may demand a client certificate, hold
// to an older TLS, or send a certificate chain of megabytes.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace nettest {

struct TlsServerOptions {
    std::string cert, key;
    std::string clientCa;       // demands a client certificate signed by this CA
    int maxVersion = 0;         // TLS1_2_VERSION: a client certificate is asked for inside the handshake
    std::size_t chainBytes = 0;  // about this much more certificate chain
    std::uint16_t plainPort = 0;  // where the bytes go
    // A client certificate refused as ser2net refuses it: the connection
    // closed after the handshake, without an alert.
    bool closesSilently = false;
};

class TlsServer {
public:
    explicit TlsServer(TlsServerOptions options);
    ~TlsServer();
    TlsServer(const TlsServer&) = delete;
    TlsServer& operator=(const TlsServer&) = delete;

    std::uint16_t port() const { return port_; }
    // "rfc2217://127.0.0.1:PORT?tls" and then options.
    std::string url(const std::string& scheme, const std::string& options = "") const;
    // Handshakes that ended well.
    int handshakes() const { return handshakes_; }

private:
    void serve();
    void serveOne(int fd);
    TlsServerOptions options_;
    void* context_ = nullptr;  // SSL_CTX
    int listener_ = -1;
    int stopPipe_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    std::atomic<int> handshakes_{0};
    std::thread thread_;
    std::vector<std::thread> connections_;
};

}  // namespace nettest
