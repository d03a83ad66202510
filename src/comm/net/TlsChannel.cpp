// OpenSSL, the library ser2net's ssl gensio and socat use: their errors and
// their configurations line up with the client's.
#include "comm/net/TlsChannel.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <arpa/inet.h>
#include <sys/stat.h>

namespace comm {

namespace {

// A record's plain bytes at most: one SSL_write makes one record.
constexpr std::size_t maxRecordBytes = 16 * 1024;
// What a failure shows of the server's first bytes and of its certificate.
constexpr std::size_t shownBytes = 48;
constexpr std::size_t shownNameLength = 64;
constexpr int shownNames = 6;

std::string printable(const unsigned char* text, std::size_t size, std::size_t most)
{
    std::string result;
    for (std::size_t i = 0; i < size && result.size() < most; ++i) {
        unsigned char c = text[i];
        if (c == '\r' || c == '\n') {
            if (!result.empty()) break;
            continue;
        }
        result += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
    }
    return result;
}

// A certificate's common name, or its whole subject or issuer on one line.
std::string nameText(const X509_NAME* name)
{
    if (!name) return "?";
    int at = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
    if (at >= 0) {
        const ASN1_STRING* cn = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, at));
        return printable(ASN1_STRING_get0_data(cn), static_cast<std::size_t>(ASN1_STRING_length(cn)), shownNameLength);
    }
    char line[256] = {};
    X509_NAME_oneline(name, line, sizeof line);
    return printable(reinterpret_cast<const unsigned char*>(line), std::strlen(line), shownNameLength);
}

// The names a certificate is for: its DNS names and addresses, else its CN.
std::string namesOf(X509* cert)
{
    std::vector<std::string> names;
    auto* general = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
    int count = general ? sk_GENERAL_NAME_num(general) : 0;
    for (int i = 0; i < count; ++i) {
        const GENERAL_NAME* n = sk_GENERAL_NAME_value(general, i);
        if (n->type == GEN_DNS) {
            names.push_back(printable(ASN1_STRING_get0_data(n->d.dNSName),
                                      static_cast<std::size_t>(ASN1_STRING_length(n->d.dNSName)), shownNameLength));
        } else if (n->type == GEN_IPADD) {
            int length = ASN1_STRING_length(n->d.iPAddress);
            char text[INET6_ADDRSTRLEN] = {};
            if ((length == 4 || length == 16) &&
                inet_ntop(length == 4 ? AF_INET : AF_INET6, ASN1_STRING_get0_data(n->d.iPAddress), text, sizeof text))
                names.push_back(text);
        }
    }
    GENERAL_NAMES_free(general);
    if (names.empty()) return "\"" + nameText(X509_get_subject_name(cert)) + "\" (its CN only)";
    std::string text;
    for (std::size_t i = 0; i < names.size() && i < shownNames; ++i) text += (i ? ", " : "") + names[i];
    if (names.size() > shownNames) text += " and " + std::to_string(names.size() - shownNames) + " more";
    return text;
}

std::string systemError(const std::string& file)
{
    return file + ": " + std::strerror(errno);
}

bool readable(const std::string& file)
{
    std::FILE* f = std::fopen(file.c_str(), "r");
    if (f) std::fclose(f);
    return f != nullptr;
}

// An IP address as the certificate's name, without an IPv6 address's zone.
bool isAddress(const std::string& name)
{
    std::string address = name.substr(0, name.find('%'));
    unsigned char bytes[16];
    return inet_pton(AF_INET, address.c_str(), bytes) == 1 || inet_pton(AF_INET6, address.c_str(), bytes) == 1;
}

int noPassphrase(char*, int, int, void*) { return 0; }

// TLS 1.3's own alerts, which OpenSSL 3.0 names "unknown".
struct AlertName {
    int alert;
    const char* text;
};
const AlertName tls13Alerts[] = {
    {109, "missing extension"},
    {115, "unknown PSK identity"},
    {116, "certificate required"},
    {120, "no application protocol"},
};

const char* alertText(int alert)
{
    for (const AlertName& a : tls13Alerts) {
        if (a.alert == alert) return a.text;
    }
    return SSL_alert_desc_string_long(alert);
}

}  // namespace

