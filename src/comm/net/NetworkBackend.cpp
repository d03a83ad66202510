#include "comm/net/NetworkBackend.h"

#include "comm/net/NetworkOpening.h"

#include "comm/net/ComUrl.h"
#include "comm/PortNames.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <iterator>
#include <string_view>
#include <thread>

namespace comm {

namespace {

// Which backend served this thread's last call, for GetLastError.
thread_local bool servedLocally = true;
thread_local DWORD lastError = 0;
// awaitReply's record: which backend's connection this thread wrote to last.
thread_local const void* awaitingBackend = nullptr;
thread_local void* awaitedConnection = nullptr;

// Bytes nobody reads are left in the socket beyond this, where TCP holds the
// server back, rather than piling up here.
constexpr std::size_t maxQueuedBytes = 64 * 1024;
// One call reads at most this much of the socket: a server that never stops
// sending (telnet commands that carry no data, a subnegotiation without end)
// holds no call for longer than it takes.
constexpr std::size_t pumpBudget = 16 * 1024;
// More than this waiting to be sent: the peer reads nothing, a hang-up.
constexpr std::size_t maxOutputBytes = 64 * 1024;
// While the socket holds more than a pump takes, waits go in steps of this
// instead of returning at once.
constexpr int saturatedStepMs = 10;
// An open that may be abandoned waits in steps of at most this.
constexpr int abandonStepMs = 50;

}  // namespace

// What a refusing server said, as one printable line.
std::string NetworkBackend::refusalText(const Bytes& data)
{
    std::string text;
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

NetworkBackend::Bytes NetworkBackend::bigEndian(DWORD value, int size)
{
    Bytes bytes;
    for (int shift = 8 * (size - 1); shift >= 0; shift -= 8) bytes.push_back(static_cast<std::uint8_t>(value >> shift));
    return bytes;
}

// A server that refuses the port (ser2net: "Port already in use", or that it
// cannot open the device, also "Device open failure: Object was already in
// use" for a device another program has locked) writes why and closes.
void NetworkBackend::refused(const Bytes& data, const Connection& c, DWORD& error, std::string& reason)
{
    if (!c.lostReason.empty()) {
        reason = c.lostReason;
        error = ERROR_ACCESS_DENIED;
        return;
    }
    std::string text = refusalText(data);
    reason = c.unread       ? "the server reads nothing of what is sent to it"
             : text.empty() ? "the server closed the connection"
                            : "the server refused: " + text;
    error = text.find("in use") != std::string::npos ? ERROR_SHARING_VIOLATION : ERROR_ACCESS_DENIED;
}

std::string NetworkBackend::seconds(std::uint64_t ms)
{
    std::uint64_t tenths = (ms + 50) / 100;
    std::string text = std::to_string(tenths / 10);
    if (tenths % 10) text += "." + std::to_string(tenths % 10);
    return text;
}

bool NetworkBackend::sameLine(const DCB& a, const DCB& b)
{
    return a.BaudRate == b.BaudRate && a.ByteSize == b.ByteSize && a.Parity == b.Parity && a.StopBits == b.StopBits;
}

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

TcpSocket::Result NetworkBackend::Connection::receive(std::uint8_t* buffer, std::size_t size)
{
    return tls ? tls->receive(buffer, size) : socket.receive(buffer, size);
}

TcpSocket::Result NetworkBackend::Connection::send(const std::uint8_t* bytes, std::size_t size)
{
    return tls ? tls->send(bytes, size) : socket.send(bytes, size);
}

void NetworkBackend::Connection::wait(int ms, bool alsoWritable)
{
    if (tls) tls->wait(ms, alsoWritable);
    else socket.wait(ms, alsoWritable);
}

void NetworkBackend::Connection::waitWritable(int ms)
{
    if (tls) tls->waitWritable(ms);
    else socket.waitWritable(ms);
}

// Out of line, where an Opening is a whole type.
NetworkBackend::NetworkBackend(CommBackend& local) : local_(local) {}

NetworkBackend::~NetworkBackend() = default;

std::uint64_t NetworkBackend::nowMs()
{
    // Sockets wait in real time, whatever clock the local backend keeps.
    using namespace std::chrono;
    return static_cast<std::uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

Deadline NetworkBackend::deadlineIn(std::uint64_t ms) { return Deadline(nowMs, ms); }

std::uint64_t NetworkBackend::limited(std::uint64_t ms) const
{
    if (!openLimitEndMs_) return ms;
    std::uint64_t now = nowMs();
    // At least 1: a Deadline of 0 would be none.
    std::uint64_t left = *openLimitEndMs_ > now ? *openLimitEndMs_ - now : 1;
    return std::min(ms, left);
}

void NetworkBackend::LimitOpens(std::uint64_t ms)
{
    openLimitEndMs_ = nowMs() + ms;
    openLimitMs_ = ms;
    local_.LimitOpens(ms);
}

void NetworkBackend::AbandonOpensWhen(const volatile std::sig_atomic_t* flag) { abandonFlag_ = flag; }

bool NetworkBackend::abandoned() const
{
    const volatile std::sig_atomic_t* flag = abandonFlag_;
    return flag && *flag != 0;
}

int NetworkBackend::abandonable(int ms) const
{
    if (!abandonFlag_.load()) return ms;
    return ms < 0 ? abandonStepMs : std::min(ms, abandonStepMs);
}

bool NetworkBackend::reconnecting(const std::string& url) const
{
    // A line found lost on another thread's port adds to it meanwhile.
    std::lock_guard<std::mutex> lock(connectionsLock_);
    return reconnecting_.count(url) != 0;
}

void NetworkBackend::awaitReply(Connection* c) const
{
    awaitingBackend = c ? this : nullptr;
    awaitedConnection = c;
}

NetworkBackend::Connection* NetworkBackend::awaitedReply() const
{
    return awaitingBackend == this ? static_cast<Connection*>(awaitedConnection) : nullptr;
}

NetworkBackend::Connection* NetworkBackend::connection(HANDLE file)
{
    // Only a Sleep straight after the write is that write's reply wait.
    awaitReply(nullptr);
    std::lock_guard<std::mutex> lock(connectionsLock_);
    auto it = connections_.find(file);
    servedLocally = it == connections_.end();
    return servedLocally ? nullptr : it->second.get();
}

BOOL NetworkBackend::fail(DWORD error)
{
    lastError = error;
    return FALSE;
}

BOOL NetworkBackend::lostLine(Connection& c)
{
    // Lost while the port is still being set up, the open fails with the URL
    // and why, as it would have in CreateFileA.
    if (!c.lineSet) {
        DWORD error = 0;
        std::string reason;
        refused(c.data, c, error, reason);
        SetLastOpenFailure({c.url, reason});
    }
    c.data.clear();
    c.output().clear();
    return fail(ERROR_DEVICE_NOT_CONNECTED);
}

bool NetworkBackend::pump(Connection& c)
{
    std::uint8_t buffer[4096];
    std::size_t taken = 0;
    c.saturated = false;
    while (!c.lost) {
        if (c.data.size() >= maxQueuedBytes || taken >= pumpBudget) {
            c.saturated = true;
            break;
        }
        TcpSocket::Result r = c.receive(buffer, std::min(sizeof buffer, pumpBudget - taken));
        if (r.status == TcpSocket::Status::WouldBlock) break;
        if (r.status != TcpSocket::Status::Ok) {
            c.lost = true;
            break;
        }
        taken += r.bytes;
        c.received += r.bytes;
        std::size_t before = c.data.size();
        if (c.codec) c.codec->decode(buffer, r.bytes, c.data);
        else c.data.insert(c.data.end(), buffer, buffer + r.bytes);
        // An answer to an earlier attempt that came after this one's send is
        // not this one's answer.
        if (c.data.size() > before && c.roundTrip.arrived(nowMs()))
            c.data.resize(before);
    }
    Bytes& out = c.output();
    // (TLS may hold a record's bytes the socket did not take: sent first.)
    while (!c.lost && (!out.empty() || c.sending())) {
        TcpSocket::Result r = c.send(out.data(), out.size());
        if (r.status == TcpSocket::Status::WouldBlock) break;
        if (r.status != TcpSocket::Status::Ok) {
            c.lost = true;
            break;
        }
        if (r.bytes == 0) break;
        out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(r.bytes));
    }
    if (c.lost && c.tls) c.lostReason = c.tls->failure();
    if (!c.lost && out.size() > maxOutputBytes) {
        c.lost = true;
        c.unread = true;
    }
    return !c.lost;
}

void NetworkBackend::await(Connection& c, const Deadline& deadline, int maxMs)
{
    int ms = deadline.remainingMs();
    if (maxMs >= 0 && (ms < 0 || ms > maxMs)) ms = maxMs;
    if (c.saturated) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms < 0 ? saturatedStepMs : std::min(ms, saturatedStepMs)));
        return;
    }
    c.wait(ms, !c.output().empty());
}

