// ?tls URLs against TLS servers on 127.0.0.1: a TLS server in front of a
// scripted serial server, with certificates made for the test. What goes
// through, what each refusal says, and a hostile TLS peer's bounds.
#include "DelayProxy.h"
#include "LabCertificates.h"
#include "LoopbackTcp.h"
#include "NetTestTools.h"
#include "OwnTime.h"
#include "ScopedEnv.h"
#include "ScriptedServer.h"
#include "TlsServer.h"
#include "serial/Rs232cPort.h"
#include "comm/net/NetworkBackend.h"
#include "comm/net/TlsChannel.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <thread>

#include <malloc.h>
#include <sys/stat.h>
#include <time.h>

namespace nettest {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

bool containsText(const std::string& haystack, const std::string& needle)
{
    return haystack.find(needle) != std::string::npos;
}

// A serial server as ser2net answers an open on rfc2217://, then an echo of
// the first command; on socket:// the echo only.
void serialServer(ServerSide& s, bool telnet)
{
    // The greeting goes out unasked; after it the script answers what the client sends. A step
    // that is not met ends the script early, so a client that stops halfway never reaches the
    // echo.
    if (telnet) {
        s.send(ser2netGreeting);
        if (!s.waitFor(settingsQueried)) return;
        s.send(settingsAnswers);
        if (!s.waitFor(lastSettingSet)) return;
        s.send(settingsAnswers);
    }
    if (s.waitFor(ascii("Q:1\r\n"))) s.send(ascii("+0000001,+0000002\r\n"));
    // The script stays until the client closes, so that its own end does not cut the line while a
    // case is still reading.
    s.waitForClose(3000);
}

// A client port and the two servers behind it. start() builds the serial server and the TLS server
// that forwards to it, a case points COM1 at the TLS server's URL, and port.Open follows that.
// Members are destroyed in reverse order: first the client, then the TLS server, then the serial
// server it forwards to.
class TlsPort : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip here keeps the case's body from running, so a machine that can make no
        // certificates reports skipped cases, not failed ones. TearDown still runs, on a port that
        // was never opened.
        if (!lab().made()) GTEST_SKIP() << "the openssl command made no certificates: " << lab().failure();
    }
    // Made once for the process: every case reads them, none changes them.
    static const LabCertificates& lab()
    {
        static const LabCertificates certificates;
        return certificates;
    }
    // The files by what the cases use them for.
    struct Files {
        std::string ca, serverCert, serverKey, clientCert, clientKey;
        std::string otherCa, otherServerCert, otherServerKey, otherClientCert, otherClientKey;
    };
    static const Files& certs()
    {
        using Lab = LabCertificates;
        // Filled by position: the order must follow the members of Files. They are all strings, so
        // two swapped entries would compile and show up only as odd refusals in the cases.
        static const Files files{lab().path(Lab::ca),          lab().path(Lab::server),
                                 lab().keyOf(Lab::server),     lab().path(Lab::client),
                                 lab().keyOf(Lab::client),     lab().path(Lab::otherCa),
                                 lab().path(Lab::otherServer), lab().keyOf(Lab::otherServer),
                                 lab().path(Lab::otherClient), lab().keyOf(Lab::otherClient)};
        return files;
    }
    // A TLS server with the lab's certificate in front of the serial server.
    void start(bool telnet, TlsServerOptions options = {})
    {
        // The serial server comes first because its port goes into the TLS server's options. A
        // case may call start() again: both servers are then replaced, and the handshake count
        // starts afresh with the new TLS server.
        plain = std::make_unique<ScriptedServer>([telnet](ServerSide& s) { serialServer(s, telnet); });
        // An empty certificate stands for the lab's own. The key is replaced along with it, so a
        // case that names another certificate must name its key too.
        if (options.cert.empty()) {
            options.cert = certs().serverCert;
            options.key = certs().serverKey;
        }
        options.plainPort = plain->port();
        tls = std::make_unique<TlsServer>(options);
        ASSERT_NE(tls->port(), 0);
    }
    // Runs also after an ASSERT has left a case halfway. Cases that closed the port themselves
    // close it a second time here.
    void TearDown() override { port.Close(); }

    std::unique_ptr<ScriptedServer> plain;
    std::unique_ptr<TlsServer> tls;
    Rs232cPort port;
};

