#pragma once
// zot2 --nodes: the visits running under a directory, from their console
// sockets' status answers (server.h).

#include <string>

// zot2 --nodes [DIRECTORY]: a table of the visits running in DIRECTORY
// and in its immediate subdirectories (node, caller, game name, location,
// minutes left, line form, any other field the visits report, directory),
// in the order of the node numbers. Every socket is asked at once, and
// what has not answered within a short bound is left out; so is a visit
// served by a user the tool does not trust (said in one line at the end).
// Every field is shown with its control characters made visible. 0, or 1
// when DIRECTORY cannot be read.
int ListNodes(const std::string& directory);