bool NetworkBackend::flush(Connection& c, const Deadline& deadline)
{
    while (pump(c) && !c.output().empty()) {
        if (deadline.expired()) return false;
        c.waitWritable(deadline.unlimited() ? 100 : std::min(deadline.remainingMs(), 100));
    }
    return !c.lost;
}

bool NetworkBackend::awaitAnswers(Connection& c, const std::vector<std::uint8_t>& wanted,
                                  std::vector<Bytes>& values, const Deadline& deadline)
{
    values.assign(wanted.size(), Bytes());
    std::vector<bool> got(wanted.size(), false);
    while (pump(c)) {
        for (const TelnetCodec::ComPortAnswer& answer : c.codec->takeAnswers()) {
            for (std::size_t i = 0; i < wanted.size(); ++i) {
                if (!got[i] && answer.command == wanted[i]) {
                    values[i] = answer.value;
                    got[i] = true;
                    break;
                }
            }
        }
        if (std::all_of(got.begin(), got.end(), [](bool b) { return b; })) return true;
        if (c.codec->comPortRefused() || deadline.expired() || abandoned()) return false;
        await(c, deadline, abandonable(-1));
    }
    return false;
}

HANDLE NetworkBackend::CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode,
                                   LPSECURITY_ATTRIBUTES securityAttributes,
                                   DWORD creationDisposition, DWORD flagsAndAttributes,
                                   HANDLE templateFile)
{
    awaitReply(nullptr);
    std::optional<std::string> url = networkUrlForPort(fileName);
    SetLastOpenFailure({});
    if (!url) {
        servedLocally = true;
        return local_.CreateFileA(fileName, desiredAccess, shareMode, securityAttributes,
                                  creationDisposition, flagsAndAttributes, templateFile);
    }
    servedLocally = false;
    DWORD error = 0;
    std::string reason;
    // A program starting wants its answer; a line found again must not hold
    // up the caller (a dialog's tick) while the server cannot be reached.
    bool wait = !reconnecting(*url) && !opening(*url);
    HANDLE handle = creationDisposition == OPEN_EXISTING ? open(*url, wait, error, reason) : INVALID_HANDLE_VALUE;
    if (handle == INVALID_HANDLE_VALUE) {
        if (error == 0) error = ERROR_INVALID_PARAMETER;
        SetLastOpenFailure({*url, !reason.empty() ? reason : "error " + std::to_string(error)});
        lastError = error;
        return INVALID_HANDLE_VALUE;
    }
    lastError = 0;
    return handle;
}

