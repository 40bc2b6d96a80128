#pragma once
// The node log: one line per event of the visit, for a sysop who set
// WARDWHISTLE_LOG=PATH (nothing is written, nor any file opened, without
// it). A line is
//   TIME node=NODE visit=VISIT event=EVENT[ KEY=VALUE]...
// TIME is the local time in ISO 8601 with its offset; VISIT tells the
// node's visits apart (the process id and the program's start). A value
// that is empty or holds a blank, "=", a quote or a backslash is written in
// double quotes, with \" and \\ inside; control characters are written as
// \xNN (and quoted); code page 437 letters as UTF-8. A line thus splits as
// a shell would split it.
//
// Every visit's lines begin with start and end with exit. The events and
// their fields:
//   start             caller game line driver speed (those known by then:
//                     an event before the game name is found writes the
//                     start first, without it), charset window (the
//                     caller's terminal, where his line found them)
//   record-loaded     game record          record-not-found  game
//   record-not-loaded game (the visit ended while the load waited for the lock)
//   time-changed      change minutes-left  (the sysop's F7 and F8)
//   chat-start        chat-end             eject
//   carrier-lost      time-up              port-failed  port
//   idle-limit        seconds (no key for that long: the visit ends)
//   stalled-line      seconds (the caller's line took nothing that long)
//   signal            name (SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGALRM)
//   record-saved      record
//   record-not-saved  reason (not-found, gone, lock-busy)
//   file-error        error path (the DOS error number the visit ends with,
//                     and the file)
//   exit              code reason (how the visit ended: the first of
//                     carrier-lost, time-up, idle-limit, stalled-line,
//                     eject, signal, port-failed, record-not-found to come,
//                     else file-error, player-file-corrupted or left)

#include <string>
#include <utility>
#include <vector>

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

// A visit's log begins (door setup, before the node files are read): from
// here on the first event of the visit is the start. CallerKnown: the node
// files are read, the start can name the caller and his line.
void LogVisitBegins();
void LogCallerKnown();
// The start, with the caller's game name, unless an event came first.
void LogVisitStart(const std::string& gameName);
// No save, for a reason the save itself knows ("lock-busy": the lock kept
// changing hands until the save's wait gave up).
void LogRecordNotSaved(const std::string& reason);
// The signal that ends the program, once (nothing before one came).
void LogSignal();
// The end of the program as the door's exit procedure sees it.
void LogVisitEnd(int exitCode);

void ResetNodeLogEvents();
