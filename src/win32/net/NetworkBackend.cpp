/*
 * Serves ports that map to a URL over TCP and passes the other ports on to a local backend.
 * Opening connects, then checks that the server really grants the port, by RFC 2217 queries or by
 * watching a raw connection for a refusal. From then on the handle selects its connection in a
 * table, and calls on it first pump the socket, which moves waiting bytes both ways and discovers
 * a hang-up. Each thread remembers whether its last call was local, so that GetLastError asks the
 * right side.
 */
#include "win32/net/NetworkBackend.h"

#include "win32/net/ComUrl.h"
#include "win32/PortNames.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace win32 {

namespace {

// Which backend served this thread's last call, for GetLastError.
thread_local bool servedLocally = true;
// Calls on a connection that succeed leave this as it was, except CreateFileA, which sets it to 0.
thread_local DWORD lastError = 0;

// Bytes nobody reads are left in the socket beyond this, where TCP holds the
// server back, rather than piling up here.
constexpr std::size_t maxQueuedBytes = 64 * 1024;
// A refusal text is shown at most this long.
constexpr std::size_t maxReasonLength = 80;

using Bytes = TelnetCodec::Bytes;

// Most significant byte first, as RFC 2217 sends numbers. With size 4, 9600 (0x2580) becomes 00 00
// 25 80.
Bytes bigEndian(DWORD value, int size)
{
    Bytes bytes;
    for (int shift = 8 * (size - 1); shift >= 0; shift -= 8) bytes.push_back(static_cast<std::uint8_t>(value >> shift));
    return bytes;
}

// The reverse: 00 00 25 80 gives 9600. An empty value gives 0, and beyond four bytes only the last
// four count.
DWORD fromBigEndian(const Bytes& bytes)
{
    DWORD value = 0;
    for (std::uint8_t b : bytes) value = (value << 8) | b;
    return value;
}

// RFC 2217 counts parity and stop bits from 1, in an order of its own.
constexpr std::uint8_t parityCodes[] = {1, 2, 3, 4, 5};  // none, odd, even, mark, space
// Indexed by the DCB value: TWOSTOPBITS is 2 and sends 2, while ONE5STOPBITS is 1 and sends 3.
constexpr std::uint8_t stopCodes[] = {1, 3, 2};          // one, one and a half, two

// What a refusing server said, as one printable line.
std::string refusalText(const Bytes& data)
{
    std::string text;
    // Line breaks ahead of the text are skipped and the first one after it ends the line, so
    // "\r\nPort already in use\r\n" gives "Port already in use". Other unprintable bytes show as
    // question marks, which keeps control codes off the operator's screen.
    for (std::uint8_t b : data) {
        if (b == '\r' || b == '\n') {
            if (!text.empty()) break;
            continue;
        }
        text += (b >= 0x20 && b < 0x7F) ? static_cast<char>(b) : '?';
        if (text.size() >= maxReasonLength) break;
    }
    return text;
}

// A server that refuses the port (ser2net: "Port already in use", or that it
// cannot open the device) writes why and closes at once.
void refused(const Bytes& data, DWORD& error, std::string& reason)
{
    std::string text = refusalText(data);
    reason = text.empty() ? "the server closed the connection" : "the server refused: " + text;
    // Text that speaks of the port being in use maps to the code a busy local port gives; other
    // refusals, silent ones included, count as access denied.
    error = text.find("in use") != std::string::npos ? ERROR_SHARING_VIOLATION : ERROR_ACCESS_DENIED;
}

}  // namespace

// Whether codec is set decides the protocol for the whole life of the connection: with one, bytes
// pass through Telnet and settings are negotiated; without one, bytes pass unchanged.
NetworkBackend::Connection::Connection(std::string url, bool telnet) : url(std::move(url))
{
    if (telnet) codec.emplace();
    // Until the server says otherwise: the line every port here uses.
    dcb.DCBlength = sizeof(DCB);
    dcb.BaudRate = 9600;
    dcb.fBinary = 1;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
}

NetworkBackend::~NetworkBackend() = default;

