// The root of every class that has a message map.
#pragma once

#include "MessageMap.h"

namespace framework {

class CommandTarget {
public:
    virtual ~CommandTarget() = default;

    // The map of the most derived class; a class without handlers of its own
    // returns its base's.
    virtual const MessageMap* GetMessageMap() const;

    // The first entry for message (and, for WM_COMMAND, code and id) in this
    // object's maps, most derived first; nullptr when no map has one.
    const MessageMapEntry* FindMessageEntry(UINT message, UINT code, int id) const;

    // Runs a command through the maps; false when no entry takes it.
    BOOL OnCmdMsg(int id, UINT code);

protected:
    // Calls the entry's handler with the message's parameters cracked for its form.
    LRESULT CallHandler(const MessageMapEntry& entry, WPARAM wParam, LPARAM lParam);

    static const MessageMap messageMap;
};

}  // namespace framework
