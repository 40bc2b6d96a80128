#pragma once
// The process-wide run state: the run mode and the flags every part of the
// module reads. A leaf: it includes nothing of ours, so reading a flag ties
// a file to nothing else.

#include <string>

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

void ResetRunState();
