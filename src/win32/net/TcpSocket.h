// One TCP connection for the network backend, on the platform's sockets (POSIX
// or Winsock): a
// bounded connect, and sends and receives that never block and never raise
// SIGPIPE, so that a server going away is a result, not the end of the program.
#pragma once

#include "win32/Deadline.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace win32 {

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

    TcpSocket() = default;
    ~TcpSocket() { close(); }
    TcpSocket(const TcpSocket&) = delete;
    TcpSocket& operator=(const TcpSocket&) = delete;

    // Resolves host and connects before the deadline, trying each address in
    // turn; false with the reason in words.
    bool connect(const std::string& host, std::uint16_t port, const Deadline& deadline,
                 std::string& reason);
    Result receive(std::uint8_t* buffer, std::size_t size);
    Result send(const std::uint8_t* bytes, std::size_t size);
    // Until bytes or an end can be read, at most ms (-1: no limit).
    void waitReadable(int ms);
    // Until a send can make progress, at most ms (-1: no limit).
    void waitWritable(int ms);
    void close();

private:
    // The platform's socket (a descriptor, or a Winsock SOCKET), held in one type for both.
    static constexpr std::intptr_t invalid = -1;
    std::intptr_t socket_ = invalid;
};

}  // namespace win32
