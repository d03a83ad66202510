#include "comm/CommBackend.h"

#include <utility>

namespace comm {

namespace {
CommBackend* installed = nullptr;
thread_local OpenFailure openFailure;
}

CommBackend& commBackend() { return installed ? *installed : platformCommBackend(); }

CommBackend* setCommBackend(CommBackend* backend)
{
    CommBackend* before = installed;
    installed = backend;
    return before;
}

#define WIN32_COMM_FORWARD(result, name, parameters, arguments) \
    result name parameters { return commBackend().name arguments; }
WIN32_COMM_BACKEND_CALLS(WIN32_COMM_FORWARD)
#undef WIN32_COMM_FORWARD

OpenFailure LastOpenFailure() { return openFailure; }
void SetLastOpenFailure(OpenFailure failure) { openFailure = std::move(failure); }
void LimitOpens(std::uint64_t ms) { commBackend().LimitOpens(ms); }
void AbandonOpensWhen(const volatile std::sig_atomic_t* flag) { commBackend().AbandonOpensWhen(flag); }

std::uint64_t PerformanceMicroseconds()
{
    LARGE_INTEGER count{}, frequency{};
    // Spelt comm::, as the platform's calls of the same names are found too on Windows.
    comm::QueryPerformanceCounter(&count);
    comm::QueryPerformanceFrequency(&frequency);
    auto counts = static_cast<std::uint64_t>(count.QuadPart);
    auto perSecond = static_cast<std::uint64_t>(frequency.QuadPart);
    if (perSecond == 0) return comm::GetTickCount64() * 1000;
    // In two parts: counts times a million would overflow at a nanosecond frequency.
    return counts / perSecond * 1000000 + counts % perSecond * 1000000 / perSecond;
}

}  // namespace comm