bool NetworkBackend::opening(const std::string& url) const
{
    std::lock_guard<std::mutex> lock(openingsLock_);
    return openings_.count(url) != 0;
}

HANDLE NetworkBackend::open(const std::string& text, bool wait, DWORD& error, std::string& reason)
{
    // Taken out of the table while it advances, so that no lock is held across
    // a connect and opens of other ports go on meanwhile.
    std::unique_ptr<Opening> o;
    std::optional<DCB> kept;
    {
        std::lock_guard<std::mutex> lock(openingsLock_);
        if (auto found = openings_.find(text); found != openings_.end()) {
            o = std::move(found->second);
            openings_.erase(found);
        } else if (auto settings = keptSettings_.find(text); settings != keptSettings_.end()) {
            kept = settings->second;
        }
    }
    if (!o) {
        std::optional<ComUrl> url = ComUrl::parse(text, reason);
        if (!url) {
            error = ERROR_INVALID_NAME;
            return INVALID_HANDLE_VALUE;
        }
        o = std::make_unique<Opening>(*this, text, *url, wait ? std::nullopt : kept);
    }
    Step step = o->Advance(wait ? 0 : reopenSliceMs, error, reason);
    if (step == Step::Waiting) {
        error = ERROR_IO_PENDING;
        reason = "still connecting (" + reason + ")";
        std::lock_guard<std::mutex> lock(openingsLock_);
        openings_.emplace(text, std::move(o));
        return INVALID_HANDLE_VALUE;
    }
    std::unique_ptr<Connection> c = o->TakeConnection();
    if (step == Step::Failed) return INVALID_HANDLE_VALUE;
    HANDLE handle = local_.CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
        error = ERROR_GEN_FAILURE;
        reason = "no handle left";
        return INVALID_HANDLE_VALUE;
    }
    // What came before the first send answers nothing the program asked.
    c->data.clear();
    std::lock_guard<std::mutex> lock(connectionsLock_);
    reconnecting_.erase(text);
    connections_[handle] = std::move(c);
    return handle;
}

