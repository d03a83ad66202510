// libFuzzer's entry for one target; PIRV_FUZZ_ENTRY names the entry function.
#include "FuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    return PIRV_FUZZ_ENTRY(data, size);
}
