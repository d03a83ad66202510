// The Windows build carries no TLS library: a ?tls URL is refused before
// anything is sent, with what to use instead.
#include "comm/net/TlsChannel.h"

namespace comm {

struct TlsChannel::State {};

std::unique_ptr<TlsChannel> TlsChannel::make(const ComUrl::Tls&, TcpSocket&, DWORD& error, std::string& reason)
{
    error = ERROR_INVALID_NAME;
    reason = "TLS is not available in the Windows build: reach the server through an ssh tunnel or stunnel, "
             "or from Linux";
    return nullptr;
}

TlsChannel::TlsChannel(std::unique_ptr<State> state) : state_(std::move(state)) {}
TlsChannel::~TlsChannel() = default;
TlsChannel::Progress TlsChannel::handshake(std::string&) { return Progress::Failed; }
TcpSocket::Result TlsChannel::receive(std::uint8_t*, std::size_t) { return {TcpSocket::Status::Failed, 0}; }
TcpSocket::Result TlsChannel::send(const std::uint8_t*, std::size_t) { return {TcpSocket::Status::Failed, 0}; }
bool TlsChannel::heard() const { return false; }
bool TlsChannel::sending() const { return false; }
void TlsChannel::wait(int, bool) {}
void TlsChannel::waitWritable(int) {}

const std::string& TlsChannel::failure() const
{
    static const std::string none;
    return none;
}

}  // namespace comm