HANDLE NetworkBackend::Adopt(std::intptr_t descriptor, bool telnet)
{
    auto c = std::make_unique<Connection>("socket pair", telnet);
    c->socket.adopt(descriptor);
    HANDLE handle = local_.CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return INVALID_HANDLE_VALUE;
    std::lock_guard<std::mutex> lock(connectionsLock_);
    connections_[handle] = std::move(c);
    return handle;
}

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
    return pump(*c) ? TRUE : lostLine(*c);
}

BOOL NetworkBackend::SetupComm(HANDLE file, DWORD inQueue, DWORD outQueue)
{
    Connection* c = connection(file);
    if (!c) return local_.SetupComm(file, inQueue, outQueue);
    return pump(*c) ? TRUE : lostLine(*c);
}

BOOL NetworkBackend::SetCommTimeouts(HANDLE file, COMMTIMEOUTS* timeouts)
{
    Connection* c = connection(file);
    if (!c) return local_.SetCommTimeouts(file, timeouts);
    if (!pump(*c)) return lostLine(*c);
    if (!timeouts) return fail(ERROR_INVALID_PARAMETER);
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

BOOL NetworkBackend::SetCommState(HANDLE file, DCB* dcb)
{
    Connection* c = connection(file);
    if (!c) return local_.SetCommState(file, dcb);
    if (!pump(*c)) return lostLine(*c);
    if (!dcb || dcb->BaudRate == 0 || dcb->ByteSize < 5 || dcb->ByteSize > 8 || dcb->Parity > SPACEPARITY ||
        dcb->StopBits > TWOSTOPBITS) {
        return fail(ERROR_INVALID_PARAMETER);
    }
    if (c->codec && c->confirmed && sameLine(*c->confirmed, *dcb)) {
        // A reopen put these in force already, across the caller's calls.
        c->dcb = *dcb;
        return TRUE;
    }
    if (c->codec) {
        const std::vector<std::uint8_t> commands(std::begin(answerOrder), std::end(answerOrder));
        const std::vector<Bytes> wanted = {bigEndian(dcb->BaudRate, 4), {dcb->ByteSize},
                                           {parityCodes[dcb->Parity]}, {stopCodes[dcb->StopBits]}};
        c->codec->takeAnswers();  // nothing said before these may count as their answer
        for (std::size_t i = 0; i < commands.size(); ++i) {
            c->codec->encodeComPort(static_cast<TelnetCodec::ComPortCommand>(commands[i]), wanted[i]);
        }
        std::vector<Bytes> values;
        // The server's own time, and the link's round trip as the open timed it.
        std::uint64_t limitMs = limited(answerTimeoutMs + c->roundTrip.estimateMs());
        std::uint64_t askedMs = nowMs();
        bool answered = awaitAnswers(*c, commands, values, deadlineIn(limitMs));
        if (c->lost) return lostLine(*c);
        // The server's own answers, with its device open already: the link's
        // round trip, for the first query's wait.
        if (answered) c->roundTrip.seed(nowMs() - askedMs);
        if (!answered && abandoned()) {
            SetLastOpenFailure({c->url, "interrupted while the server was asked to confirm the line settings"});
            return fail(errorOperationAborted);
        }
        if (!answered) {
            SetLastOpenFailure({c->url, "the server did not confirm the line settings within " + seconds(limitMs) + " s"});
            return fail(ERROR_SEM_TIMEOUT);
        }
        static const char* const names[] = {"baud rate", "data size", "parity", "stop bits"};
        for (std::size_t i = 0; i < commands.size(); ++i) {
            if (values[i] != wanted[i]) {
                SetLastOpenFailure({c->url, std::string("the server kept another ") + names[i] +
                                                " than the one asked for"});
                return fail(ERROR_INVALID_PARAMETER);
            }
        }
    }
    // Raw TCP: the server's line is what it is; the record keeps what was asked.
    c->dcb = *dcb;
    // For a reopen to put in force again.
    {
        std::lock_guard<std::mutex> lock(openingsLock_);
        keptSettings_[c->url] = *dcb;
    }
    c->lineSet = true;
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
        stat->cbInQue = static_cast<DWORD>(c->data.size());
        stat->cbOutQue = static_cast<DWORD>(c->output().size());
    }
    return TRUE;
}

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
    bool immediate = t.ReadIntervalTimeout == MAXDWORD && t.ReadTotalTimeoutMultiplier == 0 &&
                     t.ReadTotalTimeoutConstant == 0;
    Deadline deadline = deadlineIn(immediate ? 0 : std::uint64_t(t.ReadTotalTimeoutMultiplier) * toRead +
                                                       t.ReadTotalTimeoutConstant);
    // (A zero total with a finite interval time-out waits for the first byte.)
    DWORD got = 0;
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    for (;;) {
        DWORD n = std::min<DWORD>(toRead - got, static_cast<DWORD>(c->data.size()));
        std::copy_n(c->data.begin(), n, bytes + got);
        c->data.erase(c->data.begin(), c->data.begin() + n);
        got += n;
        if (got == toRead || immediate || deadline.expired()) break;
        await(*c, deadline);
        if (!pump(*c)) {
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

BOOL NetworkBackend::WriteFile(HANDLE file, LPCVOID buffer, DWORD toWrite, DWORD* written,
                               OVERLAPPED* overlapped)
{
    Connection* c = connection(file);
    if (!c) return local_.WriteFile(file, buffer, toWrite, written, overlapped);
    if (written) *written = 0;
    if (!pump(*c)) return lostLine(*c);
    if (toWrite && !buffer) return fail(ERROR_INVALID_PARAMETER);
    // Whatever came before this send cannot answer it: left there, a reply
    // that came too late for the attempt before would be read as this one's.
    c->data.clear();
    Deadline deadline = deadlineIn(std::uint64_t(c->timeouts.WriteTotalTimeoutMultiplier) * toWrite +
                                   c->timeouts.WriteTotalTimeoutConstant);
    // Whatever was queued before goes first, so what is left afterwards is ours.
    if (!flush(*c, deadline) && c->lost) return lostLine(*c);
    std::size_t before = c->output().size();
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    if (c->codec) c->codec->encodeData(bytes, toWrite);
    else c->rawOutput.insert(c->rawOutput.end(), bytes, bytes + toWrite);
    std::size_t encoded = c->output().size() - before;
    if (!flush(*c, deadline) && c->lost) return lostLine(*c);
    // A write that ran out of time completes with the bytes that went, as a
    // serial write time-out does; the rest is dropped, not sent later.
    std::size_t unsent = std::min(c->output().size(), encoded);
    std::size_t sentEncoded = encoded - unsent;
    DWORD sent = 0;
    for (std::size_t used = 0; sent < toWrite; ++sent) {
        used += (c->codec && bytes[sent] == TelnetCodec::IAC) ? 2 : 1;
        if (used > sentEncoded) break;
    }
    c->output().resize(c->output().size() - unsent);
    if (sent > 0) {
        c->roundTrip.sent(nowMs(), std::hash<std::string_view>()(
                                       std::string_view(static_cast<const char*>(buffer), toWrite)));
        awaitReply(c);
    }
    if (written) *written = sent;
    if (overlapped) {
        overlapped->Internal = 0;
        overlapped->InternalHigh = sent;
    }
    return TRUE;
}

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

DWORD NetworkBackend::GetLastError() { return servedLocally ? local_.GetLastError() : lastError; }

BOOL NetworkBackend::CloseHandle(HANDLE object)
{
    awaitReply(nullptr);
    std::unique_lock<std::mutex> lock(connectionsLock_);
    auto it = connections_.find(object);
    if (it == connections_.end()) {
        lock.unlock();
        servedLocally = true;
        return local_.CloseHandle(object);
    }
    if (it->second->lost) reconnecting_.insert(it->second->url);
    // Answers came: the link was measured, for the next open's refusal watch.
    if (it->second->received > 0) keptRoundTripMs_[it->second->url] = it->second->roundTrip.estimateMs();
    connections_.erase(it);
    lock.unlock();
    servedLocally = false;
    local_.CloseHandle(object);
    return TRUE;
}

void NetworkBackend::Sleep(DWORD milliseconds)
{
    Connection* c = awaitedReply();
    awaitReply(nullptr);
    if (!c || milliseconds == 0) {
        local_.Sleep(milliseconds);
        return;
    }
    const bool first = c->roundTrip.beforeFirstExchange();
    c->roundTrip.waited();
    if (first) {
        // The link is not timed yet: the wait runs from the reply's first
        // byte, up to the longest round trip, so the query is not sent twice.
        Deadline start = deadlineIn(RoundTrip::longestMs);
        while (!start.expired() && pump(*c) && c->data.empty()) await(*c, start);
        Deadline wait = deadlineIn(milliseconds);
        while (!wait.expired() && pump(*c)) await(*c, wait);
        return;
    }
    // The wait for a reply: as long again as the link takes there and back,
    // watching the socket meanwhile so that the reply's time is measured when
    // it comes and a line that ends shows at once.
    Deadline wait = deadlineIn(milliseconds + c->roundTrip.estimateMs());
    while (!wait.expired() && pump(*c)) await(*c, wait);
}
std::uint64_t NetworkBackend::GetTickCount64() { return local_.GetTickCount64(); }
BOOL NetworkBackend::QueryPerformanceCounter(LARGE_INTEGER* count) { return local_.QueryPerformanceCounter(count); }
BOOL NetworkBackend::QueryPerformanceFrequency(LARGE_INTEGER* frequency)
{
    return local_.QueryPerformanceFrequency(frequency);
}
void NetworkBackend::SleepMicroseconds(DWORD microseconds)
{
    // Not the reply wait, which only a Sleep straight after the write is.
    awaitReply(nullptr);
    local_.SleepMicroseconds(microseconds);
}

}  // namespace comm
