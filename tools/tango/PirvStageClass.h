// The Tango class PirvStage: its attributes and commands as tables Tango walks,
// its devices, and the process's one StageWorker, which they share.
#pragma once

#include "StageWorker.h"

#include <tango.h>

#include <string>

class PirvStageClass : public Tango::DeviceClass {
public:
    static PirvStageClass* init(const char* name);
    static PirvStageClass* instance();

    void attribute_factory(std::vector<Tango::Attr*>& attributes) override;
    void command_factory() override;
    void device_factory(const Tango::DevVarStringArray* names) override;

    // Called once Tango has let go of the devices: the line is closed.
    void StopWorker() { worker.Stop(); }

private:
    // In 9.3 the base takes a name it may change.
    explicit PirvStageClass(std::string& name);

    static PirvStageClass* only;
    StageWorker worker;
};
