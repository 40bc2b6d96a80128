#pragma once
// The caller's terminal as his line found it (platform/lines/hostline.h):
// the character set it shows and the window it told, for the sysop (the
// console at setup, the node log's start, zot2 --nodes) and, once, for a
// caller whose window is smaller than the game's screen.

#include <string>

// After the port opened: waits for the terminal's answers (at most about a
// second) and says on the local console what was found.
void AwaitCallerTerminal();
// "utf8" or "cp437"; "" on a local node or without a line.
std::string CallerCharset();
// "COLSxROWS" as the caller's terminal told it; "" when it told none.
std::string CallerWindow();
// After the caller's screen was cleared: a caller whose window is narrower
// than 80 columns or shorter than the game's 24 rows is told, once in a
// visit, that the game is drawn for 80x25.
void TellSmallWindowOnce();

void ResetCallerTerminal();
