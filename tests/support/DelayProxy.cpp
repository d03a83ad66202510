/*
 * Relays TCP connections on one thread, holding what it reads until a fixed delay has passed. The
 * constructor opens the listener and a stop pipe and then starts run(), which polls both together
 * with the sockets still being read. Data read from a socket joins its direction's queue with a
 * due time, and forward() sends it on once that time has come. The destructor wakes the loop
 * through the pipe and joins the thread before it closes the descriptors.
 */
#include "DelayProxy.h"

#include "LoopbackTcp.h"
#include <chrono>
#include <deque>
#include <memory>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

struct Chunk {
    Clock::time_point due;
    std::vector<std::uint8_t> bytes;
};

// One direction of one connection: what came in, held until it is due.
struct Direction {
    int from = -1;
    int to = -1;
    std::deque<Chunk> held;
    bool ended = false;  // from closed; to is shut down once held is out
};

struct Pair {
    Direction up;    // client to server
    Direction down;  // server to client
    // Each socket is the from of one direction and the to of the other, so closing both froms
    // closes each socket once.
    ~Pair()
    {
        for (int fd : {up.from, down.from}) {
            if (fd >= 0) ::close(fd);
        }
    }
};

int connectTo(std::uint16_t port)
{
    int fd = connectToLoopback(port);
    if (fd < 0) return -1;
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

// Sends what is due; true while the direction still has a use.
bool forward(Direction& d, Clock::time_point now)
{
    // The delay is the same for all chunks, so they fall due in the order they came and looking at
    // the front is enough.
    while (!d.held.empty() && d.held.front().due <= now) {
        const auto& bytes = d.held.front().bytes;
        std::size_t done = 0;
        while (done < bytes.size()) {
            // MSG_NOSIGNAL turns a peer that has gone into an error here; a SIGPIPE would end the
            // whole test.
            ssize_t n = ::send(d.to, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        d.held.pop_front();
    }
    if (d.ended && d.held.empty()) {
        ::shutdown(d.to, SHUT_WR);
        return false;
    }
    return true;
}

}  // namespace

DelayProxy::DelayProxy(std::uint16_t targetPort, int oneWayMs) : targetPort_(targetPort), oneWayMs_(oneWayMs)
{
    std::uint16_t port = 0;
    listener_ = listenOnLoopback(port);
    // port_ is set only once both the listener and the pipe exist, so after a failure started() is
    // false and no thread runs.
    if (listener_ < 0 || ::pipe2(stopPipe_, O_CLOEXEC) != 0) return;
    port_ = port;
    thread_ = std::thread([this] { run(); });
}

DelayProxy::~DelayProxy()
{
    if (stopPipe_[1] >= 0) {
        char stop = 0;
        (void)!::write(stopPipe_[1], &stop, 1);
    }
    if (thread_.joinable()) thread_.join();
    for (int fd : {listener_, stopPipe_[0], stopPipe_[1]}) {
        if (fd >= 0) ::close(fd);
    }
}

std::string DelayProxy::url(const std::string& scheme) const
{
    return scheme + "://127.0.0.1:" + std::to_string(port_);
}

void DelayProxy::run()
{
    std::vector<std::unique_ptr<Pair>> pairs;
    const auto delay = std::chrono::milliseconds(oneWayMs_);
    for (;;) {
        std::vector<pollfd> fds{{stopPipe_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
        std::vector<Direction*> directions;
        Clock::time_point now = Clock::now(), next = now + std::chrono::seconds(1);
        for (auto& p : pairs) {
            for (Direction* d : {&p->up, &p->down}) {
                // An ended direction is left out: a socket at its end always polls as readable,
                // and the loop would spin.
                if (!d->ended) {
                    fds.push_back({d->from, POLLIN, 0});
                    directions.push_back(d);
                }
                if (!d->held.empty() && d->held.front().due < next) next = d->held.front().due;
            }
        }
        // The cast cuts off fractions, so 1 is added to avoid waking early: 4.6 ms left gives 5. A
        // chunk overdue by 3.2 ms gives -2, which becomes 0, since a negative timeout would wait
        // without end.
        int ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count()) + 1;
        ::poll(fds.data(), fds.size(), ms < 0 ? 0 : ms);
        if (fds[0].revents) return;
        now = Clock::now();
        if (fds[1].revents & POLLIN) {
            int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            int server = client >= 0 ? connectTo(targetPort_) : -1;
            if (server < 0) {
                if (client >= 0) ::close(client);
            } else {
                int on = 1;
                ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                auto p = std::make_unique<Pair>();
                p->up.from = p->down.to = client;
                p->down.from = p->up.to = server;
                pairs.push_back(std::move(p));
            }
        }
        // directions[i] belongs to fds[i + 2], after the stop pipe and the listener. The pointers
        // hold although a pair may just have been added, because pairs owns each Pair through a
        // unique_ptr.
        for (std::size_t i = 0; i < directions.size(); ++i) {
            if (!(fds[i + 2].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            Direction& d = *directions[i];
            std::uint8_t buffer[4096];
            ssize_t n = ::recv(d.from, buffer, sizeof buffer, 0);
            if (n <= 0) d.ended = true;
            else d.held.push_back({now + delay, std::vector<std::uint8_t>(buffer, buffer + n)});
        }
        for (std::size_t i = 0; i < pairs.size();) {
            // Two separate calls, so that the second direction is still served when the first has
            // ended.
            bool upAlive = forward(pairs[i]->up, now);
            bool downAlive = forward(pairs[i]->down, now);
            // A connection ends when both ways have ended and been passed on.
            if (!upAlive && !downAlive) pairs.erase(pairs.begin() + static_cast<std::ptrdiff_t>(i));
            else ++i;
        }
    }
}