TEST_F(TlsPort, CarriesTheLineAndTheBytesOverTls)
{
    // Both schemes run the same steps. The difference is the serial server's side: over rfc2217 it
    // goes through the telnet settings first, over socket it goes straight to the echo.
    for (const char* scheme : {"rfc2217", "socket"}) {
        SCOPED_TRACE(scheme);
        bool telnet = std::string(scheme) == "rfc2217";
        start(telnet);
        ScopedEnv com1 = ScopedEnv::com1(tls->url(scheme, "&ca=" + certs().ca));
        ASSERT_EQ(port.Open("COM1", 16, 16), Rs232cPort::succeeded) << cause();
        ASSERT_EQ(port.Configure(lineSettings), Rs232cPort::succeeded) << cause();
        const char query[] = "Q:1\r\n";
        comm::DWORD written = 0;
        // Five bytes: Q, colon, 1, CR and LF. The array's closing NUL is left out, as it is no
        // part of the command.
        ASSERT_TRUE(comm::WriteFile(port.handle, query, 5, &written, nullptr));
        EXPECT_EQ(written, 5u);
        comm::COMMTIMEOUTS timeouts{};
        // The other timeouts stay zero, so these 2000 ms are the one limit set for the read.
        timeouts.ReadTotalTimeoutConstant = 2000;
        comm::SetCommTimeouts(port.handle, &timeouts);
        // The exact length of the answer: 8 + 1 + 8 characters and CR LF make 19. There is no room
        // for a closing NUL, so the string below is built from the count read.
        char reply[19] = {};
        comm::DWORD read = 0;
        ASSERT_TRUE(comm::ReadFile(port.handle, reply, 19, &read, nullptr));
        EXPECT_EQ(std::string(reply, read), "+0000001,+0000002\r\n");
        port.Close();
        // Open, Configure, the write and the read must share one connection; a second handshake
        // would mean that one of them had connected again.
        EXPECT_EQ(tls->handshakes(), 1);
    }
}

// One refused open: the URL's options, the server it meets, and the last error and text expected.
// The reason need only be part of the cause, so a row can leave out what goes before or after it.
struct RefusalCase {
    const char* name;
    std::string options;  // after ?tls
    TlsServerOptions server;
    comm::DWORD error;
    std::string reason;
};

