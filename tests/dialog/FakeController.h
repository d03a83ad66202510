// The scripted controller behind the program's own stageController.
#pragma once

#include "ScriptedController.h"

class FakeController : public ScriptedController {
public:
    FakeController();   // installs the backend and resets the global controller
    ~FakeController();  // closes the global controller; the old backend comes back after
};