struct TlsChannel::State {
    explicit State(TcpSocket& s) : socket(s) {}
    ~State()
    {
        SSL_free(ssl);  // frees the BIO too
        SSL_CTX_free(context);
    }

    TcpSocket& socket;
    ComUrl::Tls tls;
    SSL_CTX* context = nullptr;
    SSL* ssl = nullptr;
    TcpSocket::Status last = TcpSocket::Status::Ok;  // the socket's last result under TLS
    std::vector<unsigned char> first;                // the server's first bytes
    std::vector<std::uint8_t> pending;               // a record's bytes TLS could not yet send
    bool wantsWrite = false;                         // TLS waits for the socket to take bytes
    bool done = false;                               // the handshake ended well
    long verifyError = X509_V_OK;
    std::string issuer;  // of the certificate that failed verification
    std::string names;   // the names the server's certificate carries
    bool certificateAsked = false;
    std::uint64_t plainBytes = 0;  // data the server sent after the handshake
    int alert = -1;  // the server's alert, if it sent one
    std::string failure;

    std::string caText() const { return tls.ca.empty() ? "the system's CAs" : "the CA in " + tls.ca; }
    std::string explain(const char* during);
    std::string explainRefusal() const;
    TcpSocket::Result failed(int result, const char* during);
};

namespace {

TlsChannel::State* stateOf(BIO* bio) { return static_cast<TlsChannel::State*>(BIO_get_data(bio)); }

// TLS reads and writes through the TcpSocket itself, so it keeps the socket's
// ways: no SIGPIPE, a quick acknowledgement, a close told from a failure.
int bioWrite(BIO* bio, const char* data, std::size_t size, std::size_t* written)
{
    TlsChannel::State& s = *stateOf(bio);
    BIO_clear_retry_flags(bio);
    TcpSocket::Result r = s.socket.send(reinterpret_cast<const std::uint8_t*>(data), size);
    s.last = r.status;
    if (r.status == TcpSocket::Status::Ok) {
        *written = r.bytes;
        return 1;
    }
    if (r.status == TcpSocket::Status::WouldBlock) BIO_set_retry_write(bio);
    return 0;
}

int bioRead(BIO* bio, char* data, std::size_t size, std::size_t* read)
{
    TlsChannel::State& s = *stateOf(bio);
    BIO_clear_retry_flags(bio);
    TcpSocket::Result r = s.socket.receive(reinterpret_cast<std::uint8_t*>(data), size);
    s.last = r.status;
    if (r.status == TcpSocket::Status::Ok) {
        std::size_t keep = std::min(r.bytes, shownBytes - std::min(shownBytes, s.first.size()));
        s.first.insert(s.first.end(), data, data + keep);
        *read = r.bytes;
        return 1;
    }
    if (r.status == TcpSocket::Status::WouldBlock) BIO_set_retry_read(bio);
    return 0;
}

long bioControl(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

BIO_METHOD* socketMethod()
{
    static BIO_METHOD* method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "pirv TcpSocket");
        BIO_meth_set_write_ex(m, bioWrite);
        BIO_meth_set_read_ex(m, bioRead);
        BIO_meth_set_ctrl(m, bioControl);
        return m;
    }();
    return method;
}

// The first failure of the server's chain: which error, which certificate.
int verifyCallback(int ok, X509_STORE_CTX* store)
{
    auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto* s = static_cast<TlsChannel::State*>(SSL_get_app_data(ssl));
    if (!ok && s->verifyError == X509_V_OK) {
        s->verifyError = X509_STORE_CTX_get_error(store);
        if (X509* failing = X509_STORE_CTX_get_current_cert(store)) s->issuer = nameText(X509_get_issuer_name(failing));
        if (X509* leaf = X509_STORE_CTX_get0_cert(store)) s->names = namesOf(leaf);
    }
    return ok;
}

// Whether the server asked for a client certificate, and the alert it sent.
void messageCallback(int writing, int, int type, const void* message, std::size_t size, SSL* ssl, void*)
{
    if (writing) return;
    auto* s = static_cast<TlsChannel::State*>(SSL_get_app_data(ssl));
    const auto* bytes = static_cast<const unsigned char*>(message);
    if (type == SSL3_RT_HANDSHAKE && size > 0 && bytes[0] == SSL3_MT_CERTIFICATE_REQUEST) s->certificateAsked = true;
    if (type == SSL3_RT_ALERT && size >= 2 && bytes[1] != SSL_AD_CLOSE_NOTIFY) s->alert = bytes[1];
}

}  // namespace