Deadline NetworkBackend::deadlineIn(std::uint64_t ms)
{
    // Sockets wait in real time, whatever clock the local backend keeps.
    return Deadline(
        [] {
            using namespace std::chrono;
            // The steady clock does not jump when the system time is set, so a wait is neither cut
            // short nor stretched.
            return static_cast<std::uint64_t>(
                duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
        },
        ms);
}

// Finds the connection behind a handle, or null for a local one. It also records which side serves
// this call, so a method must go through here before it can fail, or GetLastError would ask the
// wrong backend.
NetworkBackend::Connection* NetworkBackend::connection(HANDLE file)
{
    auto it = connections_.find(file);
    servedLocally = it == connections_.end();
    return servedLocally ? nullptr : it->second.get();
}

// Returns FALSE so that a caller can record the code and leave in one statement.
BOOL NetworkBackend::fail(DWORD error)
{
    lastError = error;
    return FALSE;
}

// Drops what is queued both ways, so nothing stale is counted or delivered, and reports the one
// code that means a hang-up. The lost flag stays set, so later calls end here too.
BOOL NetworkBackend::lostLine(Connection& c)
{
    c.data.clear();
    c.output().clear();
    return fail(ERROR_DEVICE_NOT_CONNECTED);
}

// Moves whatever can move without waiting, and returns false once the connection is lost.
// Receiving comes first, so a close found there stops any sending. Since lost is never reset here,
// a dead connection is not touched again.
bool NetworkBackend::pump(Connection& c)
{
    std::uint8_t buffer[4096];
    // The limit is tested before each receive, so the queue can overshoot by one buffer: a raw
    // connection holding 65535 bytes may still take 4096 more.
    while (!c.lost && c.data.size() < maxQueuedBytes) {
        TcpSocket::Result r = c.socket.receive(buffer, sizeof buffer);
        if (r.status == TcpSocket::Status::WouldBlock) break;
        if (r.status != TcpSocket::Status::Ok) {
            c.lost = true;
            break;
        }
        if (c.codec) c.codec->decode(buffer, r.bytes, c.data);
        else c.data.insert(c.data.end(), buffer, buffer + r.bytes);
    }
    Bytes& out = c.output();
    while (!c.lost && !out.empty()) {
        TcpSocket::Result r = c.socket.send(out.data(), out.size());
        if (r.status == TcpSocket::Status::WouldBlock) break;
        if (r.status != TcpSocket::Status::Ok) {
            c.lost = true;
            break;
        }
        // The socket may accept only part; the remainder keeps its order at the front for the next
        // round.
        out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(r.bytes));
    }
    return !c.lost;
}

// Waits until the output is empty. False means either lost or out of time, so callers look at
// c.lost to tell the two apart.
bool NetworkBackend::flush(Connection& c, const Deadline& deadline)
{
    while (pump(c) && !c.output().empty()) {
        if (deadline.expired()) return false;
        // Even without a limit the wait is cut into slices of 100 ms. Each round pumps again, so
        // incoming data is still taken and a close is noticed while the server accepts nothing.
        c.socket.waitWritable(deadline.unlimited() ? 100 : std::min(deadline.remainingMs(), 100));
    }
    return !c.lost;
}

// Collects one answer for each wanted command, in whatever order they come, with values[i]
// belonging to wanted[i]. Only a connection with a codec may be passed. False covers a loss, a
// refusal of the option and a time-out; the caller tells them apart by the connection's state.
bool NetworkBackend::awaitAnswers(Connection& c, const std::vector<std::uint8_t>& wanted,
                                  std::vector<Bytes>& values)
{
    Deadline deadline = deadlineIn(answerTimeoutMs);
    values.assign(wanted.size(), Bytes());
    std::vector<bool> got(wanted.size(), false);
    while (pump(c)) {
        for (const TelnetCodec::ComPortAnswer& answer : c.codec->takeAnswers()) {
            for (std::size_t i = 0; i < wanted.size(); ++i) {
                // The first answer to a command counts. A repeated one finds its slot taken and is
                // ignored.
                if (!got[i] && answer.command == wanted[i]) {
                    values[i] = answer.value;
                    got[i] = true;
                    break;
                }
            }
        }
        // Tested before the deadline, so a last answer that arrives just as time runs out still
        // counts.
        if (std::all_of(got.begin(), got.end(), [](bool b) { return b; })) return true;
        if (c.codec->comPortRefused() || deadline.expired()) return false;
        c.socket.waitReadable(deadline.remainingMs());
    }
    return false;
}

