/*
 * Holds the run mode, the shared flags and the visit's names, and puts them back to their starting
 * values.
 */
#include "entry/run_state.h"

bool InstallerMode = false;
bool LocalMode = false;
bool EndRequested = false;
bool HelpShown = false;
bool StatusRedrawPending = true;
bool HostDirChosen = false;
std::string BlankLine;
std::string NodeName;
std::string HostDir;
std::string ModuleDir;

void ResetRunState() {
  InstallerMode = false;
  LocalMode = false;
  EndRequested = false;
  HelpShown = false;
  StatusRedrawPending = true;
  HostDirChosen = false;
  BlankLine.clear();
  // The blanks exist only after a reset; clearing first keeps repeated resets at 240.
  for (int i = 0; i < 240; ++i) BlankLine += ' ';
  NodeName.clear();
  HostDir.clear();
  ModuleDir.clear();
}
