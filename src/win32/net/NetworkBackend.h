// The comm layer for a port on the network: a port whose name maps to a URL
// (PIRVSAMPLE_COM1=rfc2217://HOST:PORT or socket://HOST:PORT) is a TCP
// connection to a serial server such as ser2net; every other port, and the
// events, stay with the local backend this one stands in front of.
//
// rfc2217:// speaks telnet with the COM-PORT-OPTION: SetCommState sets the
// server's line and waits, bounded, for it to confirm each setting. socket://
// carries bytes only; the line settings are then the server's own.
//
// A connection the server closes or resets is a line that hung up: every call
// on its handle fails at once with ERROR_DEVICE_NOT_CONNECTED, and bytes that
// came before the end are dropped with it. A server that refuses the port (in
// use by another client) is told apart while CreateFileA waits for the server's
// first word, so its refusal text never reaches a reader as data.
#pragma once

#include "win32/CommBackend.h"
#include "win32/net/TcpSocket.h"
#include "win32/net/TelnetCodec.h"

#include <map>
#include <memory>
#include <optional>
#include <string>

namespace win32 {

class NetworkBackend : public CommBackend {
public:
    // How long CreateFileA may take to find and reach the server.
    static constexpr std::uint64_t connectTimeoutMs = 3000;
    // How long the server may take to confirm the port or a line setting.
    static constexpr std::uint64_t answerTimeoutMs = 2000;
    // How long a raw connection is watched for a refusal before it counts as
    // taken: this, plus twice what the connect took (a refusal is written at
    // once on accepting, so it comes about one round trip after the connect).
    static constexpr std::uint64_t refusalWaitMs = 10;

    explicit NetworkBackend(CommBackend& local) : local_(local) {}
    ~NetworkBackend() override;
    NetworkBackend(const NetworkBackend&) = delete;
    NetworkBackend& operator=(const NetworkBackend&) = delete;

    WIN32_COMM_BACKEND_CALLS(, override);
    // The URL and the server's or the connection's words for a port on the
    // network, also when the server would not take the line settings; the local
    // backend's own account for every other port.
    OpenFailure LastOpenFailure() const override;

private:
    struct Connection {
        Connection(std::string url, bool telnet);
        std::string url;
        TcpSocket socket;
        std::optional<TelnetCodec> codec;  // none on a raw connection
        TelnetCodec::Bytes rawOutput;
        TelnetCodec::Bytes data;  // received, waiting for ReadFile
        DCB dcb{};
        COMMTIMEOUTS timeouts{};
        bool lost = false;

        TelnetCodec::Bytes& output() { return codec ? codec->output() : rawOutput; }
    };

    Connection* connection(HANDLE file);
    BOOL fail(DWORD error);
    // Fails a call on a line found lost, forgetting what it had received.
    BOOL lostLine(Connection& c);
    // A connection's handle is an event of the local backend, so it can never
    // equal a handle the local backend gives out.
    HANDLE open(const std::string& text, DWORD& error, std::string& reason);
    bool confirmRfc2217(Connection& c, DWORD& error, std::string& reason);
    bool confirmRaw(Connection& c, std::uint64_t connectMs, DWORD& error, std::string& reason);
    // Takes in what the socket holds now and sends what can go now, never
    // waiting; false once the line is lost.
    bool pump(Connection& c);
    // Sends every queued byte before the deadline; false when the line is lost
    // or time ran out.
    bool flush(Connection& c, const Deadline& deadline);
    // Waits until the server answered each of the COM-PORT commands in wanted;
    // the answers in order of wanted.
    bool awaitAnswers(Connection& c, const std::vector<std::uint8_t>& wanted,
                      std::vector<TelnetCodec::Bytes>& values);
    static Deadline deadlineIn(std::uint64_t ms);

    CommBackend& local_;
    std::map<HANDLE, std::unique_ptr<Connection>> connections_;
    bool lastOpenLocal_ = true;
    OpenFailure openFailure_;
};

}  // namespace win32