HANDLE NetworkBackend::CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode,
                                   LPSECURITY_ATTRIBUTES securityAttributes,
                                   DWORD creationDisposition, DWORD flagsAndAttributes,
                                   HANDLE templateFile)
{
    // Only the name decides the side. The outcome is noted in lastOpenLocal_, so that
    // LastOpenFailure later asks the side that made this attempt.
    std::optional<std::string> url = networkUrlForPort(fileName);
    lastOpenLocal_ = !url;
    openFailure_ = {};
    if (!url) {
        servedLocally = true;
        return local_.CreateFileA(fileName, desiredAccess, shareMode, securityAttributes,
                                  creationDisposition, flagsAndAttributes, templateFile);
    }
    servedLocally = false;
    DWORD error = 0;
    std::string reason;
    // A network port can only be opened, not created, so another disposition fails without
    // connecting and ends as ERROR_INVALID_PARAMETER.
    HANDLE handle = creationDisposition == OPEN_EXISTING ? open(*url, error, reason) : INVALID_HANDLE_VALUE;
    if (handle == INVALID_HANDLE_VALUE) {
        if (error == 0) error = ERROR_INVALID_PARAMETER;
        // The operator always gets some reason, if need be the bare error number.
        openFailure_ = {*url, !reason.empty() ? reason : "error " + std::to_string(error)};
        lastError = error;
        return INVALID_HANDLE_VALUE;
    }
    lastError = 0;
    return handle;
}

OpenFailure NetworkBackend::LastOpenFailure() const
{
    return lastOpenLocal_ ? local_.LastOpenFailure() : openFailure_;
}

// Parses, connects, confirms, then takes a handle. The connection enters the table only at the
// very end, so a failure at any step destroys it and leaves no entry behind.
HANDLE NetworkBackend::open(const std::string& text, DWORD& error, std::string& reason)
{
    std::optional<ComUrl> url = ComUrl::parse(text, reason);
    if (!url) {
        error = ERROR_INVALID_NAME;
        return INVALID_HANDLE_VALUE;
    }
    auto c = std::make_unique<Connection>(text, url->scheme == ComUrl::Scheme::Rfc2217);
    Deadline connecting = deadlineIn(connectTimeoutMs);
    if (!c->socket.connect(url->host, url->port, connecting, reason)) {
        error = connecting.expired() ? ERROR_SEM_TIMEOUT : ERROR_FILE_NOT_FOUND;
        if (connecting.expired()) reason += " (gave up after " + std::to_string(connectTimeoutMs / 1000) + " s)";
        return INVALID_HANDLE_VALUE;
    }
    // What the connect used up of its limit, a rough measure of the distance to the server. The
    // raw check scales its wait by it.
    std::uint64_t connectMs = connectTimeoutMs - static_cast<std::uint64_t>(connecting.remainingMs());
    if (!(c->codec ? confirmRfc2217(*c, error, reason) : confirmRaw(*c, connectMs, error, reason))) {
        return INVALID_HANDLE_VALUE;
    }
    // An unnamed event from the local backend serves purely as a unique handle value, so a network
    // handle cannot collide with a local one that is still open. CloseHandle gives it back.
    HANDLE handle = local_.CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
        error = ERROR_GEN_FAILURE;
        reason = "no handle left";
        return INVALID_HANDLE_VALUE;
    }
    connections_[handle] = std::move(c);
    return handle;
}

// All four questions go out together and are awaited together, which costs one round trip instead
// of four. The answers then replace the default line settings in the record.
bool NetworkBackend::confirmRfc2217(Connection& c, DWORD& error, std::string& reason)
{
    // Asking for the settings in force (value 0) proves the port is ours: a
    // server that refuses it writes its text and closes without an answer.
    c.codec->encodeComPort(TelnetCodec::SetBaudRate, bigEndian(0, 4));
    c.codec->encodeComPort(TelnetCodec::SetDataSize, {0});
    c.codec->encodeComPort(TelnetCodec::SetParity, {0});
    c.codec->encodeComPort(TelnetCodec::SetStopSize, {0});
    std::vector<Bytes> values;
    bool answered = awaitAnswers(c, {TelnetCodec::SetBaudRate, TelnetCodec::SetDataSize,
                                     TelnetCodec::SetParity, TelnetCodec::SetStopSize},
                                 values);
    // The refusal's close may come in the same breath as an answer.
    pump(c);
    if (c.lost) {
        // On this path the bytes received so far are the server's explanation, not line data.
        refused(c.data, error, reason);
        return false;
    }
    if (!answered) {
        error = c.codec->comPortRefused() ? ERROR_INVALID_NAME : ERROR_SEM_TIMEOUT;
        reason = c.codec->comPortRefused()
                     ? "the server does not speak RFC 2217 (try socket://)"
                     : "no RFC 2217 answer within " + std::to_string(answerTimeoutMs / 1000) + " s";
        return false;
    }
    c.dcb.BaudRate = fromBigEndian(values[0]);
    c.dcb.ByteSize = values[1].empty() ? 8 : values[1][0];
    // Translates the server's code back to the DCB value, which is the index in the table: code 3
    // gives 2, even parity. An unknown or empty answer leaves the constructor's default.
    for (std::uint8_t i = 0; i < 5; ++i) {
        if (!values[2].empty() && values[2][0] == parityCodes[i]) c.dcb.Parity = i;
    }
    for (std::uint8_t i = 0; i < 3; ++i) {
        if (!values[3].empty() && values[3][0] == stopCodes[i]) c.dcb.StopBits = i;
    }
    return true;
}