// Each row of the table gets servers of its own and one open over rfc2217. After the table come
// the opens that do not fit it: a refusal over socket, which may need several tries, and the opens
// that must succeed.
TEST_F(TlsPort, ARefusedHandshakeSaysWhatToDo)
{
    const Files& c = certs();
    // A client CA in the third place makes the server ask for a client certificate; the fourth
    // caps the TLS version, 0 leaving it open. The last is the plain port, which start()
    // overwrites.
    TlsServerOptions demanding{c.serverCert, c.serverKey, c.ca, 0, 0, 0};
    // The version matters to a refusal. In TLS 1.3 the client has finished its handshake before
    // the server judges its certificate, so the refusal comes afterwards; in TLS 1.2 it comes
    // within the handshake. The "certificate required" alert exists in 1.3 alone, hence the
    // shorter reason expected for 1.2.
    TlsServerOptions demanding12{c.serverCert, c.serverKey, c.ca, TLS1_2_VERSION, 0, 0};
    TlsServerOptions tls11{c.serverCert, c.serverKey, "", TLS1_1_VERSION, 0, 0};
    // A server that closes without an alert leaves the client nothing to quote. It has to conclude
    // the reason from having been asked for a certificate just before the close.
    TlsServerOptions silent = demanding;
    silent.closesSilently = true;
    TlsServerOptions silent12 = demanding12;
    silent12.closesSilently = true;
    // Where a row's server is {}, start() puts in the lab's certificate, made out to localhost and
    // 127.0.0.1. The name option then sets what the certificate is checked against, in place of
    // the URL's host.
    const RefusalCase cases[] = {
        {"the system's CAs", "", {}, comm::ERROR_ACCESS_DENIED,
         "the server's certificate (issued by \"" + std::string(LabCertificates::caName) +
             "\") is not signed by the system's CAs: give the CA"},
        {"another CA", "&ca=" + c.otherCa, {}, comm::ERROR_ACCESS_DENIED,
         "is not signed by the CA in " + c.otherCa},
        {"a server of another CA", "&ca=" + c.ca, {c.otherServerCert, c.otherServerKey, "", 0, 0, 0},
         comm::ERROR_ACCESS_DENIED,
         "(issued by \"" + std::string(LabCertificates::otherCaName) + "\") is not signed by the CA in " + c.ca},
        {"another name", "&ca=" + c.ca + "&name=stage-pc", {}, comm::ERROR_ACCESS_DENIED,
         "the server's certificate is for localhost, 127.0.0.1, not stage-pc"},
        {"another address", "&ca=" + c.ca + "&name=127.0.0.2", {}, comm::ERROR_ACCESS_DENIED,
         "the server's certificate is for localhost, 127.0.0.1, not 127.0.0.2"},
        {"no client certificate", "&ca=" + c.ca, demanding, comm::ERROR_ACCESS_DENIED,
         "the server wants a client certificate (alert \"certificate required\")"},
        {"no client certificate, TLS 1.2", "&ca=" + c.ca, demanding12, comm::ERROR_ACCESS_DENIED,
         "the server wants a client certificate"},
        {"no client certificate, a silent close", "&ca=" + c.ca, silent, comm::ERROR_ACCESS_DENIED,
         "the server wants a client certificate (it closed the connection after asking for one)"},
        {"no client certificate, TLS 1.2, a silent close", "&ca=" + c.ca, silent12, comm::ERROR_ACCESS_DENIED,
         "the server wants a client certificate (it closed the connection after asking for one)"},
        {"another CA's client certificate, a silent close",
         "&ca=" + c.ca + "&cert=" + c.otherClientCert + "&key=" + c.otherClientKey, silent, comm::ERROR_ACCESS_DENIED,
         "the server refused this client's certificate " + c.otherClientCert +
             " (it closed the connection after asking for one)"},
        {"TLS 1.1", "&ca=" + c.ca, tls11, comm::ERROR_ACCESS_DENIED,
         "the server speaks no TLS 1.2 or later (older TLS is refused)"},
        {"a client certificate of another CA", "&ca=" + c.ca + "&cert=" + c.otherClientCert + "&key=" + c.otherClientKey,
         demanding, comm::ERROR_ACCESS_DENIED, "the server refused this client's certificate " + c.otherClientCert},
    };
    for (const RefusalCase& r : cases) {
        SCOPED_TRACE(r.name);
        start(true, r.server);
        ScopedEnv com1 = ScopedEnv::com1(tls->url("rfc2217", r.options));
        auto started = Clock::now();
        EXPECT_EQ(port.Open("COM1", 16, 16), Rs232cPort::failed);
        // Taken right after the open, before the later calls can change the last error.
        EXPECT_EQ(comm::GetLastError(), r.error);
        std::printf("%-48s %s\n", r.name, cause().c_str());
        EXPECT_TRUE(containsText(cause(), r.reason)) << cause();
        // A refusal may take no longer than an ordinary answer is waited for; the extra second is
        // slack for a loaded machine.
        EXPECT_LT(msSince(started), comm::NetworkBackend::answerTimeoutMs + 1000);
        port.Close();
    }
    // Over socket:// the open's watch for a refusal sees the close; a server
    // thread a loaded machine kept from its turn past the watch tests nothing,
    // so such a run is made again.
    start(false, silent);
    {
        ScopedEnv none = ScopedEnv::com1(tls->url("socket", "&ca=" + c.ca));
        // Starts as succeeded so that the loop is entered; it ends at the first refused open, or
        // after 20 opens that all went through.
        int opened = Rs232cPort::succeeded;
        for (int run = 0; run < 20 && opened == Rs232cPort::succeeded; ++run) {
            opened = port.Open("COM1", 16, 16);
            port.Close();
        }
        EXPECT_EQ(opened, Rs232cPort::failed);
        // The port is already closed here, so the cause has to outlive Close.
        EXPECT_TRUE(containsText(cause(), "the server wants a client certificate")) << cause();
    }
    // The right client certificate goes through, also where a wrong one
    // would be refused silently.
    start(true, silent);
    {
        ScopedEnv right = ScopedEnv::com1(
            tls->url("rfc2217", "&ca=" + c.ca + "&cert=" + c.clientCert + "&key=" + c.clientKey));
        EXPECT_EQ(port.Open("COM1", 16, 16), Rs232cPort::succeeded) << cause();
        port.Close();
    }
    start(true, demanding);
    ScopedEnv com1 = ScopedEnv::com1(
        tls->url("rfc2217", "&ca=" + c.ca + "&cert=" + c.clientCert + "&key=" + c.clientKey));
    EXPECT_EQ(port.Open("COM1", 16, 16), Rs232cPort::succeeded) << cause();
    // Setting the line after the open shows that the server accepted the certificate: under TLS
    // 1.3 an open alone could end before its verdict arrives.
    EXPECT_EQ(port.Configure(lineSettings), Rs232cPort::succeeded) << cause();
}

