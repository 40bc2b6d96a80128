#pragma once
// The local ANSI interpreter that replays the caller's text on the console.

#include <string>

void LocalAnsiWrite(const std::string& text);
void ResetLocalAnsi();
// Program-start state (also clears the last colour index and saved cursor).
void ResetLocalAnsiState();
