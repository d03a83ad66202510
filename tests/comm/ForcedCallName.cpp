// Compiled, never run: whether the scripted backend takes the call name
// PIRV_FORCED_CALL for force. A misspelt name, or a call whose result it cannot
// force, must stop the build rather than force nothing.
#include "comm/scripted/ScriptedBackend.h"

#define PIRV_TEXT(name) PIRV_TEXT_OF(name)
#define PIRV_TEXT_OF(name) #name

void forceOnce(comm::ScriptedBackend& backend) { backend.force(PIRV_TEXT(PIRV_FORCED_CALL), {}); }
