// Where the backends are stacked: a port mapped to a URL is served by the
// network backend, in front of the platform's device backend.
#include "win32/CommBackend.h"
#include "win32/net/NetworkBackend.h"

namespace win32 {

CommBackend& platformCommBackend()
{
    static NetworkBackend backend(deviceCommBackend());
    return backend;
}

}  // namespace win32
