#include "comm/comm.h"
#include "comm/uart.h"
#include "door/idle_limit.h"
#include "door/input.h"
#include "door/local_ansi.h"
#include "door/node_log.h"
#include "door/node_status.h"
#include "door/output.h"
#include "door/setup.h"
#include "door/status.h"
#include "door/time_account.h"
#include "entry/installer.h"
#include "entry/run_state.h"
#include "entry/visit.h"
#include "game/lobby.h"
#include "game/menu.h"
#include "platform/console/attach.h"
#include "platform/console/nodes.h"
#include "platform/console/console.h"
#include "platform/os/halt.h"
#include "platform/runtime/random.h"
#include "text/players.h"

namespace {

std::string ArgumentOrEmpty(const std::vector<std::string>& args, size_t index) {
  return index < args.size() ? args[index] : std::string();
}

// The sysop's tools share the program but never start a visit; every
// other argument list is a visit or the installer, as it always was.
void RunSysopTool(const std::vector<std::string>& args) {
  if (args.empty()) return;
  if (args[0] == "--attach" && (args.size() == 2 || args.size() == 3))
    Halt(AttachConsole(args[1], ArgumentOrEmpty(args, 2)));
  if (args[0] == "--nodes" && args.size() <= 2) Halt(ListNodes(ArgumentOrEmpty(args, 1)));
}

}  // namespace

void ResetModuleState() {
  ResetRunState();
  ResetVisit();
  ResetInstaller();
  ResetPlayers();
  ResetMenu();
  ResetLobby();
  ResetDoorSetup();
  ResetDoorOutput();
  ResetDoorInput();
  ResetIdleLimit();
  ResetStatus();
  ResetLocalAnsiState();
  ResetTimeAccount();
  ResetComm();
  ResetNodeLogEvents();
  ResetNodeStatus();
}

void ProgramMain(const std::vector<std::string>& args) {
  ResetModuleState();
  RunSysopTool(args);
  ConsoleStart();
  UartReset();
  CommDefaults();
  DetectMultitasker();
  SeedRandom();
  if (!args.empty()) {
    ServeNodeConsole(args[0]);
    StartVisit(args[0], ArgumentOrEmpty(args, 1), ArgumentOrEmpty(args, 2));
  }
  InstallerMode = true;
  InstallerMenu();
}