// Success here is the absence of a refusal: the connection passes if it is still up when the time
// runs out. Bytes that arrived meanwhile stay queued as the port's first input.
bool NetworkBackend::confirmRaw(Connection& c, std::uint64_t connectMs, DWORD& error, std::string& reason)
{
    // Raw TCP has nothing to ask, so the connection is watched briefly: a
    // refusal comes at once, text and close together. Bytes without a close
    // get a little longer to show which they are.
    std::uint64_t waitMs = refusalWaitMs + 2 * connectMs;
    Deadline watch = deadlineIn(waitMs);
    Deadline longer = deadlineIn(10 * waitMs);
    while (pump(c)) {
        // Chosen anew each round: the first byte switches to the limit ten times as long, counted
        // from the same start. A server that sends nothing thus costs only the short wait.
        const Deadline& bound = c.data.empty() ? watch : longer;
        if (bound.expired()) return true;
        c.socket.waitReadable(bound.remainingMs());
    }
    refused(c.data, error, reason);
    return false;
}

// Events are left to the local backend even when they serve a network port.
HANDLE NetworkBackend::CreateEventA(LPSECURITY_ATTRIBUTES eventAttributes, BOOL manualReset,
                                    BOOL initialState, LPCSTR name)
{
    servedLocally = true;
    return local_.CreateEventA(eventAttributes, manualReset, initialState, name);
}

BOOL NetworkBackend::SetCommMask(HANDLE file, DWORD eventMask)
{
    Connection* c = connection(file);
    if (!c) return local_.SetCommMask(file, eventMask);
    // There is no event mask to set on a socket, but the pump still lets a hang-up show here as it
    // would on a device.
    return pump(*c) ? TRUE : lostLine(*c);
}

BOOL NetworkBackend::SetupComm(HANDLE file, DWORD inQueue, DWORD outQueue)
{
    Connection* c = connection(file);
    if (!c) return local_.SetupComm(file, inQueue, outQueue);
    // The queue sizes are accepted and not used; the receive queue has its own fixed limit.
    return pump(*c) ? TRUE : lostLine(*c);
}

BOOL NetworkBackend::SetCommTimeouts(HANDLE file, COMMTIMEOUTS* timeouts)
{
    Connection* c = connection(file);
    if (!c) return local_.SetCommTimeouts(file, timeouts);
    if (!pump(*c)) return lostLine(*c);
    if (!timeouts) return fail(ERROR_INVALID_PARAMETER);
    // Only recorded here. ReadFile and WriteFile work out their deadlines from it on each call.
    c->timeouts = *timeouts;
    return TRUE;
}

BOOL NetworkBackend::GetCommState(HANDLE file, DCB* dcb)
{
    Connection* c = connection(file);
    if (!c) return local_.GetCommState(file, dcb);
    if (!pump(*c)) return lostLine(*c);
    if (!dcb) return fail(ERROR_INVALID_PARAMETER);
    *dcb = c->dcb;
    return TRUE;
}

