#pragma once
// The node log's file: opt-in with WARDWHISTLE_LOG=PATH. Each line opens
// the log by name (O_APPEND, created with mode 0600 when it is not there),
// is written whole with one write() and closed again, so the lines of
// nodes sharing one log never interleave and a log that is rotated (moved
// away and made anew, or cut to nothing in place) goes on in the file that
// now has the name. Only a regular file is written: a link, a FIFO, a
// device, a socket or a directory at the name is refused without waiting.
// The module decides what the lines say.

#include <string>

// True when WARDWHISTLE_LOG names a log (read once per program run).
bool NodeLogOn();
// Appends line and a line feed. A log that cannot be opened or written,
// or is refused, is said once on the console and stderr; the next line
// tries again, and nothing else waits on it.
void NodeLogAppend(const std::string& line);
// The local time now, ISO 8601 with its offset: 2025-03-14T21:07:55+01:00.
std::string LocalTimestamp();
// What tells this visit from the node's others in the log: the process id
// and the local time of the program's first line, to the millisecond
// ("4242@2025-03-14T21:07:55.042").
const std::string& NodeLogVisitId();

void ResetNodeLog();
