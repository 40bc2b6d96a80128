#pragma once
// The node log's file: opt-in with WARDWHISTLE_LOG=PATH. Each line is
// written whole with one write() on a descriptor opened with O_APPEND, so
// the lines of nodes sharing one log never interleave. The module decides
// what the lines say.

#include <string>

// True when WARDWHISTLE_LOG names a log (read once per program run).
bool NodeLogOn();
// Appends line and a line feed. The file is opened (created with mode
// 0600 when it is not there) at the first line; a log that cannot be
// opened or written is said once on stderr and then left alone.
void NodeLogAppend(const std::string& line);
// The local time now, ISO 8601 with its offset: 2025-03-14T21:07:55+01:00.
std::string LocalTimestamp();

void ResetNodeLog();
