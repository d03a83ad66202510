#include "win32/net/TcpSocket.h"

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

// The few calls in which Winsock and POSIX sockets differ, each said once for
// both; everything below them is the same program on either.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>

namespace win32 {
namespace {

using Native = SOCKET;
const Native noSocket = INVALID_SOCKET;

enum class Why { Again, InProgress, Interrupted, Closed, TimedOut, Other };

Why why(int error)
{
    switch (error) {
    case WSAEWOULDBLOCK: return Why::Again;
    case WSAEINPROGRESS: return Why::InProgress;
    case WSAEINTR: return Why::Interrupted;
    case WSAECONNRESET:
    case WSAECONNABORTED:
    case WSAENETRESET:
    case WSAESHUTDOWN: return Why::Closed;
    case WSAETIMEDOUT: return Why::TimedOut;
    default: return Why::Other;
    }
}
int lastSocketError() { return ::WSAGetLastError(); }

std::string errorText(int error)
{
    char text[256] = {};
    DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                               static_cast<DWORD>(error), 0, text, sizeof text, nullptr);
    while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == '.')) text[--n] = '\0';
    return n > 0 ? std::string(text) : "socket error " + std::to_string(error);
}

Native openSocket(const addrinfo& a)
{
    // Winsock wants starting once a process; the count it keeps makes a
    // second start harmless, and it ends with the process.
    static const bool started = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    if (!started) return noSocket;
    Native s = ::socket(a.ai_family, a.ai_socktype, a.ai_protocol);
    u_long on = 1;
    if (s != noSocket) ::ioctlsocket(s, FIONBIO, &on);
    return s;
}
void closeSocket(Native s) { ::closesocket(s); }
// select, not WSAPoll, which fails to report a connect that was refused; the
// refusal shows among select's exceptions.
int pollOne(Native s, short events, int ms)
{
    fd_set readable, writable, failed;
    FD_ZERO(&readable);
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    if (events & POLLIN) FD_SET(s, &readable);
    if (events & POLLOUT) FD_SET(s, &writable);
    FD_SET(s, &failed);
    timeval limit{ms / 1000, (ms % 1000) * 1000};
    return ::select(0, &readable, &writable, &failed, ms < 0 ? nullptr : &limit);
}
// Windows has no SIGPIPE; a send to a closed peer is only an error.
constexpr int noSignal = 0;
void acknowledgeAtOnce(Native) {}
int receiveSome(Native s, std::uint8_t* b, std::size_t n) { return ::recv(s, reinterpret_cast<char*>(b), static_cast<int>(n), 0); }
int sendSome(Native s, const std::uint8_t* b, std::size_t n)
{
    return ::send(s, reinterpret_cast<const char*>(b), static_cast<int>(n), noSignal);
}

}  // namespace
}  // namespace win32

#else
#include <cerrno>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace win32 {
namespace {

using Native = int;
const Native noSocket = -1;

enum class Why { Again, InProgress, Interrupted, Closed, TimedOut, Other };

Why why(int error)
{
    switch (error) {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
        return Why::Again;
    case EINPROGRESS: return Why::InProgress;
    case EINTR: return Why::Interrupted;
    case ECONNRESET:
    case EPIPE: return Why::Closed;
    case ETIMEDOUT: return Why::TimedOut;
    default: return Why::Other;
    }
}
int lastSocketError() { return errno; }
std::string errorText(int error) { return std::strerror(error); }

Native openSocket(const addrinfo& a)
{
    return ::socket(a.ai_family, a.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a.ai_protocol);
}
void closeSocket(Native s) { ::close(s); }
int pollOne(Native s, short events, int ms)
{
    pollfd p{s, events, 0};
    return ::poll(&p, 1, ms);
}
// A send to a peer that has gone must be an error, not a SIGPIPE that ends the program.
constexpr int noSignal = MSG_NOSIGNAL;
// A server that sends small answers with Nagle's algorithm on holds each one
// back until the one before is acknowledged; acknowledging at once (Linux
// leaves quick mode by itself) spares it 40 ms each time.
void acknowledgeAtOnce(Native s)
{
    int on = 1;
    ::setsockopt(s, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
}
ssize_t receiveSome(Native s, std::uint8_t* b, std::size_t n) { return ::recv(s, b, n, 0); }
ssize_t sendSome(Native s, const std::uint8_t* b, std::size_t n) { return ::send(s, b, n, noSignal); }

}  // namespace
}  // namespace win32
#endif

