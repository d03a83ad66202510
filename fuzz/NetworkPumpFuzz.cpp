// The network backend's side of a connection that a server fills with any
// bytes, in pieces the input chooses, between the calls the port makes
// (ClearCommError, ReadFile, WriteFile), over a socket pair. Oracles:
// - time: no call waits; each returns within a bound;
// - memory: what waits to be read or sent stays within the backend's bounds;
// - data: a read gives exactly the data bytes (telnet framing taken off, as a
//   codec of its own reads them) that came since the last send, in order;
//   after the server has gone, every call fails as a hang-up.
#include "FuzzCheck.h"
#include "FuzzInput.h"
#include "FuzzTargets.h"

#include "comm/net/NetworkBackend.h"
#include "comm/net/TelnetCodec.h"
#include "comm/scripted/ScriptedBackend.h"

#include <chrono>
#include <deque>

#ifndef _WIN32
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

using namespace comm;
using Clock = std::chrono::steady_clock;

// Far more than any call that does not wait takes, even under the sanitizers.
constexpr double callBoundMs = 250;
constexpr DWORD queueBound = 64 * 1024 + 4096;

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int fuzzNetworkPump(const std::uint8_t* data, std::size_t size)
{
#ifdef _WIN32
    (void)data;
    (void)size;
#else
    FuzzInput in(data, size);
    const bool telnet = in.byte() & 1;
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0) return 0;
    ScriptedBackend local;
    NetworkBackend backend(local);
    HANDLE port = backend.Adopt(pair[0], telnet);
    FUZZ_CHECK(port != INVALID_HANDLE_VALUE);
    COMMTIMEOUTS timeouts{MAXDWORD, 0, 0, 0, 20000};
    FUZZ_CHECK(backend.SetCommTimeouts(port, &timeouts));

    TelnetCodec reference;
    std::deque<std::uint8_t> expected;  // data sent since the last write, not read yet
    bool gone = false;
    while (!in.empty()) {
        std::uint8_t op = in.byte() % 5;
        auto called = Clock::now();
        if (op == 0 && !gone) {
            std::string chunk = in.bytes(in.byte() % 64);
            ssize_t n = ::send(pair[1], chunk.data(), chunk.size(), MSG_NOSIGNAL);
            std::size_t sent = n > 0 ? static_cast<std::size_t>(n) : 0;
            TelnetCodec::Bytes decoded;
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(chunk.data());
            if (telnet) reference.decode(bytes, sent, decoded);
            else decoded.assign(bytes, bytes + sent);
            expected.insert(expected.end(), decoded.begin(), decoded.end());
            continue;
        }
        if (op == 4 && !gone) {
            ::close(pair[1]);
            gone = true;
            continue;
        }
        BOOL ok = FALSE;
        if (op == 1 || op == 0 || op == 4) {
            DWORD errors = 1;
            COMSTAT stat{};
            ok = backend.ClearCommError(port, &errors, &stat);
            if (ok) {
                FUZZ_CHECK(errors == 0);
                FUZZ_CHECK(stat.cbInQue == expected.size());
                FUZZ_CHECK(stat.cbInQue <= queueBound && stat.cbOutQue <= queueBound);
            }
        } else if (op == 2) {
            std::uint8_t buffer[256];
            DWORD wanted = in.byte(), got = 12345;
            OVERLAPPED overlapped{};
            ok = backend.ReadFile(port, buffer, wanted, &got, &overlapped);
            if (ok) {
                FUZZ_CHECK(got <= wanted);
                FUZZ_CHECK(got == std::min<std::size_t>(wanted, expected.size()));
                for (DWORD i = 0; i < got; ++i) {
                    FUZZ_CHECK(buffer[i] == expected.front());
                    expected.pop_front();
                }
            }
        } else {
            std::string bytes = in.bytes(in.byte() % 32);
            DWORD written = 0;
            OVERLAPPED overlapped{};
            ok = backend.WriteFile(port, bytes.data(), static_cast<DWORD>(bytes.size()), &written, &overlapped);
            if (ok) {
                FUZZ_CHECK(written == bytes.size());
                expected.clear();  // nothing that came before a send answers it
            }
        }
        FUZZ_CHECK(msSince(called) < callBoundMs);
        // Once the server has gone, every call is a hang-up, and what came
        // before the end went with it.
        FUZZ_CHECK(ok == !gone);
        if (!ok) FUZZ_CHECK(backend.GetLastError() == ERROR_DEVICE_NOT_CONNECTED);
        // What the backend answered the server is read off, as a live server would.
        if (!gone) {
            char sink[4096];
            while (::recv(pair[1], sink, sizeof sink, 0) > 0) {
            }
        }
    }
    backend.CloseHandle(port);
    if (!gone) ::close(pair[1]);
#endif
    return 0;
}
