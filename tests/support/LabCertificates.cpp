/*
 * Builds a small certificate authority setup by running the openssl command once per step. The
 * constructors settle the directory and call make(), which goes through the table of certificates,
 * creating self-signed CAs directly and the others by a request that their issuer signs, and then
 * fills the authentication directory. Each command goes through run(), which stops the sequence at
 * the first failure and keeps openssl's output in failure_. The remaining methods only put
 * together paths and option strings from the directory and file names.
 */
#include "LabCertificates.h"

#include "ChildProcess.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr const char* opensslPath = "/usr/bin/openssl";

// P-256 keys: quick to make, and what a lab would choose today.
constexpr const char* newKey = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";

// Who signs whom, in order: a row's issuer exists before the row.
struct Certificate {
    // Ends in a four-character suffix, which keyOf() and make() cut off to name the key and the
    // request.
    const char* file;
    const char* subject;
    const char* issuer;          // null: its own, a CA
    const char* alternativeNames;  // null: none
};
constexpr Certificate certificates[] = {
    {LabCertificates::ca, LabCertificates::caName, nullptr, nullptr},
    {LabCertificates::otherCa, LabCertificates::otherCaName, nullptr, nullptr},
    {LabCertificates::server, "localhost", LabCertificates::ca, "DNS:localhost,IP:127.0.0.1"},
    {LabCertificates::otherServer, "localhost", LabCertificates::otherCa, "DNS:localhost,IP:127.0.0.1"},
    {LabCertificates::client, LabCertificates::clientName, LabCertificates::ca, nullptr},
    {LabCertificates::otherClient, LabCertificates::clientName, LabCertificates::otherCa, nullptr},
    {LabCertificates::wrongName, "stage-pc", LabCertificates::ca, "DNS:stage-pc"},
    {LabCertificates::visitor, "visitor", LabCertificates::ca, nullptr},
};

std::string temporaryDirectory()
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/pirv-certs-XXXXXX";
    // mkdtemp writes the name it chose over the X's, so it needs a writable buffer ending in a
    // null.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!::mkdtemp(buffer.data())) return {};
    return buffer.data();
}

// Splits on spaces; a '|' stands for a space inside one argument.
std::vector<std::string> arguments(const std::string& line)
{
    std::vector<std::string> args = {opensslPath};
    std::istringstream words(line);
    for (std::string word; words >> word;) {
        // Done after the split, so "/CN=Another|lab|CA" arrives as the single argument
        // "/CN=Another lab CA".
        for (char& c : word)
            if (c == '|') c = ' ';
        args.push_back(word);
    }
    return args;
}

// The counterpart of arguments(): hides the spaces of a value that must stay in one argument.
std::string spaced(std::string text)
{
    for (char& c : text)
        if (c == ' ') c = '|';
    return text;
}

}  // namespace

LabCertificates::LabCertificates() : directory_(temporaryDirectory())
{
    if (directory_.empty()) {
        failure_ = "no temporary directory for the certificates";
        return;
    }
    make();
}

LabCertificates::LabCertificates(std::string directory) : directory_(std::move(directory)), ownsDirectory_(false)
{
    make();
}

LabCertificates::~LabCertificates()
{
    if (directory_.empty() || !ownsDirectory_) return;
    // With an error code, remove_all reports a failed removal there instead of throwing out of the
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
}

std::string LabCertificates::keyOf(const char* certificate) const
{
    std::string file = path(certificate);
    // Drops ".crt" and adds ".key": "server.crt" has 10 characters, the first 6 are kept, and the
    // result is "server.key".
    return file.substr(0, file.size() - 4) + ".key";
}

std::string LabCertificates::sslOptions(const char* certificate, bool clientAuth) const
{
    // With client authentication and a directory /d, the server's options read
    // "key=/d/server.key,cert=/d/server.crt,CA=/d/ca.crt,clientauth".
    std::string options = "key=" + keyOf(certificate) + ",cert=" + path(certificate);
    if (clientAuth) options += ",CA=" + path(ca) + ",clientauth";
    return options;
}

std::string LabCertificates::query(const char* certificate, const char* trusted) const
{
    std::string text = "?tls&ca=" + path(trusted);
    if (certificate) text += "&cert=" + path(certificate) + "&key=" + keyOf(certificate);
    return text;
}

bool LabCertificates::run(const std::string& step, const std::string& args)
{
    // Truncated by each step, so that a failure message holds the output of the failed step alone.
    std::string said = directory_ + "/openssl.out";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, said.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // File actions run in the order they were added: standard output must already lead to the file
    // when standard error is made a copy of it.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = childprocess::spawn(opensslPath, arguments(args), actions);
    posix_spawn_file_actions_destroy(&actions);
    int status = pid < 0 ? -1 : childprocess::reap(pid, 30000);
    // The -1 of a failed start or a timeout is ruled out first, since it is no wait status that
    // the macros could read.
    if (status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
    std::ifstream output(said);
    std::ostringstream text;
    text << output.rdbuf();
    failure_ = "openssl could not " + step + ": " + text.str();
    return false;
}

bool LabCertificates::make()
{
    for (const Certificate& c : certificates) {
        std::string key = keyOf(c.file), file = path(c.file);
        std::string subject = " -subj /CN=" + spaced(c.subject);
        // Stays empty for a certificate without alternative names, which adds no argument to the
        // command.
        std::string names = c.alternativeNames ? std::string(" -addext subjectAltName=") + c.alternativeNames : "";
        if (!c.issuer) {
            if (!run(std::string("make the CA ") + c.file, std::string("req -x509 ") + newKey + " -days 30 -keyout " +
                                                            key + " -out " + file + subject))
                return false;
        } else {
            std::string request = file.substr(0, file.size() - 4) + ".csr";
            // The alternative names go into the request here; signing copies them into the
            // certificate only because of -copy_extensions, and without them the host name checks
            // would have nothing but the common name.
            if (!run(std::string("make the request for ") + c.file,
                     std::string("req -new ") + newKey + " -keyout " + key + " -out " + request + subject + names))
                return false;
            if (!run(std::string("sign ") + c.file, "x509 -req -days 30 -copy_extensions copyall -in " + request +
                                                         " -CA " + path(c.issuer) + " -CAkey " + keyOf(c.issuer) +
                                                         " -out " + file))
                return false;
            ::unlink(request.c_str());
        }
        ::chmod(key.c_str(), 0600);
    }
    std::error_code error;
    // The directory is named after the common name that both client certificates carry, so the one
    // from the other CA is also looked up here, where only the lab's CA lies.
    std::filesystem::path allowed = std::filesystem::path(authDirectory()) / clientName / "allowed_certs";
    std::filesystem::create_directories(allowed, error);
    // One error serves both calls: if the directory could not be created, the copy into it fails
    // as well.
    std::filesystem::copy_file(path(ca), allowed / ca, error);
    if (error) {
        failure_ = "cannot fill " + allowed.string() + ": " + error.message();
        return false;
    }
    // Comes after the copy, because rehash makes links for the certificates it finds; OpenSSL
    // looks up a CA in a directory by these hashed names.
    return run("hash " + allowed.string(), "rehash " + allowed.string());
}
