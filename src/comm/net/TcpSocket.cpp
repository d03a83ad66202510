#include "comm/net/TcpSocket.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

// The few calls in which Winsock and POSIX sockets differ, each said once for
// both; everything below them is the same program on either.
#ifdef _WIN32
#include "platform/WindowsHeaders.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>

namespace comm {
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
// TCP_MAXRT (seconds of retransmission before the connection ends), missing
// from mingw's headers; its value is fixed.
constexpr int tcpMaxRetransmit = 5;
// Probes every 400 ms after 2 s of quiet: Windows sends ten before it gives up
// (four with TCP_KEEPCNT, where there is one), so either way within 6 s.
void limitDeadPeer(Native s, int ms)
{
    tcp_keepalive values{1, 2000, 400};
    DWORD returned = 0;
    ::WSAIoctl(s, SIO_KEEPALIVE_VALS, &values, sizeof values, nullptr, 0, &returned, nullptr, nullptr);
#ifdef TCP_KEEPCNT
    int count = 4;
    ::setsockopt(s, IPPROTO_TCP, TCP_KEEPCNT, reinterpret_cast<const char*>(&count), sizeof count);
#endif
    int seconds = ms / 1000;
    ::setsockopt(s, IPPROTO_TCP, tcpMaxRetransmit, reinterpret_cast<const char*>(&seconds), sizeof seconds);
}
int receiveSome(Native s, std::uint8_t* b, std::size_t n) { return ::recv(s, reinterpret_cast<char*>(b), static_cast<int>(n), 0); }
int sendSome(Native s, const std::uint8_t* b, std::size_t n)
{
    return ::send(s, reinterpret_cast<const char*>(b), static_cast<int>(n), noSignal);
}

}  // namespace
}  // namespace comm

