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
// came before the end are dropped with it. So is one whose peer stopped
// answering (within TcpSocket::deadPeerMs) and one whose peer reads nothing of
// what is sent to it. A server that refuses the port (in use by another client,
// the device locked) is told apart while CreateFileA waits for the server's
// first word, so its refusal text never reaches a reader as data.
//
// A slow link: the Sleep that follows a WriteFile on a network port (the
// controller's reply wait) lasts the link's round trip longer, so a reply is
// read by the attempt that asked for it; bytes that came before a WriteFile,
// and before the open ended, are never its answer and are thrown away.
//
// A hostile server is bounded: each call reads at most a budget of bytes and
// never waits for more, what waits to be sent is bounded, and an open that
// does not end within its bounds fails.
//
// Reconnecting: the first open of a URL waits, bounded, for its answer, as a
// program starting needs a yes or no. An open of a URL whose connection was
// lost, or whose attempt is under way, returns within reopenSliceMs: the
// connect and the negotiation go on at the next CreateFileA of that URL.
#pragma once

#include "comm/CommBackend.h"
#include "comm/net/RoundTrip.h"
#include "comm/net/TcpSocket.h"
#include "comm/net/TelnetCodec.h"
#include "comm/net/TlsChannel.h"

#include <atomic>
#include <csignal>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace comm {

class NetworkBackend : public CommBackend {
public:
    // How long CreateFileA may take to find and reach the server.
    static constexpr std::uint64_t connectTimeoutMs = 3000;
    // How long a ?tls URL's TLS handshake may take after the connect.
    static constexpr std::uint64_t handshakeTimeoutMs = 3000;
    // How long the server may take to confirm the port or a line setting.
    static constexpr std::uint64_t answerTimeoutMs = 2000;
    // How long a raw connection is watched for a refusal before it counts as
    // taken: this, plus twice the link's round trip (a refusal is written at
    // once on accepting, so it comes about one round trip after the connect).
    // The round trip is the one last measured on the URL, or what the connect
    // took if that is longer; a forwarder on this machine (an ssh tunnel)
    // takes the connect at once, so a link not measured yet counts as
    // unmeasuredRoundTripMs.
    static constexpr std::uint64_t refusalWaitMs = 10;
    static constexpr std::uint64_t unmeasuredRoundTripMs = 150;
    // How long the text of a refusal waits for its close to show it is one.
    static constexpr std::uint64_t refusalCloseWaitMs = 250;
    // The most a reopen may take of its caller's time (a dialog's tick).
    static constexpr std::uint64_t reopenSliceMs = 30;

    explicit NetworkBackend(CommBackend& local);
    ~NetworkBackend() override;
    NetworkBackend(const NetworkBackend&) = delete;
    NetworkBackend& operator=(const NetworkBackend&) = delete;

    WIN32_COMM_BACKEND_CALLS(WIN32_COMM_OVERRIDE)
    // The URL and the server's or the connection's words for a port on the
    // network, also when the server would not take the line settings; the local
    // backend's own account for every other port.
    void LimitOpens(std::uint64_t ms) override;
    void AbandonOpensWhen(const volatile std::sig_atomic_t* flag) override;

    // A port on an already connected socket (a socket pair), as CreateFileA
    // would give it after the open: for tests and fuzzing of what follows.
    HANDLE Adopt(std::intptr_t descriptor, bool telnet);

private:
    using Bytes = TelnetCodec::Bytes;
    // RFC 2217 counts parity and stop bits from 1, in an order of its own.
    static constexpr std::uint8_t parityCodes[] = {1, 2, 3, 4, 5};  // none, odd, even, mark, space
    static constexpr std::uint8_t stopCodes[] = {1, 3, 2};          // one, one and a half, two
    // The line settings, in the order they are asked for and set.
    static constexpr std::uint8_t answerOrder[] = {TelnetCodec::SetBaudRate, TelnetCodec::SetDataSize,
                                                   TelnetCodec::SetParity, TelnetCodec::SetStopSize};
    // A refusal text is shown at most this long.
    static constexpr std::size_t maxReasonLength = 80;
    static Bytes bigEndian(DWORD value, int size);
    static bool sameLine(const DCB& a, const DCB& b);
    // "2", "0.5": to the nearest tenth.
    static std::string seconds(std::uint64_t ms);
    // What a refusing server said, as one printable line.
    static std::string refusalText(const Bytes& data);
    // Why a server closed a connection it had not yet given over: its words
    // (or TLS's, in lostReason), the error they stand for.
    struct Connection;
    static void refused(const Bytes& data, const Connection& c, DWORD& error, std::string& reason);

