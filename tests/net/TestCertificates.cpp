/*
 * Makes keys and certificates with the openssl command on the first call of get() and hands the
 * same set of paths to every later call. A static holder owns the directory they lie in and
 * deletes it when the program ends.
 */
#include "TestCertificates.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

namespace nettest {

namespace {

// The directory name stays empty until the script has succeeded, so after a failed run there is
// nothing to remove here. The error_code overload reports a failed removal without throwing out of
// the destructor.
struct Made {
    TestCertificates files;
    ~Made()
    {
        std::error_code ignored;
        if (!files.directory.empty()) std::filesystem::remove_all(files.directory, ignored);
    }
};

}  // namespace

const TestCertificates& TestCertificates::get()
{
    static const std::unique_ptr<Made> made = [] {
        auto m = std::make_unique<Made>();
        // mkdtemp writes the chosen name over the X's, so this must be a writable array.
        char pattern[] = "/tmp/pirv-tls-XXXXXX";
        if (!mkdtemp(pattern)) return m;
        std::string d = pattern;
        // Each CA signs a server certificate (localhost, 127.0.0.1) and a
        // client certificate; keys readable by their owner only.
        std::string script = "set -e; cd '" + d + "'; ec='-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes'; "
                             "printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\\n' > server.ext; "
                             "printf 'extendedKeyUsage=clientAuth\\n' > client.ext; "
                             "for ca in lab other; do "
                             "openssl req -x509 $ec -keyout $ca-ca.key -out $ca-ca.pem -days 2 -subj \"/CN=Test $ca CA\"; "
                             "for who in server client; do "
                             "openssl req $ec -keyout $ca-$who.key -out $ca-$who.csr -subj \"/CN=test $ca $who\"; "
                             "openssl x509 -req -in $ca-$who.csr -CA $ca-ca.pem -CAkey $ca-ca.key -CAcreateserial "
                             "-out $ca-$who.pem -days 2 -extfile $who.ext; "
                             "done; done; chmod 600 *.key";
        std::string file = d + "/make.sh";
        if (std::FILE* out = std::fopen(file.c_str(), "w")) {
            std::fputs(script.c_str(), out);
            std::fclose(out);
        }
        // set -e ends the script with a non-zero status at the first openssl call that fails, and
        // a make.sh that could not be written fails here too. Either way the half-made directory
        // goes and the paths stay empty.
        if (std::system(("sh '" + file + "' >/dev/null 2>&1").c_str()) != 0) {
            std::error_code ignored;
            std::filesystem::remove_all(d, ignored);
            return m;
        }
        TestCertificates& f = m->files;
        // The names follow the script's $ca-$who pattern: lab and server give lab-server.pem and
        // lab-server.key.
        f.directory = d;
        f.ca = d + "/lab-ca.pem";
        f.serverCert = d + "/lab-server.pem";
        f.serverKey = d + "/lab-server.key";
        f.clientCert = d + "/lab-client.pem";
        f.clientKey = d + "/lab-client.key";
        f.otherCa = d + "/other-ca.pem";
        f.otherServerCert = d + "/other-server.pem";
        f.otherServerKey = d + "/other-server.key";
        f.otherClientCert = d + "/other-client.pem";
        f.otherClientKey = d + "/other-client.key";
        return m;
    }();
    return made->files;
}

}  // namespace nettest