// An alert, or a server that closed without one once it had asked for this
// client's certificate before any data (ser2net's way of refusing it).
std::string TlsChannel::State::explainRefusal() const
{
    bool silent = alert < 0;
    if (silent && !(certificateAsked && last == TcpSocket::Status::Closed && plainBytes == 0)) return "";
    std::string how = silent ? "it closed the connection after asking for one"
                             : std::string("alert \"") + alertText(alert) + "\"";
    if (certificateAsked && tls.cert.empty())
        return "the server wants a client certificate (" + how + "): give this client's with cert=FILE&key=FILE";
    if (certificateAsked)
        return "the server refused this client's certificate " + tls.cert + " (" + how +
               "): is it signed by the CA the server trusts?";
    return std::string(done ? "the server ended the TLS connection (" : "the server ended the TLS handshake (") + how +
           ")";
}

// Why the handshake failed, in words that say what to do.
std::string TlsChannel::State::explain(const char* during)
{
    unsigned long error = ERR_peek_last_error();
    if (!first.empty() && (first[0] < SSL3_RT_CHANGE_CIPHER_SPEC || first[0] > SSL3_RT_APPLICATION_DATA)) {
        // A record begins with its type; anything else is another protocol.
        // The rest of its first line shows which.
        std::uint8_t more[shownBytes];
        TcpSocket::Result r = socket.receive(more, shownBytes - std::min(shownBytes, first.size()));
        if (r.status == TcpSocket::Status::Ok) first.insert(first.end(), more, more + r.bytes);
        if (first[0] == 0xFF)
            return "the server speaks telnet, not TLS: is this its plain port? (give the port of its TLS accepter, "
                   "or drop ?tls)";
        return "the server speaks no TLS: it sent \"" + printable(first.data(), first.size(), shownBytes) +
               "\" where TLS begins";
    }
    if (verifyError == X509_V_ERR_HOSTNAME_MISMATCH || verifyError == X509_V_ERR_IP_ADDRESS_MISMATCH)
        return "the server's certificate is for " + names + ", not " + tls.name +
               " (if this is the server meant, give one of its names with name=)";
    switch (verifyError) {
    case X509_V_OK: break;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
        return "the server's certificate (issued by \"" + issuer + "\") is not signed by " + caText() +
               (tls.ca.empty() ? ": give the CA that signed it with ca=FILE" : ": is that the CA that signed it?");
    default:
        return std::string("the server's certificate was refused: ") + X509_verify_cert_error_string(verifyError);
    }
    if (alert == SSL_AD_PROTOCOL_VERSION ||
        (ERR_GET_LIB(error) == ERR_LIB_SSL && ERR_GET_REASON(error) == SSL_R_UNSUPPORTED_PROTOCOL))
        return "the server speaks no TLS 1.2 or later (older TLS is refused)";
    if (std::string refusal = explainRefusal(); !refusal.empty()) return refusal;
    if (ERR_GET_LIB(error) == ERR_LIB_SSL && ERR_GET_REASON(error) == SSL_R_EXCESSIVE_MESSAGE_SIZE)
        return "the server sent a certificate chain of more than " + std::to_string(maxCertificateChainBytes / 1024) +
               " KiB";
    if (last == TcpSocket::Status::Closed)
        return std::string("the server closed the connection ") + during;
    if (error != 0) return std::string("TLS failed ") + during + ": " + ERR_reason_error_string(error);
    return std::string("the connection failed ") + during;
}

TcpSocket::Result TlsChannel::State::failed(int result, const char* during)
{
    switch (SSL_get_error(ssl, result)) {
    case SSL_ERROR_WANT_READ: wantsWrite = false; return {TcpSocket::Status::WouldBlock, 0};
    case SSL_ERROR_WANT_WRITE: wantsWrite = true; return {TcpSocket::Status::WouldBlock, 0};
    case SSL_ERROR_ZERO_RETURN: last = TcpSocket::Status::Closed; break;  // TLS's own close
    default: break;
    }
    // A server that ends the connection, with TLS's close or without, is a
    // hang-up like any other; an alert, or a close right after asking for a
    // client certificate, says more.
    failure = explainRefusal();
    if (failure.empty() && last != TcpSocket::Status::Closed && last != TcpSocket::Status::Failed)
        failure = explain(during);
    ERR_clear_error();
    return {last == TcpSocket::Status::Closed && alert < 0 ? TcpSocket::Status::Closed : TcpSocket::Status::Failed, 0};
}

