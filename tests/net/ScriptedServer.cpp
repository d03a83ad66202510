/*
 * Accepts one connection at a time while letting scripts overlap: serve() starts a thread,
 * serveOne() on it accepts and reports through acceptedPipe_, and serve() then starts the next.
 * ServerSide gathers the client's bytes during its waits, and serveOne() files them under the
 * connection's index after the script has returned. The connection threads and received() share
 * received_ under mutex_, whereas connections_ has no lock and depends on the order of joins in
 * finish().
 */
#include "ScriptedServer.h"

#include "LoopbackTcp.h"

#include <algorithm>
#include <cerrno>
#include <chrono>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace nettest {

Bytes hex(const std::string& text)
{
    Bytes bytes;
    std::string digits;
    for (char c : text) {
        if (c != ' ') digits += c;
    }
    // Pairs may straddle removed spaces, and an odd last digit is dropped: "0d 0" gives the single
    // byte 0x0d.
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

Bytes ascii(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const Bytes ser2netGreeting = hex("fffb03 fffd03 fffb01 fffe01 fffd00 fffb00 fffd2c");
const Bytes settingsQueried = hex("fffa2c04 00 fff0");
const Bytes settingsAnswers = hex("fffa2c65 00002580 fff0 fffa2c66 08 fff0 fffa2c67 01 fff0 fffa2c68 01 fff0");
const Bytes settingsSetTo9600 = hex("fffa2c01 00002580 fff0 fffa2c02 08 fff0 fffa2c03 01 fff0 fffa2c04 01 fff0");
const Bytes lastSettingSet = hex("fffa2c04 01 fff0");

bool ServerSide::send(const Bytes& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        // A send may take part of the bytes, so the loop resumes at done. MSG_NOSIGNAL makes a
        // vanished client a false return, not a SIGPIPE that could end the test process.
        ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool ServerSide::readSome(int timeoutMs)
{
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return false;
    std::uint8_t buffer[4096];
    ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    // End of stream and a receive error both mark the client gone; a poll that times out does not.
    if (n <= 0) {
        closedByClient_ = true;
        return false;
    }
    received_.insert(received_.end(), buffer, buffer + n);
    return true;
}

bool ServerSide::waitFor(const Bytes& pattern, int timeoutMs)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The record is searched before the close flag is checked, so a pattern that came just ahead
    // of the client's close still counts.
    while (std::search(received_.begin(), received_.end(), pattern.begin(), pattern.end()) == received_.end()) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (closedByClient_ || left.count() <= 0) return false;
        readSome(static_cast<int>(left.count()));
    }
    return true;
}

bool ServerSide::waitForClose(int timeoutMs)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!closedByClient_) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        readSome(static_cast<int>(left.count()));
    }
    return true;
}

void ServerSide::reset()
{
    // Lingering with zero seconds makes the close discard unsent data and send a reset.
    linger hard{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    close();
}

void ServerSide::close()
{
    if (fd_ >= 0) ::close(fd_);
    // serveOne() closes again after a script that closed by itself; -1 makes that harmless, and
    // poll ignores it, so the wait in between just runs out its time.
    fd_ = -1;
}

Bytes ServerSide::received() const { return received_; }

ScriptedServer::ScriptedServer(Script script) : script_(std::move(script))
{
    std::uint16_t port = 0;
    listener_ = listenOnLoopback(port);
    // On failure port_ stays 0 and no thread starts.
    if (listener_ < 0 || ::pipe2(stopPipe_, O_CLOEXEC) != 0 || ::pipe2(acceptedPipe_, O_CLOEXEC) != 0) return;
    // A connection reset before its accept leaves the one waiting thread in
    // poll, where the stop still reaches it.
    ::fcntl(listener_, F_SETFL, ::fcntl(listener_, F_GETFL) | O_NONBLOCK);
    port_ = port;
    thread_ = std::thread([this] { serve(); });
}

ScriptedServer::~ScriptedServer()
{
    finish();
    for (int fd : {listener_, stopPipe_[0], stopPipe_[1], acceptedPipe_[0], acceptedPipe_[1]}) {
        if (fd >= 0) ::close(fd);
    }
}

void ScriptedServer::finish()
{
    if (stopPipe_[1] >= 0) {
        // This byte is never read, so it stays visible to both serve() and the thread waiting to
        // accept.
        char stop = 0;
        (void)!::write(stopPipe_[1], &stop, 1);
    }
    // Joined first because serve() appends to connections_, which the loop below walks.
    if (thread_.joinable()) thread_.join();
    for (std::thread& t : connections_) {
        if (t.joinable()) t.join();
    }
}

std::string ScriptedServer::url(const std::string& scheme) const
{
    return scheme + "://127.0.0.1:" + std::to_string(port_);
}

std::vector<Bytes> ScriptedServer::received() const
{
    std::lock_guard lock(mutex_);
    return received_;
}

// Each connection's script runs on a thread that was already waiting for it:
// a refusal goes out one wake-up after the connect, as a serial server sends
// it, and not after a thread is made, which a loaded machine running the
// sanitizers stretches past the client's watch of a raw connection.
void ScriptedServer::serve()
{
    for (int index = 0;; ++index) {
        connections_.emplace_back([this, index] { serveOne(index); });
        pollfd fds[2] = {{acceptedPipe_[0], POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        while (::poll(fds, 2, -1) < 0 && errno == EINTR) {
        }
        if (fds[1].revents) return;
        char accepted = 0;
        (void)!::read(acceptedPipe_[0], &accepted, 1);
    }
}

void ScriptedServer::serveOne(int index)
{
    int fd = -1;
    while (fd < 0) {
        pollfd fds[2] = {{listener_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
        // A client that connected before the stop is served all the same.
        if (fds[0].revents & POLLIN) fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0 && fds[1].revents) return;
    }
    ServerSide side(fd, index);
    // Reported before the script runs, so the next client can be accepted while this one is still
    // being played.
    char accepted = 0;
    (void)!::write(acceptedPipe_[1], &accepted, 1);
    script_(side);
    // Whatever the client still sends until it closes belongs to the record.
    side.waitForClose(200);
    side.close();
    std::lock_guard lock(mutex_);
    // Connections may end out of order: if index 1 ends first, the vector grows to 2 and entry 0
    // stays empty until its own thread fills it.
    if (received_.size() <= static_cast<std::size_t>(index)) received_.resize(index + 1);
    received_[index] = side.received();
}

}  // namespace nettest