namespace win32 {

namespace {

Native native(std::intptr_t handle) { return static_cast<Native>(handle); }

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
    bool abandoned = false;
    int status = 0;
    addrinfo* result = nullptr;
};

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
    lookup->finished.wait_for(lock, std::chrono::milliseconds(deadline.remainingMs()),
                              [&] { return lookup->done; });
    if (!lookup->done) {
        lookup->abandoned = true;
        return EAI_AGAIN;
    }
    list.head = lookup->result;
    return lookup->status;
}

TcpSocket::Status failure(int error)
{
    Why w = why(error);
    if (w == Why::Again) return TcpSocket::Status::WouldBlock;
    return w == Why::Closed || w == Why::TimedOut ? TcpSocket::Status::Closed : TcpSocket::Status::Failed;
}

}  // namespace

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
    for (addrinfo* a = addresses.head; a; a = a->ai_next) {
        Native s = openSocket(*a);
        if (s == noSocket) {
            reason = "socket: " + errorText(lastSocketError());
            continue;
        }
        int error = 0;
        bool timedOut = false;
        if (::connect(s, a->ai_addr, static_cast<int>(a->ai_addrlen)) != 0) {
            error = lastSocketError();
            Why w = why(error);
            if (w == Why::InProgress || w == Why::Again) {
                int ready;
                do ready = pollOne(s, POLLOUT, deadline.remainingMs());
                while (ready < 0 && why(lastSocketError()) == Why::Interrupted);
                socklen_t length = sizeof error;
                error = 0;
                if (ready <= 0) timedOut = true;
                else if (::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0)
                    error = lastSocketError();
            }
        }
        if (timedOut || error != 0) {
            closeSocket(s);
            reason = timedOut || why(error) == Why::TimedOut ? "no answer in time" : errorText(error);
            if (deadline.expired()) break;
            continue;
        }
        // Commands are a few bytes each and wait for their reply: send each at once.
        int on = 1;
        ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
        acknowledgeAtOnce(s);
        socket_ = static_cast<std::intptr_t>(s);
        reason.clear();
        return true;
    }
    return false;
}

TcpSocket::Result TcpSocket::receive(std::uint8_t* buffer, std::size_t size)
{
    for (;;) {
        auto n = receiveSome(native(socket_), buffer, size);
        if (n > 0) {
            acknowledgeAtOnce(native(socket_));
            return {Status::Ok, static_cast<std::size_t>(n)};
        }
        if (n == 0) return {Status::Closed, 0};
        int error = lastSocketError();
        if (why(error) == Why::Interrupted) continue;
        return {failure(error), 0};
    }
}

TcpSocket::Result TcpSocket::send(const std::uint8_t* bytes, std::size_t size)
{
    if (size == 0) return {Status::Ok, 0};
    for (;;) {
        auto n = sendSome(native(socket_), bytes, size);
        if (n >= 0) return {Status::Ok, static_cast<std::size_t>(n)};
        int error = lastSocketError();
        if (why(error) == Why::Interrupted) continue;
        return {failure(error), 0};
    }
}

void TcpSocket::waitReadable(int ms) { pollOne(native(socket_), POLLIN, ms); }
void TcpSocket::waitWritable(int ms) { pollOne(native(socket_), POLLOUT, ms); }

void TcpSocket::close()
{
    if (socket_ != invalid) closeSocket(native(socket_));
    socket_ = invalid;
}

}  // namespace win32
