#pragma once
// Program entry, the run modes and the process-wide run state; the two
// mode-dependent primitives ClearScreen and ReadLine.

#include <string>
#include <vector>

extern bool InstallerMode;
extern bool LocalMode;
extern bool EndRequested;
extern bool HelpShown;
extern bool StatusRedrawPending;
extern bool HostDirChosen;
extern std::string BlankLine;  // 240 blanks
extern std::string NodeName;
extern std::string HostDir;
extern std::string ModuleDir;

// The module's entry: resets the module's state; runs the sysop's tools
// for "--attach NODE [DIRECTORY]" and "--nodes [DIRECTORY]"; otherwise
// starts the console and serial layer, detects the multitasker, seeds the
// generator, then runs a visit (one or more arguments, its console served
// on the node's socket) or the installer (none).
void ProgramMain(const std::vector<std::string>& args);

// Every module piece's reset, in one place.
void ResetModuleState();
void ResetRunState();

void ClearScreen();
std::string ReadLine();