// Each row spoils one thing and leaves the rest in order, so the error and the text can come from
// that one check. The spoiled files are copies, as the lab's own serve the other cases too.
TEST_F(TlsPort, FilesThatCanNotServeAreRefusedBeforeTheConnect)
{
    const Files& c = certs();
    std::string dir = lab().directory();
    std::string openKey = dir + "/open.key";
    // Overwriting lets the case run again in one process, where the lab's directory and the
    // earlier copy are still there. The key itself is good; the mode set next is what must be
    // refused.
    std::filesystem::copy_file(c.clientKey, openKey, std::filesystem::copy_options::overwrite_existing);
    ::chmod(openKey.c_str(), 0644);
    std::string notKey = dir + "/not-a.key";
    // The other way round: a CA certificate in a key's place, with mode 0600, so the check of
    // permissions passes and the content is what fails.
    std::filesystem::copy_file(c.ca, notKey, std::filesystem::copy_options::overwrite_existing);
    ::chmod(notKey.c_str(), 0600);
    // The error tells the kinds apart: a missing file is not found, a key open to others is access
    // denied, and content that does not parse or match is an invalid parameter. In the last row
    // both files are good by themselves and just do not belong together.
    struct Case {
        std::string options;
        comm::DWORD error;
        std::string reason;
    } cases[] = {
        {"&ca=" + dir + "/missing.pem", comm::ERROR_FILE_NOT_FOUND,
         "can not read the CA file " + dir + "/missing.pem: No such file or directory"},
        {"&ca=" + c.serverKey, comm::ERROR_INVALID_PARAMETER, "no certificate in the CA file " + c.serverKey},
        {"&cert=" + dir + "/missing.pem&key=" + c.clientKey, comm::ERROR_FILE_NOT_FOUND,
         "can not read the certificate " + dir + "/missing.pem"},
        {"&cert=" + c.clientCert + "&key=" + dir + "/missing.key", comm::ERROR_FILE_NOT_FOUND,
         "can not read the key " + dir + "/missing.key"},
        {"&cert=" + c.clientCert + "&key=" + openKey, comm::ERROR_ACCESS_DENIED,
         "permissions 0644 for " + openKey + " are too open"},
        {"&cert=" + c.clientCert + "&key=" + notKey, comm::ERROR_INVALID_PARAMETER, "can not read the key in " + notKey},
        {"&cert=" + c.clientCert + "&key=" + c.otherClientKey, comm::ERROR_INVALID_PARAMETER,
         "the key " + c.otherClientKey + " does not match the certificate " + c.clientCert},
    };
    // Nothing listens: a refusal after a connect would say so instead.
    std::string nobody = "rfc2217://127.0.0.1:" + std::to_string(freeLoopbackPort()) + "?tls";
    for (const Case& k : cases) {
        SCOPED_TRACE(k.options);
        ScopedEnv com1 = ScopedEnv::com1(nobody + k.options);
        EXPECT_EQ(port.Open("COM1", 16, 16), Rs232cPort::failed);
        EXPECT_EQ(comm::GetLastError(), k.error);
        std::printf("%s\n", cause().c_str());
        EXPECT_TRUE(containsText(cause(), k.reason)) << cause();
        port.Close();
    }
}

