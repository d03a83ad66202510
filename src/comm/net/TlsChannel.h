// TLS on a TcpSocket for a ?tls URL: the client's side, between the socket and
// the telnet codec, with the socket's shape (receive, send and wait that never
// block). The server's certificate is always verified, against ca= or the
// system's CAs, and always checked for name= (default the host); nothing turns
// that off. TLS 1.2 at least.
//
// Each failure comes in words that say what to do: which CA did not sign the
// server's certificate, which names it carries, that the server wants a client
// certificate or speaks no TLS, that a key is unreadable, too open or not the
// certificate's.
//
// Bounded against a hostile server: the certificate chain it may send is
// capped, a record is at most 16 KiB, and the handshake goes in steps that
// never wait, so the caller's deadlines hold.
#pragma once

#include "comm/Win32Api.h"
#include "comm/net/ComUrl.h"
#include "comm/net/TcpSocket.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace comm {

class TlsChannel {
public:
    enum class Progress { Done, Waiting, Failed };

    // The most of a certificate chain the server may send.
    static constexpr std::size_t maxCertificateChainBytes = 100 * 1024;

    // TLS for tls over socket (connected later); nothing, with the error and
    // the reason, when the build has no TLS or the files tls names cannot be used.
    static std::unique_ptr<TlsChannel> make(const ComUrl::Tls& tls, TcpSocket& socket, DWORD& error,
                                            std::string& reason);
    ~TlsChannel();
    TlsChannel(const TlsChannel&) = delete;
    TlsChannel& operator=(const TlsChannel&) = delete;

    // Takes the handshake as far as it goes now; Failed with the reason.
    Progress handshake(std::string& reason);
    // Once the handshake is done: the socket's results, in plain bytes.
    TcpSocket::Result receive(std::uint8_t* buffer, std::size_t size);
    // Bytes the channel took are sent: what TLS could not yet give the socket
    // it keeps and sends first on the next send (one of nothing flushes it).
    TcpSocket::Result send(const std::uint8_t* bytes, std::size_t size);
    // Whether the server's first bytes came.
    bool heard() const;
    // Whether bytes wait in the channel for the socket.
    bool sending() const;
    void wait(int ms, bool alsoWritable);
    void waitWritable(int ms);
    // Why the connection ended, when TLS knows more than the socket (an alert
    // from the server); empty otherwise.
    const std::string& failure() const;

    // The library's side, in the source; public for its callbacks.
    struct State;

private:
    explicit TlsChannel(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace comm
