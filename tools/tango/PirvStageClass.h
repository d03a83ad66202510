// The Tango class PirvStage: its attributes and commands as tables Tango walks,
// its devices, and the process's one StageWorker, which they share.
#pragma once

#include "StageWorker.h"

#include <tango.h>

#include <atomic>
#include <string>

class PirvStageClass : public Tango::DeviceClass {
public:
    static PirvStageClass* init(const char* name);
    // Null again once Tango has deleted the class at shutdown.
    static PirvStageClass* instance();
    // Tango deletes the class after its devices: the worker ends with it.
    ~PirvStageClass() override;

    void attribute_factory(std::vector<Tango::Attr*>& attributes) override;
    void command_factory() override;
    void device_factory(const Tango::DevVarStringArray* names) override;

    // The line is closed; for a shutdown in which Tango keeps the class.
    void StopWorker() { worker.Stop(); }

private:
    // In 9.3 the base takes a name it may change.
    explicit PirvStageClass(std::string& name);

    static std::atomic<PirvStageClass*> only;
    StageWorker worker;
};
