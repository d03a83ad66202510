// The scripted device and a stage controller of the test's own on it, for a
// dialog to drive in place of the program's.
#pragma once

#include "ScriptedController.h"
#include "controller/StageController.h"

class FakeController : public ScriptedController {
public:
    FakeController() = default;
    // The port is closed while the scripted backend is still installed.
    ~FakeController() { stage.Close(); }

    StageController stage;
};
