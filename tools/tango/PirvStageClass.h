// The Tango class PirvStage: its attributes and commands as tables Tango walks,
// its devices, and one StageWorker per controller: the devices whose Port
// leads to one device or URL share its worker, the one owner of that line.
//
// Threads: WorkerFor, Release and StopWorkers are called from Tango's threads
// (a device's Init, its deletion, the server's end), one lock around the table.
#pragma once

#include "StageWorker.h"

#include <tango.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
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

    // The worker of the controller settings.port leads to, for device: made on
    // first use (not started), else the one its other devices share. nullptr,
    // and why in problem, when a device of the same controller was given
    // another value of a property they must agree on. A device that named
    // another port before leaves that worker, which ends with its last device.
    StageWorker* WorkerFor(const std::string& device, const StageWorker::Settings& settings, std::string& problem);
    // The device uses no worker any more.
    void Release(const std::string& device);
    // Every line is closed; for a shutdown in which Tango keeps the class.
    void StopWorkers();

private:
    // In 9.3 the base takes a name it may change.
    explicit PirvStageClass(std::string& name);

    struct Controller {
        std::unique_ptr<StageWorker> worker;
        StageWorker::Settings settings;  // as the first of its devices gave them
        std::set<std::string> devices;
    };
    // Leaves each worker but the one of key; a worker left without devices ends.
    void LeaveOthers(const std::string& device, const std::string& key);

    static std::atomic<PirvStageClass*> only;
    std::mutex controllersLock;
    std::map<std::string, Controller> controllers;  // by the device or URL the port leads to
};
