#include "PirvCtl.h"

#include "controller/StageController.h"

#include <iostream>

StageController stageController;

int main(int argc, char** argv)
{
    return pirvctl::run(argc, argv, stageController, std::cout, std::cerr);
}
