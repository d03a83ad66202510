// A TCP server on 127.0.0.1 for one test, played by a script: each connection
// it accepts runs the script on a thread of its own, which sends bytes, waits
// for bytes and closes as a serial server would, or as a broken one would.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace nettest {

using Bytes = std::vector<std::uint8_t>;

Bytes hex(const std::string& text);  // "fffb2c 0d0a": spaces ignored
Bytes ascii(const std::string& text);
Bytes operator+(Bytes a, const Bytes& b);

// The server's end of one connection.
class ServerSide {
public:
    explicit ServerSide(int fd, int index) : fd_(fd), index_(index) {}
    int index() const { return index_; }  // 0 for the first connection
    // Whether every byte went (false once the client has gone).
    bool send(const Bytes& bytes);
    // Until the client has sent pattern (anywhere since the connection began),
    // at most timeoutMs; false on time-out or close.
    bool waitFor(const Bytes& pattern, int timeoutMs = 2000);
    // Until the client closes, at most timeoutMs.
    bool waitForClose(int timeoutMs = 2000);
    // Closes with a reset rather than an orderly end.
    void reset();
    void close();
    Bytes received() const;

private:
    bool readSome(int timeoutMs);
    int fd_;
    int index_;
    Bytes received_;
    bool closedByClient_ = false;
};

class ScriptedServer {
public:
    using Script = std::function<void(ServerSide&)>;
    explicit ScriptedServer(Script script);
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    std::uint16_t port() const { return port_; }
    std::string url(const std::string& scheme) const;  // "rfc2217://127.0.0.1:PORT"
    // Stops accepting and waits for every script to end.
    void finish();
    // Every byte each connection's client sent; complete once finished.
    std::vector<Bytes> received() const;

private:
    void serve();
    void serveOne(int index);
    Script script_;
    int listener_ = -1;
    int stopPipe_[2] = {-1, -1};
    int acceptedPipe_[2] = {-1, -1};  // a connection's thread took its connection
    std::uint16_t port_ = 0;
    std::thread thread_;
    std::vector<std::thread> connections_;
    mutable std::mutex mutex_;
    std::vector<Bytes> received_;
};

// What ser2net 4.3 sends first on a telnet(rfc2217) accepter, and its answers
// to the four line-setting queries a client makes on opening: 9600 8N1.
extern const Bytes ser2netGreeting;
extern const Bytes settingsQueried;  // the last of the client's four queries
extern const Bytes settingsAnswers;
// The client's four settings for 9600 8N1, the last of them, and ser2net's acknowledgements.
extern const Bytes settingsSetTo9600;
extern const Bytes lastSettingSet;

}  // namespace nettest
