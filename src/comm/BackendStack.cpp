// Where the backends are stacked: a port mapped to a URL is served by the
// network backend, in front of the platform's device backend.
#include "comm/CommBackend.h"
#include "comm/net/NetworkBackend.h"

namespace comm {

CommBackend& platformCommBackend()
{
    static NetworkBackend backend(deviceCommBackend());
    return backend;
}

}  // namespace comm
