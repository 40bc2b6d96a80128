#include "entry/program.h"

#include "comm/comm.h"
#include "comm/uart.h"
#include "door/input.h"
#include "door/local_ansi.h"
#include "door/output.h"
#include "door/setup.h"
#include "door/status.h"
#include "door/time_account.h"
#include "entry/installer.h"
#include "entry/visit.h"
#include "game/lobby.h"
#include "game/menu.h"
#include "platform/console.h"
#include "platform/runtime.h"
#include "text/players.h"

namespace {

std::string ArgumentOrEmpty(const std::vector<std::string>& args, size_t index) {
  return index < args.size() ? args[index] : std::string();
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
  ResetStatus();
  ResetLocalAnsiState();
  ResetTimeAccount();
  ResetComm();
}

void ProgramMain(const std::vector<std::string>& args) {
  ResetModuleState();
  ConsoleStart();
  UartReset();
  CommDefaults();
  DetectMultitasker();
  SeedRandom();
  if (!args.empty()) StartVisit(args[0], ArgumentOrEmpty(args, 1), ArgumentOrEmpty(args, 2));
  InstallerMode = true;
  InstallerMenu();
}