// No TLS server here: the client meets the scripted server directly. That one speaks first, so its
// plain bytes arrive where the client expects the answer to its handshake, and the message is
// chosen from them.
TEST_F(TlsPort, APlainServerIsToldFromATlsOne)
{
    struct Case {
        const char* name;
        Bytes first;
        std::string reason;
    } cases[] = {
        {"ser2net's telnet", ser2netGreeting, "the server speaks telnet, not TLS"},
        {"a refusal's text", ascii("Port already in use\r\n"),
         "the server speaks no TLS: it sent \"Port already in use\""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ScriptedServer server([&](ServerSide& s) {
            s.send(k.first);
            s.waitForClose(3000);
        });
        ScopedEnv com1 = ScopedEnv::com1(server.url("rfc2217") + "?tls&ca=" + certs().ca);
        auto started = Clock::now();
        EXPECT_EQ(port.Open("COM1", 16, 16), Rs232cPort::failed);
        std::printf("%-36s %s\n", k.name, cause().c_str());
        EXPECT_TRUE(containsText(cause(), k.reason)) << cause();
        // The first bytes already settle it, so the open must not wait out the handshake's 3 s.
        EXPECT_LT(msSince(started), 1000);
        port.Close();
        // Comes after Close because the script waits for the client to hang up; the other way
        // round it would sit out its 3 s.
        server.finish();
    }
}

struct HostileCase {
    const char* name;
    std::function<void(ServerSide&)> script;  // none: a TLS server with a chain of megabytes
    std::string reason;
};

// Every peer here keeps the handshake from ending in its own way: by silence, slowness, junk or
// size. The open must fail with the matching reason, in time, and without holding on to what it
// was sent.
TEST_F(TlsPort, AHostileTlsPeerEndsWithinTheOpensBoundsWithBoundedMemory)
{
    const HostileCase cases[] = {
        {"accepts and sends nothing", [](ServerSide& s) { s.waitForClose(5000); },
         "no answer to the TLS handshake within 3 s: does the server speak TLS on this port?"},
        {"trickles a handshake",
         [](ServerSide& s) {
             s.send(hex("160303 4000 02"));
             // One byte every 100 ms, 60 at most, lasts about 6 s, twice the handshake's 3 s. The
             // client thus keeps receiving something, and must count its limit from the start, not
             // from the last byte. A failed send ends the loop once the client is gone.
             for (int i = 0; i < 60 && s.send(hex("00")); ++i) std::this_thread::sleep_for(100ms);
         },
         "the TLS handshake did not end within 3 s"},
        {"garbage without end",
         [](ServerSide& s) {
             Bytes junk(4096, 0x5A);
             // Ends when a send fails, which takes the client's close; finish() therefore has to
             // follow Close.
             while (s.send(junk)) {
             }
         },
         "the server speaks no TLS"},
        {"a certificate chain of megabytes", nullptr, "a certificate chain of more than 100 KiB"},
    };
    for (const HostileCase& h : cases) {
        SCOPED_TRACE(h.name);
        // Stays empty for the certificate chain, which the fixture's TLS server sends. Declared
        // outside the branches so that a scripted server outlives the open.
        std::unique_ptr<ScriptedServer> server;
        std::string url;
        if (h.script) {
            server = std::make_unique<ScriptedServer>(h.script);
            url = server->url("rfc2217") + "?tls&ca=" + certs().ca;
        } else {
            TlsServerOptions huge;
            // 4 MiB is about forty times the 100 KiB the client accepts, and four times the heap
            // growth allowed below, so a client that kept the whole chain would fail that check.
            huge.chainBytes = 4 * 1024 * 1024;
            start(true, huge);
            url = tls->url("rfc2217", "&ca=" + certs().ca);
        }
        ScopedEnv com1 = ScopedEnv::com1(url);
        auto started = Clock::now();
        // Measured once the servers are up, so their setup does not count. The figure is for the
        // whole process, including what a script's thread allocates meanwhile.
        std::size_t heap = mallinfo2().uordblks;
        EXPECT_EQ(port.Open("COM1", 16, 16), Rs232cPort::failed);
        // Converted before subtracting: the counts are unsigned, and a heap that shrank by 2048
        // bytes would wrap to a huge number instead of giving -2 KiB. The port is still unclosed,
        // so what a failed open leaves in it is counted.
        double heapKiB = (static_cast<double>(mallinfo2().uordblks) - static_cast<double>(heap)) / 1024;
        std::printf("%-36s %.0f ms, heap %+.0f KiB: %s\n", h.name, msSince(started), heapKiB, cause().c_str());
        EXPECT_TRUE(containsText(cause(), h.reason)) << cause();
        EXPECT_LT(msSince(started), comm::NetworkBackend::handshakeTimeoutMs + 1000);
        EXPECT_LT(heapKiB, 1024);
        port.Close();
        if (server) server->finish();
    }
}

// pirvctl's signal handler sets the flag its opens watch: an open waiting for
// the handshake's answer gives up at once, not at the handshake's bound, also
// when the flag is set on another thread, whose signal breaks no wait here.
volatile std::sig_atomic_t abandonFlag = 0;

TEST_F(TlsPort, AnOpenInTheHandshakeGivesUpOnceItsCallersFlagIsSet)
{
    // Cleared first, as an earlier run of this case in the same process leaves the signal's number
    // in it.
    abandonFlag = 0;
    ScriptedServer server([](ServerSide& s) {
        // The script runs once the client has connected, so the flag is set when the open is past
        // its connect. Nothing is sent, which leaves the flag as the way out before the timeout.
        abandonFlag = SIGTERM;
        s.waitForClose(5000);
    });
    ScopedEnv com1 = ScopedEnv::com1(server.url("rfc2217") + "?tls&ca=" + certs().ca);
    comm::AbandonOpensWhen(&abandonFlag);
    auto started = Clock::now();
    EXPECT_EQ(port.Open("COM1", 16, 16), Rs232cPort::failed);
    // Saved before the flag is unhooked, as that call could change the last error. Unhooking comes
    // before the checks because the flag stays set and would abort the opens of later cases.
    comm::DWORD error = comm::GetLastError();
    comm::AbandonOpensWhen(nullptr);
    EXPECT_EQ(error, comm::errorOperationAborted);
    EXPECT_TRUE(containsText(cause(), "interrupted")) << cause();
    // Half of the handshake's limit separates giving up on the flag from running into the timeout.
    EXPECT_LT(msSince(started), comm::NetworkBackend::handshakeTimeoutMs / 2);
    port.Close();
    server.finish();
}

// CPU time of the calling thread alone, so the threads that send without pause do not count
// against the reader. Seconds and nanoseconds are both brought to milliseconds: 1 s and
// 500,000,000 ns give 1500.
double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Plain bytes TLS already holds wake no wait, so a server that never stops
// sending must not make a busy loop of the calls, nor hold one up.
TEST_F(TlsPort, BytesWithoutEndOverTlsHoldNoCall)
{
    plain = std::make_unique<ScriptedServer>([](ServerSide& s) {
        Bytes chunk(16 * 1024, '0');
        while (s.send(chunk)) {
        }
    });
    // Built by hand, since start() would put serialServer behind the TLS server instead of this
    // endless sender.
    tls = std::make_unique<TlsServer>(TlsServerOptions{certs().serverCert, certs().serverKey, "", 0, 0, plain->port()});
    ScopedEnv com1 = ScopedEnv::com1(tls->url("socket", "&ca=" + certs().ca));
    ASSERT_EQ(port.Open("COM1", 16, 16), Rs232cPort::succeeded) << cause();
    ASSERT_EQ(port.Configure(lineSettings), Rs232cPort::succeeded) << cause();
    auto started = Clock::now();
    double cpu = threadCpuMs();
    std::size_t heap = mallinfo2().uordblks;
    double longestCallMs = 0;
    unsigned char buffer[32];
    // At most 32 bytes every 10 ms are taken, some 3 KB a second, far less than the server can
    // send. The rest has to wait on the sender's side; a client that stored it would show in the
    // heap figure.
    while (!port.lineLost && msSince(started) < 2000) {
        OwnTime called;
        port.Read(buffer, sizeof buffer);
        longestCallMs = std::max(longestCallMs, called.ms());
        std::this_thread::sleep_for(10ms);  // as the drain polls
    }
    double wallMs = msSince(started), cpuMs = threadCpuMs() - cpu;
    double heapKiB = (static_cast<double>(mallinfo2().uordblks) - static_cast<double>(heap)) / 1024;
    std::printf("bytes without end over TLS: %.0f ms, CPU %.1f ms, heap %+.0f KiB, longest call %.1f ms\n", wallMs,
                cpuMs, heapKiB, longestCallMs);
    // Also proves that the loop ran its full 2 s, since a lost line would have ended it early and
    // made the figures meaningless.
    EXPECT_FALSE(port.lineLost);
    EXPECT_LT(longestCallMs, 50);
    // For a run of 2000 ms this allows 1020 ms of CPU time. A thread that spun instead of sleeping
    // would use nearly all of the 2000.
    EXPECT_LT(cpuMs, 0.5 * wallMs + 20);
    EXPECT_LT(heapKiB, 1024);
}

// Behind a forwarder on this machine (an ssh tunnel) the connect times
// nothing: the handshake's bound grows by the round trips its first answer
// shows. TLS 1.2 takes two of them before its end.
TEST_F(TlsPort, AHandshakeOverASlowLinkIsGivenItsRoundTrips)
{
    TlsServerOptions tls12;
    tls12.maxVersion = TLS1_2_VERSION;
    // Without telnet there is no exchange of settings, so the handshake's round trips are what the
    // slow link adds to the open.
    start(false, tls12);
    DelayProxy slow(tls->port(), 800);
    ASSERT_TRUE(slow.started());
    // The URL is the proxy's with the TLS options added by hand; tls->url would lead past the
    // delay, straight to the server.
    ScopedEnv com1 = ScopedEnv::com1(slow.url("socket") + "?tls&ca=" + certs().ca);
    ASSERT_EQ(port.Open("COM1", 16, 16), Rs232cPort::succeeded) << cause();
    comm::DWORD written = 0;
    ASSERT_TRUE(comm::WriteFile(port.handle, "Q:1\r\n", 5, &written, nullptr));
    comm::COMMTIMEOUTS timeouts{};
    // Twice the time given on the direct connection, as the query and its answer both have to
    // cross the slow link.
    timeouts.ReadTotalTimeoutConstant = 4000;
    comm::SetCommTimeouts(port.handle, &timeouts);
    char reply[19] = {};
    comm::DWORD read = 0;
    ASSERT_TRUE(comm::ReadFile(port.handle, reply, 19, &read, nullptr));
    EXPECT_EQ(std::string(reply, read), "+0000001,+0000002\r\n");
}

TEST_F(TlsPort, ALostLineReopensWithAFreshHandshake)
{
    // The serial server behind TLS hangs up its first connection once the
    // line is set, and serves the next, which puts the same line in force.
    plain = std::make_unique<ScriptedServer>([](ServerSide& s) {
        s.send(ser2netGreeting);
        // Connections count from 0. The second one is answered at its last setting and then left
        // standing, so the reopened line stays up for the checks.
        if (s.index() > 0) {
            if (s.waitFor(lastSettingSet)) s.send(settingsAnswers);
            s.waitForClose(3000);
            return;
        }
        if (!s.waitFor(settingsQueried)) return;
        s.send(settingsAnswers);
        if (!s.waitFor(lastSettingSet)) return;
        s.send(settingsAnswers);
        // Gives the answers time to arrive. A reset right behind them could destroy them on the
        // way, and the first Configure would fail instead of a later write.
        std::this_thread::sleep_for(100ms);
        s.reset();
    });
    tls = std::make_unique<TlsServer>(TlsServerOptions{certs().serverCert, certs().serverKey, "", 0, 0, plain->port()});
    ScopedEnv com1 = ScopedEnv::com1(tls->url("rfc2217", "&ca=" + certs().ca));
    ASSERT_EQ(port.Open("COM1", 16, 16), Rs232cPort::succeeded) << cause();
    ASSERT_EQ(port.Configure(lineSettings), Rs232cPort::succeeded) << cause();
    comm::DWORD written = 0;
    // The loss shows when a write fails, and how soon depends on the reset's arrival, so single
    // bytes are tried every 10 ms for up to 3 s. The break skips the pause and leaves the failed
    // write's error for the check below.
    for (auto end = Clock::now() + 3s; Clock::now() < end; std::this_thread::sleep_for(10ms)) {
        if (!comm::WriteFile(port.handle, "A", 1, &written, nullptr)) break;
    }
    EXPECT_EQ(comm::GetLastError(), comm::ERROR_DEVICE_NOT_CONNECTED);
    port.Close();
    // The reopen goes on across calls, as a dialog's ticks make them.
    int opened = Rs232cPort::failed;
    for (auto end = Clock::now() + 5s; Clock::now() < end && opened != Rs232cPort::succeeded;
         std::this_thread::sleep_for(20ms)) {
        opened = port.Open("COM1", 16, 16);
        if (opened != Rs232cPort::succeeded) port.Close();
    }
    ASSERT_EQ(opened, Rs232cPort::succeeded) << cause();
    EXPECT_EQ(port.Configure(lineSettings), Rs232cPort::succeeded) << cause();
    // One handshake for the first open and one for the reopen: the repeated calls above must carry
    // on with one connection, not start a new one each time.
    EXPECT_EQ(tls->handshakes(), 2);
}

}  // namespace
}  // namespace nettest
