/*
 * Opens the IPv4 sockets that the tests use, all on the loopback address. Listening and finding a
 * free port share one helper, which binds to port 0 and reads back the port the system gave. On
 * failure the functions close what they opened, and the caller owns a descriptor that is returned.
 */
#include "LoopbackTcp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

sockaddr_in loopback(std::uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

// A socket bound to 127.0.0.1 on a port the system picks, which goes to port.
int boundOnLoopback(std::uint16_t& port)
{
    // Close-on-exec keeps the socket out of the programs that the tests start.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    // The real port is known only after bind, so getsockname overwrites the address that asked for
    // port 0.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        return -1;
    }
    port = ntohs(address.sin_port);
    return fd;
}

}  // namespace

int listenOnLoopback(std::uint16_t& port, int backlog)
{
    std::uint16_t bound = 0;
    int fd = boundOnLoopback(bound);
    if (fd < 0) return -1;
    if (::listen(fd, backlog) != 0) {
        ::close(fd);
        return -1;
    }
    // Written only on success; after a failure the caller's port is unchanged.
    port = bound;
    return fd;
}

int connectToLoopback(std::uint16_t port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in address = loopback(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::uint16_t freeLoopbackPort()
{
    std::uint16_t port = 0;
    int fd = boundOnLoopback(port);
    if (fd >= 0) ::close(fd);
    // Still 0 if the helper failed, as it sets port only once the socket is bound.
    return port;
}
