#pragma once
// The sysop's two tools on a visit's console socket (server.h).
// Both return the program's exit code and print what went wrong, if
// anything, on stderr.

#include <string>

// zot2 --attach NODE [DIRECTORY]: the node's console drawn on this
// terminal and this terminal's keys sent to it, until Ctrl-] detaches
// (the visit goes on) or the visit ends: 0 then. 1 when there is no visit
// to attach to, or it refuses this user, or there is no terminal here.
// DIRECTORY is the node's working directory, the current one when empty.
int AttachConsole(const std::string& node, const std::string& directory);

// zot2 --nodes [DIRECTORY]: a table of the visits running in DIRECTORY
// and in its immediate subdirectories (node, caller, game name, location,
// minutes left, line form, directory). 0, or 1 when DIRECTORY cannot be
// read.
int ListNodes(const std::string& directory);
