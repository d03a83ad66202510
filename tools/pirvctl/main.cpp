#include "PirvCtl.h"

#include "controller/StageController.h"

#include <iostream>

int main(int argc, char** argv)
{
    StageController controller;
    return pirvctl::run(argc, argv, controller, std::cout, std::cerr);
}
