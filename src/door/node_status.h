#pragma once
// The visit as zot2 --nodes shows it, and the console served on the
// node's socket for zot2 --attach.

#include <string>
#include <vector>

#include "platform/console/server.h"

// The location last shown (ShowLocation's name, in lower case).
extern std::string VisitLocation;

// Serves the node's console on its socket in the current directory, with
// the status below as the answer to a status request.
void ServeNodeConsole(const std::string& node);
// What is wrong with where the console is served (a node directory every
// user may write), shown on the local console once the door's screen is up;
// the caller never sees it.
void ShowNodeConsoleWarning();
// node, caller, game, location, left (minutes, once the door is set up),
// line, charset and window (the caller's terminal, "" where unknown).
std::vector<StatusField> NodeStatus();

void ResetNodeStatus();
