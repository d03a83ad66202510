// A lab's certificates for one test, made with the openssl command in a fresh
// temporary directory that goes with the object: a CA, a server certificate for
// localhost and 127.0.0.1, a client certificate from that CA, a second CA with a
// server and a client certificate of its own, a server certificate from the
// lab's CA that names another machine, and a client certificate from the lab's
// CA for a user that ser2net's authentication directory does not list. Private
// keys are readable by their owner alone.
#pragma once

#include <string>

class LabCertificates {
public:
    // The files, by name in directory(); each certificate's key beside it
    // with ".key" for ".crt".
    static constexpr const char* ca = "ca.crt";                  // caName
    static constexpr const char* server = "server.crt";          // localhost and 127.0.0.1
    static constexpr const char* client = "client.crt";          // "operator", from ca
    static constexpr const char* otherCa = "other-ca.crt";       // otherCaName
    static constexpr const char* otherServer = "other-server.crt";  // localhost and 127.0.0.1, from otherCa
    static constexpr const char* otherClient = "other-client.crt";  // "operator", from otherCa
    static constexpr const char* wrongName = "wrong-name.crt";   // "stage-pc" only, from ca
    static constexpr const char* visitor = "visitor.crt";        // "visitor", from ca, whom ser2net does not know
    // The CAs' common names, as a refusal names a certificate's issuer.
    static constexpr const char* caName = "PirvSample lab CA";
    static constexpr const char* otherCaName = "Another lab CA";
    // The common name of both client certificates: ser2net's user name for them.
    static constexpr const char* clientName = "operator";

    LabCertificates();
    // Into directory, an existing one, which stays when the object goes.
    explicit LabCertificates(std::string directory);
    ~LabCertificates();  // removes a directory of its own and everything in it
    LabCertificates(const LabCertificates&) = delete;
    LabCertificates& operator=(const LabCertificates&) = delete;

    // Empty once made; else which openssl step failed and what it said.
    const std::string& failure() const { return failure_; }
    bool made() const { return failure_.empty(); }
    const std::string& directory() const { return directory_; }
    // The path of one of the files above; keyOf the path of its private key.
    std::string path(const char* file) const { return directory_ + "/" + file; }
    std::string keyOf(const char* certificate) const;

    // ser2net's ssl gensio options serving certificate; with client
    // authentication, the lab's CA demanded of each client. ser2net checks a
    // client's certificate a second time against authDirectory().
    std::string sslOptions(const char* certificate = server, bool clientAuth = false) const;
    // ser2net's authdir: <CN>/allowed_certs holding the CA that a client
    // certificate with that common name must come from, hashed for OpenSSL.
    std::string authDirectory() const { return directory_ + "/auth"; }
    // A URL's TLS query trusting trusted, with certificate's key pair as the
    // client's identity (none when certificate is null).
    std::string query(const char* certificate = client, const char* trusted = ca) const;

private:
    bool make();
    bool run(const std::string& step, const std::string& args);

    std::string directory_;
    bool ownsDirectory_ = true;
    std::string failure_;
};