std::unique_ptr<TlsChannel> TlsChannel::make(const ComUrl::Tls& tls, TcpSocket& socket, DWORD& error,
                                             std::string& reason)
{
    auto s = std::make_unique<State>(socket);
    s->tls = tls;
    error = ERROR_FILE_NOT_FOUND;
    struct stat info {};
    if (!tls.ca.empty() && stat(tls.ca.c_str(), &info) != 0) {
        reason = "can not read the CA file " + systemError(tls.ca);
        return nullptr;
    }
    bool caDirectory = !tls.ca.empty() && S_ISDIR(info.st_mode);
    if (!tls.cert.empty() && !readable(tls.cert)) {
        reason = "can not read the certificate " + systemError(tls.cert);
        return nullptr;
    }
    if (!tls.key.empty()) {
        if (stat(tls.key.c_str(), &info) != 0 || !readable(tls.key)) {
            reason = "can not read the key " + systemError(tls.key);
            return nullptr;
        }
        // As ssh refuses a key others can read: whoever can read it can be
        // this client.
        if (info.st_mode & 077) {
            char mode[8];
            std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
            error = ERROR_ACCESS_DENIED;
            reason = std::string("permissions ") + mode + " for " + tls.key + " are too open: a private key must be " +
                     "readable by its owner only (chmod 600 " + tls.key + ")";
            return nullptr;
        }
    }
    error = ERROR_INVALID_PARAMETER;
    s->context = SSL_CTX_new(TLS_client_method());
    if (!s->context) {
        reason = "TLS could not start";
        return nullptr;
    }
    SSL_CTX* c = s->context;
    SSL_CTX_set_min_proto_version(c, TLS1_2_VERSION);
    SSL_CTX_set_verify(c, SSL_VERIFY_PEER, verifyCallback);
    SSL_CTX_set_max_cert_list(c, static_cast<long>(maxCertificateChainBytes));
    SSL_CTX_set_mode(c, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // A key with a passphrase is refused, never asked for on a terminal.
    SSL_CTX_set_default_passwd_cb(c, noPassphrase);
    int loaded = tls.ca.empty() ? SSL_CTX_set_default_verify_paths(c)
                 : caDirectory  ? SSL_CTX_load_verify_locations(c, nullptr, tls.ca.c_str())
                                : SSL_CTX_load_verify_locations(c, tls.ca.c_str(), nullptr);
    if (loaded != 1) {
        reason = tls.ca.empty() ? "the system's CAs can not be read"
                                : "no certificate in the CA file " + tls.ca + " (a PEM file of the CA's certificate)";
        return nullptr;
    }
    if (!tls.cert.empty()) {
        if (SSL_CTX_use_certificate_chain_file(c, tls.cert.c_str()) != 1) {
            reason = "no certificate in " + tls.cert + " (a PEM file of this client's certificate)";
            return nullptr;
        }
        if (SSL_CTX_use_PrivateKey_file(c, tls.key.c_str(), SSL_FILETYPE_PEM) != 1) {
            unsigned long why = ERR_peek_last_error();
            if (ERR_GET_LIB(why) == ERR_LIB_X509 && ERR_GET_REASON(why) == X509_R_KEY_VALUES_MISMATCH) {
                reason = "the key " + tls.key + " does not match the certificate " + tls.cert;
                return nullptr;
            }
            reason = "can not read the key in " + tls.key +
                     ": not a PEM private key, or one with a passphrase (which can not be given here)";
            return nullptr;
        }
        if (SSL_CTX_check_private_key(c) != 1) {
            reason = "the key " + tls.key + " does not match the certificate " + tls.cert;
            return nullptr;
        }
    }
    ERR_clear_error();
    s->ssl = SSL_new(c);
    BIO* bio = s->ssl ? BIO_new(socketMethod()) : nullptr;
    if (!bio) {
        reason = "TLS could not start";
        return nullptr;
    }
    BIO_set_data(bio, s.get());
    BIO_set_init(bio, 1);
    SSL_set_bio(s->ssl, bio, bio);
    SSL_set_app_data(s->ssl, s.get());
    SSL_set_msg_callback(s->ssl, messageCallback);
    SSL_set_connect_state(s->ssl);
    if (isAddress(tls.name)) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(s->ssl), tls.name.substr(0, tls.name.find('%')).c_str());
    } else {
        SSL_set_hostflags(s->ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        SSL_set1_host(s->ssl, tls.name.c_str());
        SSL_set_tlsext_host_name(s->ssl, tls.name.c_str());
    }
    error = 0;
    return std::unique_ptr<TlsChannel>(new TlsChannel(std::move(s)));
}

