#include "PirvCtl.h"

#include "controller/StageController.h"

#include <iostream>

#ifdef _WIN32
#include <io.h>
#define isatty _isatty
#else
#include <unistd.h>
#endif

int main(int argc, char** argv)
{
    StageController controller;
    return pirvctl::run(argc, argv, controller, std::cout, std::cerr, isatty(2) != 0);
}
