// PirvStage: the stage controller's two axes as Tango devices, one process per
// controller line. Run as Tango servers run: PirvStage INSTANCE [Tango options].
#include "HeartbeatRelay.h"
#include "PirvStageClass.h"

#include <tango.h>

#include <iostream>

void Tango::DServer::class_factory()
{
    add_class(PirvStageClass::init("PirvStage"));
}

int main(int argc, char* argv[])
{
    Tango::Util* util = nullptr;
    HeartbeatRelay heartbeat;
    try {
        util = Tango::Util::init(argc, argv);
        util->server_init(false);
        std::string unrelayed = heartbeat.Start();
        if (!unrelayed.empty()) {
            std::cerr << "PirvStage: event subscriptions end after 10 s without a database: " << unrelayed << std::endl;
        }
        std::cout << "Ready to accept request" << std::endl;
        util->server_run();
    } catch (std::bad_alloc&) {
        std::cerr << "PirvStage: out of memory" << std::endl;
        return 1;
    } catch (CORBA::Exception& failure) {
        Tango::Except::print_exception(failure);
        return 1;
    }
    heartbeat.Stop();
    if (PirvStageClass* stageClass = PirvStageClass::instance()) stageClass->StopWorkers();
    if (util != nullptr) util->server_cleanup();
    return 0;
}