TlsChannel::TlsChannel(std::unique_ptr<State> state) : state_(std::move(state)) {}

TlsChannel::~TlsChannel()
{
    // TLS's close, if the socket takes it now; a server sees a clean end.
    if (state_->done && state_->last != TcpSocket::Status::Closed && state_->last != TcpSocket::Status::Failed)
        SSL_shutdown(state_->ssl);
    ERR_clear_error();
}

TlsChannel::Progress TlsChannel::handshake(std::string& reason)
{
    State& s = *state_;
    ERR_clear_error();
    int result = SSL_do_handshake(s.ssl);
    if (result == 1) {
        s.done = true;
        s.wantsWrite = false;
        return Progress::Done;
    }
    int why = SSL_get_error(s.ssl, result);
    if (why == SSL_ERROR_WANT_READ || why == SSL_ERROR_WANT_WRITE) {
        s.wantsWrite = why == SSL_ERROR_WANT_WRITE;
        // Waiting is no failure, but the words say how far it got.
        reason = s.first.empty() ? "no answer to the TLS handshake" : "the TLS handshake did not end";
        return Progress::Waiting;
    }
    reason = s.explain("during the TLS handshake");
    ERR_clear_error();
    return Progress::Failed;
}

TcpSocket::Result TlsChannel::receive(std::uint8_t* buffer, std::size_t size)
{
    State& s = *state_;
    ERR_clear_error();
    std::size_t read = 0;
    int result = SSL_read_ex(s.ssl, buffer, size, &read);
    if (result == 1) {
        s.plainBytes += read;
        return {TcpSocket::Status::Ok, read};
    }
    return s.failed(result, "after the TLS handshake");
}

TcpSocket::Result TlsChannel::send(const std::uint8_t* bytes, std::size_t size)
{
    State& s = *state_;
    ERR_clear_error();
    while (!s.pending.empty()) {
        std::size_t written = 0;
        int result = SSL_write_ex(s.ssl, s.pending.data(), s.pending.size(), &written);
        if (result != 1) return s.failed(result, "after the TLS handshake");
        s.pending.erase(s.pending.begin(), s.pending.begin() + static_cast<std::ptrdiff_t>(written));
    }
    s.wantsWrite = false;
    if (size == 0) return {TcpSocket::Status::Ok, 0};
    std::size_t chunk = std::min(size, maxRecordBytes);
    std::size_t written = 0;
    int result = SSL_write_ex(s.ssl, bytes, chunk, &written);
    if (result == 1) return {TcpSocket::Status::Ok, written};
    TcpSocket::Result r = s.failed(result, "after the TLS handshake");
    if (r.status != TcpSocket::Status::WouldBlock) return r;
    // The record is made: TLS sends it on a later call, from this copy,
    // whatever the caller does with its own bytes meanwhile.
    s.pending.assign(bytes, bytes + chunk);
    return {TcpSocket::Status::Ok, chunk};
}

bool TlsChannel::heard() const { return !state_->first.empty(); }

bool TlsChannel::sending() const { return !state_->pending.empty(); }

void TlsChannel::wait(int ms, bool alsoWritable)
{
    // Plain bytes TLS already holds need no wait.
    if (SSL_pending(state_->ssl) > 0) return;
    state_->socket.wait(ms, alsoWritable || state_->wantsWrite || sending());
}

void TlsChannel::waitWritable(int ms) { state_->socket.waitWritable(ms); }

const std::string& TlsChannel::failure() const { return state_->failure; }

}  // namespace comm
