// The real ser2net in front of a device for one test: a configuration in the
// given directory with one connection per accepter on 127.0.0.1 and free ports,
// plain or TLS (or one the test wrote), ser2net in the foreground, ready once each port listens, stopped by its
// process id when the object goes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <sys/types.h>

class Ser2netProcess {
public:
    struct Accepter {
        std::string scheme;       // "rfc2217" (telnet with RFC 2217) or "socket" (raw TCP)
        std::string lineOptions;  // the connector's line settings, "19200n81"
        // The ssl gensio's options ("key=FILE,cert=FILE"), TLS under the
        // scheme; empty: plain TCP.
        std::string ssl = {};
        // Where ser2net finds the CAs a client's certificate may come from,
        // for an ssl with clientauth (LabCertificates::authDirectory).
        std::string authDirectory = {};
    };

    // Whether ser2net takes and honours the UUCP lock of its device in /var/lock.
    enum class Locking { none, uucp };

    // ser2net serving device, once per accepter, with its files in directory.
    Ser2netProcess(const std::string& directory, const std::string& device, std::vector<Accepter> accepters,
                   Locking locking = Locking::none);
    // ser2net on a configuration of the caller's, without lock files, ready once
    // each of ports listens, on 127.0.0.1 or on every address.
    Ser2netProcess(const std::string& directory, const std::string& configuration, std::vector<std::uint16_t> ports);
    ~Ser2netProcess();  // stop()
    Ser2netProcess(const Ser2netProcess&) = delete;
    Ser2netProcess& operator=(const Ser2netProcess&) = delete;

    // Empty once started; else why not ("ser2net is not installed at ...").
    const std::string& failure() const { return failure_; }
    bool started() const { return failure_.empty(); }
    pid_t pid() const { return pid_; }
    // "rfc2217://127.0.0.1:PORT" of the accepter at index; a TLS accepter's
    // client adds its query (LabCertificates::query).
    std::string url(std::size_t index = 0) const;
    std::uint16_t port(std::size_t index = 0) const { return ports_.at(index); }

    // SIGKILL, as a crash or a pulled network cable leaves the clients.
    void kill();
    // SIGTERM, waited for; ser2net closes its connections.
    void stop();

    static const char* programPath() { return SER2NET_PATH; }

private:
    // Writes the configuration and starts ser2net on it.
    void start(const std::string& directory, const std::string& configuration, Locking locking);
    bool waitListening(int timeoutMs) const;
    void reap();

    std::vector<Accepter> accepters_;
    std::vector<std::uint16_t> ports_;
    pid_t pid_ = -1;
    std::string failure_;
};
