#include "comm/net/NetworkOpening.h"

#include <algorithm>

namespace comm {

namespace {

// A server that sent this much without answering the open is not a serial
// server at all.
constexpr std::uint64_t maxOpenBytes = 256 * 1024;
// The most of a connect's time taken for the link's round trip.
constexpr std::uint64_t maxConnectRoundTripMs = 900;

DWORD fromBigEndian(const TelnetCodec::Bytes& bytes)
{
    DWORD value = 0;
    for (std::uint8_t b : bytes) value = (value << 8) | b;
    return value;
}

}  // namespace

NetworkBackend::Opening::Opening(NetworkBackend& backend, const std::string& text, const ComUrl& url,
                                 std::optional<DCB> reopened)
    : backend_(backend),
      connection_(std::make_unique<Connection>(text, url.scheme == ComUrl::Scheme::Rfc2217)),
      startedMs(nowMs()), settings(reopened)
{
    waitUntilMs = startedMs + backend_.limited(connectTimeoutMs);
    if (url.tls) {
        // The files are read, and a bad one refused, before anything is sent.
        connection_->tls = TlsChannel::make(*url.tls, connection_->socket, failureError_, failure_);
        if (!connection_->tls) return;
    }
    connection_->socket.beginConnect(url.host, url.port);
}

NetworkBackend::Step NetworkBackend::Opening::Advance(std::uint64_t sliceMs, DWORD& error, std::string& reason)
{
    if (!failure_.empty()) {
        error = failureError_;
        reason = failure_;
        return Step::Failed;
    }
    Deadline slice = deadlineIn(sliceMs);
    for (;;) {
        Connection& c = *connection_;
        if (backend_.abandoned()) {
            error = errorOperationAborted;
            reason = "interrupted";
            return Step::Failed;
        }
        std::uint64_t now = nowMs();
        Step step = Step::Waiting;
        if (phase == Phase::Connecting) {
            int phaseLeft = waitUntilMs > now ? static_cast<int>(waitUntilMs - now) : 0;
            int ms = backend_.abandonable(slice.unlimited() ? phaseLeft : std::min(phaseLeft, slice.remainingMs()));
            TcpSocket::Progress p = c.socket.advanceConnect(ms, reason);
            if (p == TcpSocket::Progress::Failed) {
                error = ERROR_FILE_NOT_FOUND;
                return Step::Failed;
            }
            if (p == TcpSocket::Progress::Waiting) {
                if (nowMs() >= waitUntilMs) {
                    error = ERROR_SEM_TIMEOUT;
                    reason += " (gave up after " + seconds(waitUntilMs - startedMs) + " s)";
                    return Step::Failed;
                }
                if (slice.expired()) return Step::Waiting;
                continue;
            }
            connectedMs = nowMs();
            if (c.tls) {
                phase = Phase::Handshaking;
                waitUntilMs = connectedMs + backend_.limited(handshakeTimeoutMs);
                continue;
            }
            Ready();
            continue;
        }
        if (phase == Phase::Handshaking) {
            std::string words;
            TlsChannel::Progress p = c.tls->handshake(words);
            if (p == TlsChannel::Progress::Failed) {
                error = ERROR_ACCESS_DENIED;
                reason = words;
                return Step::Failed;
            }
            if (p == TlsChannel::Progress::Done) {
                // The handshake's time is neither the link's round trip nor
                // the server's answer: the phases after it count from its end.
                std::uint64_t took = nowMs() - connectedMs;
                startedMs += took;
                connectedMs += took;
                Ready();
                continue;
            }
            now = nowMs();
            if (!tlsHeard && c.tls->heard()) {
                tlsHeard = true;
                // The server's first answer came one round trip after the
                // connect, behind a forwarder on this machine too: the rest
                // of the handshake may take up to two more.
                std::uint64_t linkMs = std::min<std::uint64_t>(now - connectedMs, RoundTrip::longestMs);
                waitUntilMs = std::max(waitUntilMs, now + backend_.limited(handshakeTimeoutMs + 2 * linkMs -
                                                                           (now - connectedMs)));
            }
            if (now >= waitUntilMs) {
                error = ERROR_SEM_TIMEOUT;
                bool cut = backend_.openLimitEndMs_ && waitUntilMs >= *backend_.openLimitEndMs_;
                reason = words + " within " + seconds(cut ? backend_.openLimitMs_ : waitUntilMs - connectedMs) + " s" +
                         (tlsHeard ? "" : ": does the server speak TLS on this port?");
                return Step::Failed;
            }
            if (slice.expired()) {
                reason = words;
                return Step::Waiting;
            }
            int phaseLeft = static_cast<int>(waitUntilMs - now);
            c.tls->wait(backend_.abandonable(slice.unlimited() ? phaseLeft : std::min(phaseLeft, slice.remainingMs())),
                        false);
            continue;
        }
        step = phase == Phase::Answering ? Answering(error, reason) : Watching(error, reason);
        if (step != Step::Waiting) return step;
        if (slice.expired()) return Step::Waiting;
        now = nowMs();
        int phaseLeft = waitUntilMs > now ? static_cast<int>(waitUntilMs - now) : 0;
        backend_.await(c, slice, backend_.abandonable(phaseLeft));
    }
}

// The connection can carry the port's bytes: on rfc2217:// the server is
// asked for its line, on socket:// the watch for a refusal begins.
void NetworkBackend::Opening::Ready()
{
    Connection& c = *connection_;
    // A connect slower than this waited out a lost SYN (retried after
    // 1 s, then 3 s), which says nothing of the link's round trip.
    std::uint64_t connectMs = std::min<std::uint64_t>(connectedMs - startedMs, maxConnectRoundTripMs);
    c.roundTrip.seed(connectMs);
    if (c.codec) {
        // Asking for the settings in force (value 0) proves the port is
        // ours: a server that refuses it writes its text and closes
        // without an answer. A reopen puts the line settings of the
        // lost connection in force instead, which proves as much.
        const DCB* line = settings ? &*settings : nullptr;
        c.codec->encodeComPort(TelnetCodec::SetBaudRate, bigEndian(line ? line->BaudRate : 0, 4));
        c.codec->encodeComPort(TelnetCodec::SetDataSize, {line ? line->ByteSize : std::uint8_t(0)});
        c.codec->encodeComPort(TelnetCodec::SetParity, {line ? parityCodes[line->Parity] : std::uint8_t(0)});
        c.codec->encodeComPort(TelnetCodec::SetStopSize, {line ? stopCodes[line->StopBits] : std::uint8_t(0)});
        phase = Phase::Answering;
        got.assign(4, false);
        values.assign(4, Bytes());
        waitUntilMs = connectedMs + backend_.limited(answerTimeoutMs);
    } else {
        std::uint64_t linkMs = unmeasuredRoundTripMs;
        {
            std::lock_guard<std::mutex> lock(backend_.connectionsLock_);  // a close on another thread keeps one
            auto kept = backend_.keptRoundTripMs_.find(c.url);
            if (kept != backend_.keptRoundTripMs_.end()) linkMs = kept->second;
        }
        phase = Phase::Watching;
        waitUntilMs = connectedMs + backend_.limited(refusalWaitMs + 2 * std::max(connectMs, linkMs));
    }
}

// Keeps the first data bytes of an open for a refusal's words and drops the
// rest: nothing the program asked for has been sent yet.
void NetworkBackend::Opening::KeepText()
{
    Connection& c = *connection_;
    if (c.data.empty()) return;
    if (textMs == 0) textMs = nowMs();
    std::size_t room = 2 * maxReasonLength > text.size() ? 2 * maxReasonLength - text.size() : 0;
    text.insert(text.end(), c.data.begin(), c.data.begin() + static_cast<std::ptrdiff_t>(std::min(room, c.data.size())));
    c.data.clear();
}

NetworkBackend::Step NetworkBackend::Opening::Answering(DWORD& error, std::string& reason)
{
    Connection& c = *connection_;
    bool alive = backend_.pump(c);
    KeepText();
    for (const TelnetCodec::ComPortAnswer& answer : c.codec->takeAnswers()) {
        for (std::size_t i = 0; i < 4; ++i) {
            if (!got[i] && answer.command == answerOrder[i]) {
                values[i] = answer.value;
                got[i] = true;
                break;
            }
        }
    }
    if (!alive) {
        refused(text, c, error, reason);
        return Step::Failed;
    }
    std::uint64_t now = nowMs();
    if (!greeted && c.received > 0) {
        greeted = true;
        // The link shows in the connect, or behind a relay on this machine in
        // the server's first bytes; the answers, after a negotiation, take two
        // round trips more on top of the server's own time.
        std::uint64_t connectMs = std::min<std::uint64_t>(connectedMs - startedMs, maxConnectRoundTripMs);
        std::uint64_t linkMs = std::min<std::uint64_t>(std::max(connectMs, now - connectedMs), RoundTrip::longestMs);
        waitUntilMs = std::max(waitUntilMs, now + backend_.limited(answerTimeoutMs + 2 * linkMs - (now - connectedMs)));
    }
    if (std::all_of(got.begin(), got.end(), [](bool b) { return b; })) {
        c.roundTrip.seed(std::max(std::min<std::uint64_t>(connectedMs - startedMs, maxConnectRoundTripMs),
                                  now - connectedMs));
        DCB in{c.dcb};
        in.BaudRate = fromBigEndian(values[0]);
        in.ByteSize = values[1].empty() ? 8 : values[1][0];
        for (std::uint8_t i = 0; i < 5; ++i) {
            if (!values[2].empty() && values[2][0] == parityCodes[i]) in.Parity = i;
        }
        for (std::uint8_t i = 0; i < 3; ++i) {
            if (!values[3].empty() && values[3][0] == stopCodes[i]) in.StopBits = i;
        }
        c.dcb = in;
        if (settings) {
            if (!sameLine(in, *settings)) {
                error = ERROR_INVALID_PARAMETER;
                reason = "the server kept other line settings than the ones asked for";
                return Step::Failed;
            }
            c.confirmed = in;
        }
        // Text from a serial server before any command is a refusal on its
        // way: its close may come in a later read.
        phase = Phase::Watching;
        waitUntilMs = textMs ? now + backend_.limited(refusalCloseWaitMs) : now;
        return Watching(error, reason);
    }
    if (c.codec->comPortRefused()) {
        error = ERROR_INVALID_NAME;
        reason = "the server does not speak RFC 2217 (try socket://)";
        return Step::Failed;
    }
    if (c.received > maxOpenBytes) {
        error = ERROR_INVALID_NAME;
        reason = "the server sent " + std::to_string(c.received / 1024) + " KiB without an RFC 2217 answer";
        return Step::Failed;
    }
    if (now >= waitUntilMs) {
        error = ERROR_SEM_TIMEOUT;
        // Cut by the open's bound, it says the bound the operator gave, not
        // what was left of it after the connect.
        bool cut = backend_.openLimitEndMs_ && waitUntilMs >= *backend_.openLimitEndMs_;
        reason = "no RFC 2217 answer within " + seconds(cut ? backend_.openLimitMs_ : waitUntilMs - connectedMs) + " s";
        return Step::Failed;
    }
    return Step::Waiting;
}

NetworkBackend::Step NetworkBackend::Opening::Watching(DWORD& error, std::string& reason)
{
    // Raw TCP has nothing to ask, so the connection is watched briefly: a
    // refusal comes at once, text and close together or one read apart.
    Connection& c = *connection_;
    bool alive = backend_.pump(c);
    KeepText();
    if (!alive) {
        refused(text, c, error, reason);
        return Step::Failed;
    }
    if (textMs && !textWatched) {
        waitUntilMs = std::max(waitUntilMs, textMs + backend_.limited(refusalCloseWaitMs));
        textWatched = true;
    }
    return nowMs() >= waitUntilMs ? Step::Done : Step::Waiting;
}

}  // namespace comm
