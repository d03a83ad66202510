/*
 * Closes stageController and replaces it with a fresh one at both ends of a fake's life.
 */
#include "FakeController.h"

#include "PirvSample.h"

FakeController::FakeController()
{
    stageController.Close();
    stageController = StageController();
}

FakeController::~FakeController()
{
    stageController.Close();
    stageController = StageController();
}
