/*
 * Runs a non-blocking TCP client socket whose waits are bounded by the caller. Connecting looks
 * the host up, tries each address in turn against one shared deadline and keeps the first
 * descriptor that connects. After that, sending and receiving return at once with a status, and
 * the caller polls for readiness between attempts. The socket holds one descriptor, -1 when
 * closed, and connecting again closes the old one first.
 */
#include "TcpSocket.h"

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace win32 {

namespace {

// Frees the resolver's list on every way out of the function that holds it; a null head means
// there is nothing to free.
struct AddressList {
    addrinfo* head = nullptr;
    ~AddressList()
    {
        if (head) ::freeaddrinfo(head);
    }
};

// getaddrinfo has no time limit of its own (a resolver that does not answer
// holds it for many seconds), so a host name is looked up on a thread of its
// own; one that outlives the deadline is left to finish and tidy up alone.
struct Lookup {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    // Set by the waiter under the mutex when it gives up. From then on the lookup thread owns its
    // result and must free it.
    bool abandoned = false;
    int status = 0;
    addrinfo* result = nullptr;
};

// Returns 0 with the addresses in list, else a getaddrinfo code. A numeric address is parsed on
// the calling thread first, since that needs no name server and cannot stall.
int resolve(const std::string& host, std::uint16_t port, const Deadline& deadline, AddressList& list)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    std::string service = std::to_string(port);
    if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &list.head) == 0) return 0;
    list.head = nullptr;

    auto lookup = std::make_shared<Lookup>();
    hints.ai_flags = AI_NUMERICSERV;
    // The thread holds copies of its inputs and a share of the Lookup, so nothing it touches dies
    // with the caller's stack frame once it is detached.
    std::thread([lookup, host, service, hints] {
        addrinfo* result = nullptr;
        int status = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &result);
        std::lock_guard lock(lookup->mutex);
        if (lookup->abandoned) {
            if (status == 0) ::freeaddrinfo(result);
            return;
        }
        lookup->status = status;
        lookup->result = status == 0 ? result : nullptr;
        lookup->done = true;
        lookup->finished.notify_all();
    }).detach();
    std::unique_lock lock(lookup->mutex);
    // The predicate covers a thread that finished before the wait began and also spurious
    // wake-ups.
    lookup->finished.wait_for(lock, std::chrono::milliseconds(deadline.remainingMs()),
                              [&] { return lookup->done; });
    if (!lookup->done) {
        lookup->abandoned = true;
        return EAI_AGAIN;
    }
    // Ownership passes to the caller's AddressList, which frees it.
    list.head = lookup->result;
    return lookup->status;
}

}  // namespace

// On false, reason holds the resolver's complaint or that of the last address tried, and no
// descriptor is kept.
bool TcpSocket::connect(const std::string& host, std::uint16_t port, const Deadline& deadline,
                        std::string& reason)
{
    close();
    AddressList addresses;
    int status = resolve(host, port, deadline, addresses);
    if (status != 0) {
        reason = deadline.expired() ? "no address for " + host + " in time"
                                    : "cannot find " + host + ": " + ::gai_strerror(status);
        return false;
    }
    reason = "no address for " + host;
    // A host with both IPv6 and IPv4 addresses falls back from one to the next; the deadline is
    // shared, not restarted for each.
    for (addrinfo* a = addresses.head; a; a = a->ai_next) {
        int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            reason = std::string("socket: ") + std::strerror(errno);
            continue;
        }
        int error = 0;
        if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            error = errno;
            if (error == EINPROGRESS) {
                pollfd p{fd, POLLOUT, 0};
                int ready;
                do ready = ::poll(&p, 1, deadline.remainingMs());
                while (ready < 0 && errno == EINTR);
                // Writable only means that the attempt has ended. SO_ERROR tells how: 0 for
                // connected, else the cause, such as ECONNREFUSED.
                socklen_t length = sizeof error;
                if (ready <= 0) error = ETIMEDOUT;
                else if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
            }
        }
        if (error != 0) {
            ::close(fd);
            reason = error == ETIMEDOUT ? "no answer in time" : std::strerror(error);
            if (deadline.expired()) break;
            continue;
        }
        // Commands are a few bytes each and wait for their reply: send each at once.
        int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        ::setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
        fd_ = fd;
        reason.clear();
        return true;
    }
    return false;
}

// Takes what has arrived without waiting. size must not be 0, because a zero return from recv is
// read as the peer's close.
TcpSocket::Result TcpSocket::receive(std::uint8_t* buffer, std::size_t size)
{
    for (;;) {
        ssize_t n = ::recv(fd_, buffer, size, 0);
        if (n > 0) {
            // A server that sends small answers with Nagle's algorithm on holds
            // each one back until the one before is acknowledged; acknowledging
            // at once (Linux leaves quick mode by itself) spares it 40 ms each time.
            int on = 1;
            ::setsockopt(fd_, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
            return {Status::Ok, static_cast<std::size_t>(n)};
        }
        if (n == 0) return {Status::Closed, 0};
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return {Status::WouldBlock, 0};
        if (errno == ECONNRESET || errno == EPIPE || errno == ETIMEDOUT) return {Status::Closed, 0};
        return {Status::Failed, 0};
    }
}

// May take only part of the bytes; the caller keeps the rest and offers it again.
TcpSocket::Result TcpSocket::send(const std::uint8_t* bytes, std::size_t size)
{
    if (size == 0) return {Status::Ok, 0};
    for (;;) {
        // MSG_NOSIGNAL turns a write to a closed connection into EPIPE instead of a SIGPIPE that
        // would end the process.
        ssize_t n = ::send(fd_, bytes, size, MSG_NOSIGNAL);
        if (n >= 0) return {Status::Ok, static_cast<std::size_t>(n)};
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return {Status::WouldBlock, 0};
        if (errno == ECONNRESET || errno == EPIPE || errno == ETIMEDOUT) return {Status::Closed, 0};
        return {Status::Failed, 0};
    }
}

// Returns on data, on a hang-up, after ms or on a signal, and does not say which; the next receive
// finds out.
void TcpSocket::waitReadable(int ms)
{
    pollfd p{fd_, POLLIN, 0};
    ::poll(&p, 1, ms);
}

void TcpSocket::waitWritable(int ms)
{
    pollfd p{fd_, POLLOUT, 0};
    ::poll(&p, 1, ms);
}

// Resetting to -1 makes a second call harmless and keeps a reused descriptor number from being
// closed by mistake.
void TcpSocket::close()
{
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

}  // namespace win32
