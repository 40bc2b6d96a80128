#pragma once
// zot2 --attach: the sysop's console on a visit's socket (server.h).

#include <string>

// zot2 --attach NODE [DIRECTORY]: the node's console drawn on this
// terminal and this terminal's keys sent to it, until Ctrl-] detaches
// (the visit goes on) or the visit ends: 0 then. 1 when there is no visit
// to attach to, or it refuses this user, or it is served by a user this
// one does not trust (nothing is sent then), or there is no terminal here;
// said on stderr. DIRECTORY is the node's working directory, the current
// one when empty.
int AttachConsole(const std::string& node, const std::string& directory);
