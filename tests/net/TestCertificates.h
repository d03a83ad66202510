// Certificates for the TLS tests, made once per test process with the openssl
// command in a directory of their own, removed at exit: a lab CA with a
// server certificate for localhost and 127.0.0.1 and a client certificate,
// and another CA with the same two, which the lab trusts in nothing.
#pragma once

#include <string>

namespace nettest {

struct TestCertificates {
    std::string directory;
    std::string ca, serverCert, serverKey, clientCert, clientKey;
    std::string otherCa, otherServerCert, otherServerKey, otherClientCert, otherClientKey;

    // Empty directory when the openssl command failed.
    static const TestCertificates& get();
};

}  // namespace nettest
