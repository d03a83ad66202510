// One TCP connection for the network backend, on the platform's sockets (POSIX
// or Winsock): a connect that goes on across calls, and sends and receives that
// never block and never raise SIGPIPE, so that a server going away is a result,
// not the end of the program. A peer that stops answering (packets dropped, the
// far end without power) ends the connection within about deadPeerMs (6 s on
// Windows), whether data waits to be acknowledged or the line is idle.
#pragma once

#include "comm/Deadline.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace comm {

class TcpSocket {
public:
    enum class Status {
        Ok,          // bytes moved (maybe 0 for a send of nothing)
        WouldBlock,  // nothing can move now
        Closed,      // the server closed or reset the connection, or a send hit a broken pipe
        Failed,      // another error
    };
    struct Result {
        Status status;
        std::size_t bytes;
    };

    enum class Progress { Connected, Waiting, Failed };

    // Keepalive and the retransmission limit together end a connection whose
    // peer stopped answering within about this: a lost line within 10 s.
    static constexpr int deadPeerMs = 5000;

    TcpSocket();
    ~TcpSocket();
    TcpSocket(const TcpSocket&) = delete;
    TcpSocket& operator=(const TcpSocket&) = delete;

    // Resolves host and connects before the deadline, trying each address in
    // turn; false with the reason in words.
    bool connect(const std::string& host, std::uint16_t port, const Deadline& deadline,
                 std::string& reason);
    // The same in steps: begin, then advance until it is not Waiting. Each
    // advance waits at most waitMs; the name lookup goes on meanwhile.
    void beginConnect(const std::string& host, std::uint16_t port);
    Progress advanceConnect(int waitMs, std::string& reason);
    // Takes over a connected descriptor (a socket pair in tests and fuzzing).
    void adopt(std::intptr_t descriptor);
    Result receive(std::uint8_t* buffer, std::size_t size);
    Result send(const std::uint8_t* bytes, std::size_t size);
    // Until bytes or an end can be read, at most ms (-1: no limit).
    void waitReadable(int ms);
    // Until bytes can be read or, with alsoWritable, a send can go; at most ms.
    void wait(int ms, bool alsoWritable);
    // Until a send can make progress, at most ms (-1: no limit).
    void waitWritable(int ms);
    void close();

private:
    // The platform's socket (a descriptor, or a Winsock SOCKET), held in one type for both.
    static constexpr std::intptr_t invalid = -1;
    std::intptr_t socket_ = invalid;
    struct Connecting;
    std::unique_ptr<Connecting> connecting_;
};

}  // namespace comm
