#include "HeartbeatRelay.h"

#include <tango.h>
#include <eventsupplier.h>
#include <zmq.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <vector>

namespace {

// Well inside the clients' check, once every EVENT_HEARTBEAT_PERIOD seconds.
constexpr auto relayPeriod = std::chrono::seconds(3);

bool littleEndian()
{
    const int one = 1;
    return *reinterpret_cast<const unsigned char*>(&one) == 1;
}

}  // namespace

HeartbeatRelay::~HeartbeatRelay() { Stop(); }

std::string HeartbeatRelay::Start()
{
    if (Tango::Util::_UseDb && !Tango::Util::_FileDb) return "";
    Tango::Util* util = Tango::Util::instance();
    // 9.3 (934 for 9.3.4, Debian 12's) is the release seen to name the two
    // apart; any other is left to its own heartbeat.
    if (util->get_tango_lib_release() / 10 != 93) return "";
    Tango::ZmqEventSupplier* supplier = util->get_zmq_event_supplier();
    if (supplier == nullptr) return "no event supplier";

    // The admin device hands subscribers these endpoints: from now on the
    // relay's, bound as Tango binds its own (the endpoint's address, or all).
    std::string& endpoint = supplier->get_heartbeat_endpoint();
    std::string::size_type colon = endpoint.rfind(':');
    if (colon == std::string::npos) return "the heartbeat endpoint '" + endpoint + "' has no port";
    const std::string& address = util->get_specified_ip();

    context = zmq_ctx_new();
    void* socket = context != nullptr ? zmq_socket(context, ZMQ_PUB) : nullptr;
    int linger = 0;
    char bound[256] = {};
    std::size_t boundLength = sizeof bound - 1;
    if (socket == nullptr || zmq_setsockopt(socket, ZMQ_LINGER, &linger, sizeof linger) != 0 ||
        zmq_bind(socket, ("tcp://" + (address.empty() ? std::string("*") : address) + ":*").c_str()) != 0 ||
        zmq_getsockopt(socket, ZMQ_LAST_ENDPOINT, bound, &boundLength) != 0) {
        std::string why = zmq_strerror(zmq_errno());
        if (socket != nullptr) zmq_close(socket);
        zmq_ctx_term(context);
        context = nullptr;
        return why;
    }
    std::string boundText(bound);
    const std::string port = boundText.substr(boundText.rfind(':'));
    endpoint = endpoint.substr(0, colon) + port;
    for (std::string& alternate : supplier->get_alternate_heartbeat_endpoint()) {
        std::string::size_type at = alternate.rfind(':');
        if (at != std::string::npos) alternate = alternate.substr(0, at) + port;
    }

    // The name the admin device gives its subscribers, as they subscribe to it.
    std::string name = supplier->get_fqdn_prefix() + "dserver/" + util->get_ds_name() + "." + Tango::HEARTBEAT_EVENT_NAME;
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    thread = std::thread([this, socket, name] { Run(socket, name); });
    return "";
}

void HeartbeatRelay::Stop()
{
    {
        std::lock_guard lock(mutex);
        stopping = true;
        wake.notify_all();
    }
    if (thread.joinable()) thread.join();
    if (context != nullptr) zmq_ctx_term(context);
    context = nullptr;
}

void HeartbeatRelay::Run(void* socket, std::string name)
{
    // Tango's heartbeat: the name, the sender's byte order, its call info in CDR.
    Tango::ZmqCallInfo call;
    call.version = Tango::ZMQ_EVENT_PROT_VERSION;
    call.ctr = 0;
    call.call_is_except = false;
    cdrMemoryStream cdr;
    call >>= cdr;
    const std::vector<unsigned char> info(static_cast<const unsigned char*>(cdr.bufPtr()),
                                          static_cast<const unsigned char*>(cdr.bufPtr()) + cdr.bufSize());
    const unsigned char order = littleEndian() ? 1 : 0;

    std::unique_lock lock(mutex);
    while (!stopping) {
        lock.unlock();
        zmq_send(socket, name.data(), name.size(), ZMQ_SNDMORE);
        zmq_send(socket, &order, 1, ZMQ_SNDMORE);
        zmq_send(socket, info.data(), info.size(), 0);
        lock.lock();
        wake.wait_for(lock, relayPeriod, [this] { return stopping; });
    }
    lock.unlock();
    zmq_close(socket);
}
