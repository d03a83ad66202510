// One row of the schemes the ser2net tests run over: "rfc2217" and "socket" as
// they are, and each under TLS ("rfc2217+tls", "socket+tls"), ser2net then
// serving the lab's server certificate and demanding the lab's client's, which
// the client gives along with the lab's CA.
#pragma once

#include "LabCertificates.h"
#include "Ser2netProcess.h"

#include <memory>
#include <string>

namespace nettest {

class SchemeRow {
public:
    explicit SchemeRow(const std::string& row);

    const std::string& scheme() const { return scheme_; }
    bool telnet() const { return scheme_ == "rfc2217"; }
    bool tls() const { return certificates_ != nullptr; }
    // Empty when the row can be run; else why not.
    std::string failure() const { return tls() ? certificates_->failure() : std::string(); }
    Ser2netProcess::Accepter accepter(const char* lineOptions) const;
    // The client's URL for a plain "scheme://HOST:PORT" of this row.
    std::string url(const std::string& plain) const { return tls() ? plain + certificates_->query() : plain; }

    // "Rfc2217", "SocketTls": a test name's part.
    static std::string name(const std::string& row);

private:
    std::string scheme_;
    std::unique_ptr<LabCertificates> certificates_;
};

}  // namespace nettest
