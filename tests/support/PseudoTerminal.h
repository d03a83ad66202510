// A new pseudo-terminal for a test that plays the device itself, and a link
// named COM1 to a device in a directory of its own. The caller owns what it
// gets: it closes the master end and removes the link and the directory, as it
// may close the master early to make the line hang up.
#pragma once

#include <string>

struct PseudoTerminal {
    int master = -1;        // -1 when the system gave none
    std::string slavePath;  // the device a port opens
};

PseudoTerminal openPseudoTerminal();

struct Com1Link {
    std::string dir;   // "" when it could not be made
    std::string link;  // dir + "/COM1"
};

// A link dir/COM1 to target, in a fresh directory $TMPDIR/PREFIX-XXXXXX (/tmp
// without TMPDIR).
Com1Link linkAsCom1(const std::string& target, const std::string& prefix);
