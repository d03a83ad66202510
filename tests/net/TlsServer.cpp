/*
 * Ends TLS on a loopback port and relays the decrypted bytes to a plain server. The constructor
 * sets up one SSL_CTX for all connections and starts serve(), which runs serveOne() on a new
 * thread for each client it accepts. The threads share the stop pipe: the destructor writes one
 * byte that none of them reads, so every poll on the pipe sees it from then on.
 */
#include "TlsServer.h"

#include "LoopbackTcp.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <chrono>
#include <cstdio>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace nettest {

namespace {

SSL_CTX* contextOf(void* p) { return static_cast<SSL_CTX*>(p); }

// Waits for fd as TLS wants it, at most ms; false once the server stops.
bool waitFor(int fd, int stop, int error, int ms)
{
    // A timeout also counts as true: the caller tries its TLS call again and keeps any deadline
    // itself.
    pollfd fds[2] = {{fd, static_cast<short>(error == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN), 0}, {stop, POLLIN, 0}};
    return ::poll(fds, 2, ms) >= 0 && fds[1].revents == 0;
}

}  // namespace

TlsServer::TlsServer(TlsServerOptions options) : options_(std::move(options))
{
    SSL_CTX* c = SSL_CTX_new(TLS_server_method());
    context_ = c;
    SSL_CTX_use_certificate_chain_file(c, options_.cert.c_str());
    SSL_CTX_use_PrivateKey_file(c, options_.key.c_str(), SSL_FILETYPE_PEM);
    if (options_.maxVersion != 0) {
        // Older TLS only with the system's own minimum and level lowered.
        SSL_CTX_set_min_proto_version(c, TLS1_VERSION);
        SSL_CTX_set_security_level(c, 0);
        SSL_CTX_set_max_proto_version(c, options_.maxVersion);
    }
    if (!options_.clientCa.empty()) {
        SSL_CTX_load_verify_locations(c, options_.clientCa.c_str(), nullptr);
        // The callback that returns 1 lets the handshake finish whatever the certificate is, while
        // OpenSSL keeps the verify result for serveOne() to look at. Without it OpenSSL itself
        // fails the handshake, also when no certificate comes.
        if (options_.closesSilently)
            SSL_CTX_set_verify(c, SSL_VERIFY_PEER, [](int, X509_STORE_CTX*) { return 1; });
        else
            SSL_CTX_set_verify(c, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    }
    if (options_.chainBytes > 0) {
        // The server's own certificate, again and again, as its chain.
        std::FILE* f = std::fopen(options_.cert.c_str(), "r");
        X509* cert = f ? PEM_read_X509(f, nullptr, nullptr, nullptr) : nullptr;
        if (f) std::fclose(f);
        int size = cert ? i2d_X509(cert, nullptr) : 0;
        // With a certificate of 500 bytes and chainBytes of 1000000 this adds 2000 copies. Each
        // add1 call takes a reference of its own, so the X509_free below gives up only ours.
        for (std::size_t sent = 0; size > 0 && sent < options_.chainBytes; sent += static_cast<std::size_t>(size))
            SSL_CTX_add1_chain_cert(c, cert);
        X509_free(cert);
    }
    listener_ = listenOnLoopback(port_);
    if (::pipe(stopPipe_) != 0 || listener_ < 0) return;
    thread_ = std::thread([this] { serve(); });
}

TlsServer::~TlsServer()
{
    if (stopPipe_[1] >= 0 && ::write(stopPipe_[1], "x", 1) < 0) {
    }
    // The accept thread is joined first because it alone adds to connections_. The descriptors are
    // closed only after all joins, since the threads poll them until they end.
    if (thread_.joinable()) thread_.join();
    for (std::thread& t : connections_) t.join();
    if (listener_ >= 0) ::close(listener_);
    for (int fd : stopPipe_) {
        if (fd >= 0) ::close(fd);
    }
    SSL_CTX_free(contextOf(context_));
}

std::string TlsServer::url(const std::string& scheme, const std::string& options) const
{
    return scheme + "://127.0.0.1:" + std::to_string(port_) + "?tls" + options;
}

void TlsServer::serve()
{
    for (;;) {
        pollfd fds[2] = {{listener_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        // The wait has no time limit; the stop pipe is what wakes it when no client comes.
        if (::poll(fds, 2, -1) <= 0 || fds[1].revents != 0) return;
        int fd = ::accept(listener_, nullptr, nullptr);
        if (fd < 0) continue;
        // A finished connection's thread stays in the vector until the destructor joins it.
        connections_.emplace_back([this, fd] { serveOne(fd); });
    }
}

void TlsServer::serveOne(int fd)
{
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    SSL* ssl = SSL_new(contextOf(context_));
    SSL_set_fd(ssl, fd);
    // Declared before the first goto, which may not jump past an initialised variable. The -1
    // tells the cleanup that no plain connection was made.
    int plain = -1;
    // The handshake gets about 10 s in all, waited for in slices of 100 ms.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        int r = SSL_accept(ssl);
        if (r == 1) break;
        int e = SSL_get_error(ssl, r);
        if ((e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) || std::chrono::steady_clock::now() > end ||
            !waitFor(fd, stopPipe_[0], e, 100)) {
            ERR_clear_error();
            goto done;
        }
    }
    if (options_.closesSilently && !options_.clientCa.empty()) {
        X509* peer = SSL_get1_peer_certificate(ssl);
        // The missing certificate needs its own test, because the verify result is X509_V_OK when
        // the client sent none.
        bool refused = !peer || SSL_get_verify_result(ssl) != X509_V_OK;
        X509_free(peer);
        if (refused) {
            // Leaves without SSL_shutdown, so the client sees the connection close with no TLS
            // message before it.
            SSL_free(ssl);
            ::close(fd);
            return;
        }
    }
    ++handshakes_;
    // Connecting only now keeps a client whose handshake failed from reaching the plain server.
    plain = connectToLoopback(options_.plainPort);
    if (plain < 0) goto done;
    // Plain bytes both ways until either end closes.
    for (;;) {
        unsigned char buffer[4096];
        std::size_t n = 0;
        // Reads until TLS has no more to give before polling: OpenSSL may already hold bytes that
        // a poll on the socket would not show.
        while (SSL_read_ex(ssl, buffer, sizeof buffer, &n) == 1) {
            if (::write(plain, buffer, n) != static_cast<ssize_t>(n)) goto done;
        }
        int e = SSL_get_error(ssl, 0);
        if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) goto done;
        // SSL_get_error also looks at this thread's error queue, so an old entry could make a
        // later wait look like a failure.
        ERR_clear_error();
        pollfd fds[3] = {{fd, POLLIN, 0}, {plain, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        if (::poll(fds, 3, 100) < 0 || fds[2].revents != 0) goto done;
        if (fds[1].revents != 0) {
            ssize_t got = ::read(plain, buffer, sizeof buffer);
            if (got <= 0) goto done;
            std::size_t written = 0;
            while (written < static_cast<std::size_t>(got)) {
                std::size_t w = 0;
                // A call that has to wait leaves written as it was, so the retry passes the same
                // bytes and length, as OpenSSL demands.
                if (SSL_write_ex(ssl, buffer + written, static_cast<std::size_t>(got) - written, &w) == 1) {
                    written += w;
                    continue;
                }
                int we = SSL_get_error(ssl, 0);
                if ((we != SSL_ERROR_WANT_WRITE && we != SSL_ERROR_WANT_READ) || !waitFor(fd, stopPipe_[0], we, 1000))
                    goto done;
            }
        }
    }
done:
    if (SSL_is_init_finished(ssl)) {
        // Sends the close notice once and does not wait for the client's.
        SSL_shutdown(ssl);
    } else {
        // A refusal's alert is read before the close: closing with the client's
        // bytes unread would reset the connection and could drop the alert.
        ::shutdown(fd, SHUT_WR);
        // Reading stops when the client closes, when the server stops, or after about 2 s.
        auto lingerEnd = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        unsigned char rest[4096];
        while (std::chrono::steady_clock::now() < lingerEnd) {
            pollfd fds[2] = {{fd, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
            if (::poll(fds, 2, 100) < 0 || fds[1].revents != 0) break;
            if (fds[0].revents != 0 && ::read(fd, rest, sizeof rest) <= 0) break;
        }
    }
    ERR_clear_error();
    SSL_free(ssl);
    ::close(fd);
    if (plain >= 0) ::close(plain);
}

}  // namespace nettest