    struct Connection {
        Connection(std::string url, bool telnet);
        std::string url;
        TcpSocket socket;
        std::unique_ptr<TlsChannel> tls;  // on a ?tls URL: over the socket, under the codec
        std::optional<TelnetCodec> codec;  // none on a raw connection
        TelnetCodec::Bytes rawOutput;
        TelnetCodec::Bytes data;  // received, waiting for ReadFile
        DCB dcb{};
        COMMTIMEOUTS timeouts{};
        RoundTrip roundTrip;
        bool lost = false;
        bool unread = false;     // lost because the peer read nothing
        bool saturated = false;  // the last pump left bytes unread in the socket
        std::uint64_t received = 0;  // bytes read from the socket, all told
        std::optional<DCB> confirmed;  // line settings a reopen put in force
        bool lineSet = false;  // SetCommState took: the port's set-up is over
        std::string lostReason;  // why the line was lost, when TLS knows more than the socket

        TelnetCodec::Bytes& output() { return codec ? codec->output() : rawOutput; }
        // The socket's calls, through TLS on a ?tls URL.
        TcpSocket::Result receive(std::uint8_t* buffer, std::size_t size);
        TcpSocket::Result send(const std::uint8_t* bytes, std::size_t size);
        bool sending() const { return tls && tls->sending(); }
        void wait(int ms, bool alsoWritable);
        void waitWritable(int ms);
    };
    // An open that goes on across calls (NetworkOpening.h).
    class Opening;
    enum class Step { Done, Waiting, Failed };

    Connection* connection(HANDLE file);
    BOOL fail(DWORD error);
    // Fails a call on a line found lost, forgetting what it had received.
    BOOL lostLine(Connection& c);
    // A connection's handle is an event of the local backend, so it can never
    // equal a handle the local backend gives out.
    HANDLE open(const std::string& text, bool wait, DWORD& error, std::string& reason);
    // Takes in what the socket holds now, up to a budget, and sends what can
    // go now, never waiting; false once the line is lost.
    bool pump(Connection& c);
    // Waits for the socket until the deadline, at most maxMs; a little at
    // a time while the socket holds more than a pump takes, so that a server
    // that never stops sending gets no busy loop.
    void await(Connection& c, const Deadline& deadline, int maxMs = -1);
    // Sends every queued byte before the deadline; false when the line is lost
    // or time ran out.
    bool flush(Connection& c, const Deadline& deadline);
    // Waits until the server answered each of the COM-PORT commands in wanted;
    // the answers in order of wanted.
    bool awaitAnswers(Connection& c, const std::vector<std::uint8_t>& wanted,
                      std::vector<TelnetCodec::Bytes>& values, const Deadline& deadline);
    static Deadline deadlineIn(std::uint64_t ms);
    static std::uint64_t nowMs();
    // A bound cut to what is left of LimitOpens' time.
    std::uint64_t limited(std::uint64_t ms) const;
    // Whether AbandonOpensWhen's flag is set: the open under way ends.
    bool abandoned() const;
    // A wait of the open cut short enough to see that flag soon: the signal
    // that sets it breaks a poll, but may come just before one begins, or on
    // another thread.
    int abandonable(int ms) const;

    // The connection this thread wrote to last; the thread's next Sleep waits
    // for its reply. Per thread: another thread's write is not this one's reply.
    void awaitReply(Connection* c) const;
    Connection* awaitedReply() const;
    bool reconnecting(const std::string& url) const;
    // Whether an open of url is under way, left waiting by an earlier call.
    bool opening(const std::string& url) const;

    CommBackend& local_;
    // Locked for finding, adding and removing a handle (and for the lost URLs,
    // which a lost line's close adds to): two ports may be used from two threads
    // at once. A connection itself is used by its port's thread.
    mutable std::mutex connectionsLock_;
    std::map<HANDLE, std::unique_ptr<Connection>> connections_;
    std::map<std::string, std::uint64_t> keptRoundTripMs_;  // each URL's last measured link, kept at its close
    // Locked for finding, adding and removing an opening and the kept settings:
    // ports on other threads open at the same time.
    mutable std::mutex openingsLock_;
    std::map<std::string, std::unique_ptr<Opening>> openings_;
    std::set<std::string> reconnecting_;  // URLs whose connection was lost
    std::map<std::string, DCB> keptSettings_;  // each URL's last line settings
    std::optional<std::uint64_t> openLimitEndMs_;
    std::uint64_t openLimitMs_ = 0;  // the bound LimitOpens was given, as the operator said it
    std::atomic<const volatile std::sig_atomic_t*> abandonFlag_{nullptr};
};

}  // namespace comm