#else
#include <cerrno>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace comm {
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
// Probes every second after 2 s of quiet, four unanswered ending it; data not
// acknowledged for ms ends it too (TCP_USER_TIMEOUT, which also caps the probes).
void limitDeadPeer(Native s, int ms)
{
    int on = 1, idle = 2, interval = 1, count = 4;
    unsigned timeout = static_cast<unsigned>(ms);
    ::setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(s, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(s, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(s, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
    ::setsockopt(s, IPPROTO_TCP, TCP_USER_TIMEOUT, &timeout, sizeof timeout);
}
ssize_t receiveSome(Native s, std::uint8_t* b, std::size_t n) { return ::recv(s, b, n, 0); }
ssize_t sendSome(Native s, const std::uint8_t* b, std::size_t n) { return ::send(s, b, n, noSignal); }

}  // namespace
}  // namespace comm
#endif

namespace comm {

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
// own; one that outlives its connect is left to finish and tidy up alone.
struct Lookup {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    bool abandoned = false;
    int status = 0;
    addrinfo* result = nullptr;
};

TcpSocket::Status failure(int error)
{
    Why w = why(error);
    if (w == Why::Again) return TcpSocket::Status::WouldBlock;
    return w == Why::Closed || w == Why::TimedOut ? TcpSocket::Status::Closed : TcpSocket::Status::Failed;
}

}  // namespace

struct TcpSocket::Connecting {
    std::string host;
    std::string service;
    std::shared_ptr<Lookup> lookup;  // while the name is looked up
    AddressList addresses;
    addrinfo* next = nullptr;        // the address to try after the current one
    Native trying = noSocket;        // the connect in progress
    std::string reason;              // why the last address failed
    bool failed = false;

    ~Connecting()
    {
        if (trying != noSocket) closeSocket(trying);
        if (lookup) {
            std::lock_guard lock(lookup->mutex);
            if (lookup->done && lookup->result) ::freeaddrinfo(lookup->result);
            lookup->abandoned = true;
        }
    }
};

TcpSocket::TcpSocket() = default;
TcpSocket::~TcpSocket() { close(); }

void TcpSocket::beginConnect(const std::string& host, std::uint16_t port)
{
    close();
    try {
        connecting_ = std::make_unique<Connecting>();
    } catch (const std::bad_alloc&) {
        return;  // advanceConnect tells it
    }
    Connecting& c = *connecting_;
    c.host = host;
    c.service = std::to_string(port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    if (::getaddrinfo(host.c_str(), c.service.c_str(), &hints, &c.addresses.head) == 0) {
        c.next = c.addresses.head;
        return;
    }
    c.addresses.head = nullptr;
    hints.ai_flags = AI_NUMERICSERV;
    // With little memory or no thread left, the lookup fails as an open does,
    // with its reason, rather than ending the program.
    try {
        auto lookup = std::make_shared<Lookup>();
        std::thread([lookup, host, service = c.service, hints] {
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
        c.lookup = std::move(lookup);
    } catch (const std::system_error& e) {
        c.failed = true;
        c.reason = "cannot look up " + host + ": no thread for it (" + e.what() + ")";
    } catch (const std::bad_alloc&) {
        c.failed = true;
        c.reason = "cannot look up " + host + ": out of memory";
    }
}

TcpSocket::Progress TcpSocket::advanceConnect(int waitMs, std::string& reason)
{
    if (socket_ != invalid) return Progress::Connected;
    if (!connecting_) {
        reason = "out of memory";
        return Progress::Failed;
    }
    Connecting& c = *connecting_;
    if (c.failed) {
        reason = c.reason;
        return Progress::Failed;
    }
    if (c.lookup) {
        // A signal on this thread does not end this wait: the caller keeps it
        // short if a signal may ask it to give up.
        std::unique_lock lock(c.lookup->mutex);
        c.lookup->finished.wait_for(lock, std::chrono::milliseconds(waitMs < 0 ? 0 : waitMs),
                                    [&] { return c.lookup->done; });
        if (!c.lookup->done) {
            reason = "no address for " + c.host + " yet";
            return Progress::Waiting;
        }
        int status = c.lookup->status;
        c.addresses.head = c.lookup->result;
        c.lookup->result = nullptr;
        lock.unlock();
        c.lookup.reset();
        if (status != 0) {
            c.failed = true;
            c.reason = "cannot find " + c.host + ": " + ::gai_strerror(status);
            reason = c.reason;
            return Progress::Failed;
        }
        c.next = c.addresses.head;
        waitMs = 0;  // the wait went on the lookup
    }
    for (;;) {
        if (c.trying == noSocket) {
            if (!c.next) {
                c.failed = true;
                if (c.reason.empty()) c.reason = "no address for " + c.host;
                reason = c.reason;
                return Progress::Failed;
            }
            addrinfo* a = c.next;
            c.next = a->ai_next;
            c.trying = openSocket(*a);
            if (c.trying == noSocket) {
                c.reason = "socket: " + errorText(lastSocketError());
                continue;
            }
            if (::connect(c.trying, a->ai_addr, static_cast<int>(a->ai_addrlen)) != 0) {
                int error = lastSocketError();
                Why w = why(error);
                if (w != Why::InProgress && w != Why::Again) {
                    closeSocket(c.trying);
                    c.trying = noSocket;
                    c.reason = w == Why::TimedOut ? "no answer in time" : errorText(error);
                    continue;
                }
            }
        }
        // A signal that breaks the wait returns it to the caller, who may have
        // been asked to give up.
        int ready = pollOne(c.trying, POLLOUT, waitMs);
        if (ready == 0 || (ready < 0 && why(lastSocketError()) == Why::Interrupted)) {
            reason = "no answer in time";
            return Progress::Waiting;
        }
        int error = 0;
        socklen_t length = sizeof error;
        if (ready < 0 || ::getsockopt(c.trying, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0)
            error = lastSocketError();
        if (error != 0) {
            closeSocket(c.trying);
            c.trying = noSocket;
            c.reason = why(error) == Why::TimedOut ? "no answer in time" : errorText(error);
            waitMs = 0;
            continue;
        }
        Native s = c.trying;
        c.trying = noSocket;
        // Commands are a few bytes each and wait for their reply: send each at once.
        int on = 1;
        ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
        // And they are small: a peer that reads nothing shows after this much
        // has piled up, rather than after megabytes.
        int sendBuffer = 64 * 1024;
        ::setsockopt(s, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&sendBuffer), sizeof sendBuffer);
        acknowledgeAtOnce(s);
        limitDeadPeer(s, deadPeerMs);
        socket_ = static_cast<std::intptr_t>(s);
        connecting_.reset();
        reason.clear();
        return Progress::Connected;
    }
}

bool TcpSocket::connect(const std::string& host, std::uint16_t port, const Deadline& deadline,
                        std::string& reason)
{
    beginConnect(host, port);
    for (;;) {
        Progress p = advanceConnect(deadline.remainingMs(), reason);
        if (p == Progress::Connected) return true;
        if (p == Progress::Failed) return false;
        if (deadline.expired()) {
            connecting_.reset();
            if (reason.rfind("no address", 0) == 0) reason = "no address for " + host + " in time";
            return false;
        }
    }
}

void TcpSocket::adopt(std::intptr_t descriptor)
{
    close();
    socket_ = descriptor;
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
void TcpSocket::wait(int ms, bool alsoWritable)
{
    pollOne(native(socket_), static_cast<short>(POLLIN | (alsoWritable ? POLLOUT : 0)), ms);
}
void TcpSocket::waitWritable(int ms) { pollOne(native(socket_), POLLOUT, ms); }

void TcpSocket::close()
{
    connecting_.reset();
    if (socket_ != invalid) closeSocket(native(socket_));
    socket_ = invalid;
}

}  // namespace comm
