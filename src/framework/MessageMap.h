// Message maps: one table per class of (message, notification code, control id
// range, handler), searched from the most derived class to its bases, so that the
// program's classes list their handlers in the order they always have.
#pragma once

#include "WindowsTypes.h"

#include <span>
#include <variant>

namespace framework {

class CommandTarget;

// The handler forms a map entry can name, as members of CommandTarget; an entry
// converts a derived class's member to these, and the dispatch calls it on the
// object the map belongs to.
using VoidHandler = void (CommandTarget::*)();
using TimerHandler = void (CommandTarget::*)(UINT);
using SysCommandHandler = void (CommandTarget::*)(UINT, LPARAM);
using CursorHandler = HCURSOR (CommandTarget::*)();
using Handler = std::variant<VoidHandler, TimerHandler, SysCommandHandler, CursorHandler>;

struct MessageMapEntry {
    UINT message;
    UINT code;     // notification code, WM_COMMAND only
    int firstId;   // control or command id range, WM_COMMAND only
    int lastId;
    Handler handler;
};

struct MessageMap {
    const MessageMap* base;
    std::span<const MessageMapEntry> entries;
};

// Entry makers, one per message form. T is the class whose map holds the entry.
template <class T>
constexpr MessageMapEntry CommandRangeEntry(UINT code, int firstId, int lastId, void (T::*handler)())
{
    return {WM_COMMAND, code, firstId, lastId, static_cast<VoidHandler>(handler)};
}

template <class T>
constexpr MessageMapEntry ButtonClickedEntry(int id, void (T::*handler)())
{
    return CommandRangeEntry(BN_CLICKED, id, id, handler);
}

template <class T>
constexpr MessageMapEntry SysCommandEntry(void (T::*handler)(UINT, LPARAM))
{
    return {WM_SYSCOMMAND, 0, 0, 0, static_cast<SysCommandHandler>(handler)};
}

template <class T>
constexpr MessageMapEntry PaintEntry(void (T::*handler)())
{
    return {WM_PAINT, 0, 0, 0, static_cast<VoidHandler>(handler)};
}

template <class T>
constexpr MessageMapEntry QueryDragIconEntry(HCURSOR (T::*handler)())
{
    return {WM_QUERYDRAGICON, 0, 0, 0, static_cast<CursorHandler>(handler)};
}

template <class T>
constexpr MessageMapEntry TimerEntry(void (T::*handler)(UINT))
{
    return {WM_TIMER, 0, 0, 0, static_cast<TimerHandler>(handler)};
}

}  // namespace framework
