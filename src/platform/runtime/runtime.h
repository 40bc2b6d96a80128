#pragma once
// The program's start: RunProgram resets every room of the platform and
// runs the module's entry, then its exit procedures. It is the top of the
// platform: it may use every room, and no room uses it.

#include <string>
#include <vector>

using ProgramEntry = void (*)(const std::vector<std::string>& args);

std::vector<std::string> ArgumentsOf(int argc, char** argv);  // argv[1..]

// Resets every process-wide value (platform and, through the entry, the
// module), runs entry, runs the exit chain, and returns the exit code.
// A normal return from entry gives exit code 0.
int RunProgram(const std::vector<std::string>& args, ProgramEntry entry);

// Clears every test hook of the platform (draws, fake clock and the driven
// clock of the waits, fake keyboard, the console's transcript, installed
// interrupt answers, replaced OS calls).
void ResetTestHooks();
