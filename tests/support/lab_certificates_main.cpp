// lab-certificates DIRECTORY: the lab's certificates made into an existing
// directory, for the Python tests to take the same ones as the C++ tests.
#include "LabCertificates.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: lab-certificates DIRECTORY\n");
        return 2;
    }
    LabCertificates certificates(argv[1]);
    if (certificates.made()) return 0;
    std::fprintf(stderr, "%s\n", certificates.failure().c_str());
    return 1;
}