// With a codec, the server must confirm every setting with the very value asked for before the
// record changes, so after a failure GetCommState still tells the earlier settings. The range
// checks come first because Parity and StopBits index the code tables below.
BOOL NetworkBackend::SetCommState(HANDLE file, DCB* dcb)
{
    Connection* c = connection(file);
    if (!c) return local_.SetCommState(file, dcb);
    if (!pump(*c)) return lostLine(*c);
    if (!dcb || dcb->BaudRate == 0 || dcb->ByteSize < 5 || dcb->ByteSize > 8 || dcb->Parity > SPACEPARITY ||
        dcb->StopBits > TWOSTOPBITS) {
        return fail(ERROR_INVALID_PARAMETER);
    }
    if (c->codec) {
        const std::vector<std::uint8_t> commands = {TelnetCodec::SetBaudRate, TelnetCodec::SetDataSize,
                                                    TelnetCodec::SetParity, TelnetCodec::SetStopSize};
        const std::vector<Bytes> wanted = {bigEndian(dcb->BaudRate, 4), {dcb->ByteSize},
                                           {parityCodes[dcb->Parity]}, {stopCodes[dcb->StopBits]}};
        c->codec->takeAnswers();  // nothing said before these may count as their answer
        for (std::size_t i = 0; i < commands.size(); ++i) {
            c->codec->encodeComPort(static_cast<TelnetCodec::ComPortCommand>(commands[i]), wanted[i]);
        }
        std::vector<Bytes> values;
        bool answered = awaitAnswers(*c, commands, values);
        if (c->lost) return lostLine(*c);
        if (!answered) {
            openFailure_ = {c->url, "the server did not confirm the line settings within " +
                                        std::to_string(answerTimeoutMs / 1000) + " s"};
            return fail(ERROR_SEM_TIMEOUT);
        }
        static const char* const names[] = {"baud rate", "data size", "parity", "stop bits"};
        for (std::size_t i = 0; i < commands.size(); ++i) {
            // A server answers with the setting it actually uses, so an answer of another value
            // means that it did not take this one. The first difference is the one reported.
            if (values[i] != wanted[i]) {
                openFailure_ = {c->url, std::string("the server kept another ") + names[i] +
                                            " than the one asked for"};
                return fail(ERROR_INVALID_PARAMETER);
            }
        }
    }
    // Raw TCP: the server's line is what it is; the record keeps what was asked.
    c->dcb = *dcb;
    return TRUE;
}

BOOL NetworkBackend::ClearCommError(HANDLE file, DWORD* errors, COMSTAT* stat)
{
    Connection* c = connection(file);
    if (!c) return local_.ClearCommError(file, errors, stat);
    if (!pump(*c)) return lostLine(*c);
    // The server reports no line errors in band; a bad byte arrives as data.
    if (errors) *errors = 0;
    if (stat) {
        std::memset(stat, 0, sizeof *stat);
        // Counts decoded bytes ready to be read, with Telnet's own control sequences already
        // removed.
        stat->cbInQue = static_cast<DWORD>(c->data.size());
        stat->cbOutQue = static_cast<DWORD>(c->output().size());
    }
    return TRUE;
}

// Completes before it returns and never leaves a read pending, so its count is final. Running out
// of time is a success with fewer bytes, possibly none.
BOOL NetworkBackend::ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, DWORD* read,
                              OVERLAPPED* overlapped)
{
    Connection* c = connection(file);
    if (!c) return local_.ReadFile(file, buffer, toRead, read, overlapped);
    if (read) *read = 0;
    if (!pump(*c)) return lostLine(*c);
    if (toRead == 0) return TRUE;
    if (!buffer) return fail(ERROR_INVALID_PARAMETER);
    const COMMTIMEOUTS& t = c->timeouts;
    // This combination is the Win32 way to ask for whatever is queued now, without a wait.
    bool immediate = t.ReadIntervalTimeout == MAXDWORD && t.ReadTotalTimeoutMultiplier == 0 &&
                     t.ReadTotalTimeoutConstant == 0;
    // The multiplier applies to each byte asked for: 10 ms for each of 5 bytes plus a constant of
    // 100 gives 150 ms. The arithmetic is in 64 bits, so large settings do not wrap.
    Deadline deadline = deadlineIn(immediate ? 0 : std::uint64_t(t.ReadTotalTimeoutMultiplier) * toRead +
                                                       t.ReadTotalTimeoutConstant);
    DWORD got = 0;
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    for (;;) {
        // Takes no more than is still missing; bytes beyond that stay queued for the next read.
        DWORD n = std::min<DWORD>(toRead - got, static_cast<DWORD>(c->data.size()));
        std::copy_n(c->data.begin(), n, bytes + got);
        c->data.erase(c->data.begin(), c->data.begin() + n);
        got += n;
        if (got == toRead || immediate || deadline.expired()) break;
        c->socket.waitReadable(deadline.remainingMs());
        if (!pump(*c)) {
            // Bytes already copied to the caller are still delivered as a success; the loss is
            // then reported by the next call on this handle.
            if (got == 0) return lostLine(*c);
            c->data.clear();
            break;
        }
    }
    if (read) *read = got;
    if (overlapped) {
        overlapped->Internal = 0;
        overlapped->InternalHigh = got;
    }
    return TRUE;
}

