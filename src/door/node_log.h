#pragma once
// The node log: one line per event of the visit, for a sysop who set
// WARDWHISTLE_LOG=PATH (nothing is written, nor any file opened, without
// it). A line is
//   TIME node=NODE event=EVENT[ KEY=VALUE]...
// TIME is the local time in ISO 8601 with its offset. A value that is
// empty or holds a blank, "=", a quote or a backslash is written in double
// quotes, with \" and \\ inside; control characters are written as \xNN
// (and quoted); code page 437 letters as UTF-8. A line thus splits as a
// shell would split it.
//
// The events and their fields:
//   start             caller game line driver speed [charset window] (the
//                     caller's terminal, where his line found them)
//   record-loaded     game record          record-not-found  game
//   record-not-loaded game (the visit ended while the load waited for the lock)
//   time-changed      change minutes-left  (the sysop's F7 and F8)
//   chat-start        chat-end             eject
//   carrier-lost      time-up
//   idle-limit        seconds (no key for that long: the visit ends)
//   stalled-line      seconds (the caller's line took nothing that long)
//   signal            name (SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGALRM)
//   record-saved      record               record-not-saved  reason (not-found, gone, locked)
//   file-error        error (the DOS error number the visit ends with)
//   exit              code

#include <string>
#include <utility>
#include <vector>

#include "text/players.h"

using LogFields = std::vector<std::pair<std::string, std::string>>;

void NodeLog(const std::string& event, const LogFields& fields = {});
// The same, at most once in a visit (an event that is found again on
// every pass of a wait, as the time used up is).
void NodeLogOnce(const std::string& event, const LogFields& fields = {});
// The line NodeLog writes, with the time given.
std::string NodeLogLine(const std::string& time, const std::string& event, const LogFields& fields);

// The node as the sysop names it: node 0's files go by "cfg" during the
// visit (door setup), but it is node 0.
std::string NodeLabel();
// How the caller is connected: "local" for a node without a port, else
// the port's line setting ("none" when it has none).
std::string LineForm();

// The events whose fields come from all over the door's state.
void LogVisitStart();
void LogRecordLoad(LoadOutcome loaded);
// No save, for a reason the save itself knows ("locked": the lock was not
// had before the visit had to end).
void LogRecordNotSaved(const std::string& reason);
// The signal that ends the program, once (nothing before one came).
void LogSignal();
// The end of the program as the door's exit procedure sees it.
void LogVisitEnd(int exitCode);

void ResetNodeLogEvents();
