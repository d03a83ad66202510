/*
 * Finds a message's handler by walking a chain of static tables from the object's own class down
 * to this root's empty one, then calls it with the parameters its signature takes.
 */
#include "CommandTarget.h"

namespace framework {

const MessageMap CommandTarget::messageMap = {nullptr, {}};

const MessageMap* CommandTarget::GetMessageMap() const { return &messageMap; }

const MessageMapEntry* CommandTarget::FindMessageEntry(UINT message, UINT code, int id) const
{
    for (const MessageMap* map = GetMessageMap(); map != nullptr; map = map->base) {
        for (const MessageMapEntry& entry : map->entries) {
            if (entry.message != message) continue;
            // Code and id range count for commands only; any other message matches on its number
            // alone, so its first entry wins.
            if (message == WM_COMMAND && (entry.code != code || id < entry.firstId || id > entry.lastId)) {
                continue;
            }
            return &entry;
        }
    }
    return nullptr;
}

BOOL CommandTarget::OnCmdMsg(int id, UINT code)
{
    const MessageMapEntry* entry = FindMessageEntry(WM_COMMAND, code, id);
    if (entry == nullptr) return FALSE;
    // Packs id into the low word and code into the high word, the layout Dialog::WindowProc takes
    // apart.
    CallHandler(*entry, MAKEWPARAM(static_cast<unsigned>(id), code), 0);
    return TRUE;
}

LRESULT CommandTarget::CallHandler(const MessageMapEntry& entry, WPARAM wParam, LPARAM lParam)
{
    struct Caller {
        CommandTarget* self;
        WPARAM wParam;
        LPARAM lParam;
        // The comma discards the void call and yields 0 as the message result.
        LRESULT operator()(VoidHandler h) const { return (self->*h)(), 0; }
        LRESULT operator()(TimerHandler h) const { return (self->*h)(static_cast<UINT>(wParam)), 0; }
        LRESULT operator()(SysCommandHandler h) const { return (self->*h)(static_cast<UINT>(wParam), lParam), 0; }
        LRESULT operator()(CursorHandler h) const { return reinterpret_cast<LRESULT>((self->*h)()); }
    };
    // The form stored in the entry selects the overload.
    return std::visit(Caller{this, wParam, lParam}, entry.handler);
}

}  // namespace framework
