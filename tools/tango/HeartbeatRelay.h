// The event heartbeat of a server without a database server (-nodb, -file=).
//
// Tango 9.3's supplier then publishes its heartbeat as
// "tango://HOST:PORT/dserver/EXEC/INSTANCE#dbase=no.heartbeat", while its own
// clients subscribe to the name without "#dbase=no" that the admin device hands
// them: no heartbeat ever reaches a client, which ends every subscription with
// API_EventTimeout about ten seconds in and loses the events after it. The
// relay publishes the heartbeat under the name the clients subscribe to, on a
// socket of its own beside Tango's, and hands that socket's endpoint to
// subscribers in place of Tango's.
//
// Threads: Start and Stop on the main thread; the relay's own thread publishes.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

class HeartbeatRelay {
public:
    HeartbeatRelay() = default;
    ~HeartbeatRelay();  // Stop
    HeartbeatRelay(const HeartbeatRelay&) = delete;
    HeartbeatRelay& operator=(const HeartbeatRelay&) = delete;

    // After Tango's server_init, before its server_run; does nothing with a
    // database server, whose heartbeat reaches its clients, nor with a Tango
    // release other than 9.3. "" when relaying (or not needed), else why not,
    // for the log.
    std::string Start();
    void Stop();

private:
    void Run(void* socket, std::string name);

    void* context = nullptr;
    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    std::thread thread;
};