// Queues the bytes, encoded where the protocol needs it, and tries to send them before the
// deadline. It also completes before it returns. The count is in the caller's bytes, not in
// encoded ones.
BOOL NetworkBackend::WriteFile(HANDLE file, LPCVOID buffer, DWORD toWrite, DWORD* written,
                               OVERLAPPED* overlapped)
{
    Connection* c = connection(file);
    if (!c) return local_.WriteFile(file, buffer, toWrite, written, overlapped);
    if (written) *written = 0;
    if (!pump(*c)) return lostLine(*c);
    if (toWrite && !buffer) return fail(ERROR_INVALID_PARAMETER);
    // One deadline covers both the older output and this write, so a slow backlog leaves less time
    // for the new bytes.
    Deadline deadline = deadlineIn(std::uint64_t(c->timeouts.WriteTotalTimeoutMultiplier) * toWrite +
                                   c->timeouts.WriteTotalTimeoutConstant);
    // Whatever was queued before goes first, so what is left afterwards is ours.
    if (!flush(*c, deadline) && c->lost) return lostLine(*c);
    std::size_t before = c->output().size();
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    if (c->codec) c->codec->encodeData(bytes, toWrite);
    else c->rawOutput.insert(c->rawOutput.end(), bytes, bytes + toWrite);
    // How many bytes this write takes on the wire, which is more than toWrite when the data holds
    // IAC bytes.
    std::size_t encoded = c->output().size() - before;
    if (!flush(*c, deadline) && c->lost) return lostLine(*c);
    // A write that ran out of time completes with the bytes that went, as a
    // serial write time-out does; the rest is dropped, not sent later.
    std::size_t unsent = std::min(c->output().size(), encoded);
    std::size_t sentEncoded = encoded - unsent;
    DWORD sent = 0;
    // Converts wire bytes back to the caller's bytes, an IAC counting as two. For 41 FF 42,
    // encoded as four bytes of which three went out, used runs 1, 3, 4 and the loop stops with
    // sent at 2.
    for (std::size_t used = 0; sent < toWrite; ++sent) {
        used += (c->codec && bytes[sent] == TelnetCodec::IAC) ? 2 : 1;
        if (used > sentEncoded) break;
    }
    c->output().resize(c->output().size() - unsent);
    if (written) *written = sent;
    if (overlapped) {
        overlapped->Internal = 0;
        overlapped->InternalHigh = sent;
    }
    return TRUE;
}

// Never waits, whatever wait says, since the transfer is already over. Without a record the count
// is 0.
BOOL NetworkBackend::GetOverlappedResult(HANDLE file, OVERLAPPED* overlapped, DWORD* transferred,
                                         BOOL wait)
{
    Connection* c = connection(file);
    if (!c) return local_.GetOverlappedResult(file, overlapped, transferred, wait);
    if (!pump(*c)) return lostLine(*c);
    // Reads and writes complete inside their calls; their count stays in the record.
    if (transferred) *transferred = overlapped ? static_cast<DWORD>(overlapped->InternalHigh) : 0;
    return TRUE;
}

// Depends on the side noted by this thread's last call, so it belongs directly after the call that
// failed.
DWORD NetworkBackend::GetLastError() { return servedLocally ? local_.GetLastError() : lastError; }

// Works on a lost connection too, since it does not pump. Output still queued is dropped with the
// connection, not flushed.
BOOL NetworkBackend::CloseHandle(HANDLE object)
{
    if (connections_.erase(object) == 0) {
        servedLocally = true;
        return local_.CloseHandle(object);
    }
    servedLocally = false;
    // Gives back the event that supplied the handle value. It comes after the erase, so the value
    // cannot be issued again while the table still maps it.
    local_.CloseHandle(object);
    return TRUE;
}

// Time is the local backend's business, so one with its own clock governs the port's pauses too.
// The side noted for GetLastError is left alone.
void NetworkBackend::Sleep(DWORD milliseconds) { local_.Sleep(milliseconds); }
std::uint64_t NetworkBackend::GetTickCount64() { return local_.GetTickCount64(); }

}  // namespace win32
