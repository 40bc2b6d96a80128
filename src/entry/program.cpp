/*
 * Picks what one run of the process does from its argument list: a sysop option, a visit or the
 * installer. ProgramMain resets the module state first, then lets RunOption either end the process
 * or return, and only then starts the console and serial layer. A sysop option is a row in a table
 * that holds its argument limits and its function, so RunOption needs no branch for each one.
 * StartVisit and InstallerMenu do not return, so the branch taken there lasts until the process
 * halts.
 */
#include "entry/program.h"

#include "comm/comm.h"
#include "comm/uart.h"
#include "door/caller_terminal.h"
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
#include "platform/console/console.h"
#include "platform/console/nodes.h"
#include "platform/os/halt.h"
#include "platform/os/os.h"
#include "platform/runtime/random.h"
#include "text/players.h"

namespace {

const char* const UsageText =
    "usage: zot2                         the installer, on the sysop's terminal\n"
    "       zot2 NODE HOSTDIR MODULEDIR  one visit, as the host game starts it\n"
    "       zot2 --attach NODE [DIR]     the console of the visit on NODE in DIR\n"
    "       zot2 --nodes [DIR]           the visits running under DIR\n"
    "       zot2 --help | --version      this usage | the version\n";

using Arguments = std::vector<std::string>;

// An argument left out becomes an empty string, so the callee sees one form for both missing and
// empty.
std::string ArgumentOrEmpty(const Arguments& args, size_t index) {
  return index < args.size() ? args[index] : std::string();
}

// The sysop's options, each with the fewest and most arguments after it;
// what it runs gives the exit code.
struct SysopOption {
  const char* Name;
  size_t Fewest;
  size_t Most;
  int (*Run)(const Arguments& args);
};

// Each function gets the whole argument list, in which index 0 is the option itself and its own
// arguments start at 1.
const SysopOption SysopOptions[] = {
    {"--attach", 1, 2, [](const Arguments& args) { return AttachConsole(args[1], ArgumentOrEmpty(args, 2)); }},
    {"--nodes", 0, 1, [](const Arguments& args) { return ListNodes(ArgumentOrEmpty(args, 1)); }},
    {"--help", 0, 0,
     [](const Arguments&) {
       OsWriteStdout(UsageText);
       return 0;
     }},
    {"--version", 0, 0,
     [](const Arguments&) {
       OsWriteStdout("Wardwhistle " WW_VERSION "\n");
       return 0;
     }},
};

// A node name never starts with "--", so such a first argument is always
// one of the sysop's options; every other argument list is a visit or the
// installer, as it always was.
void RunOption(const Arguments& args) {
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. A
  // node such as 3 returns here and goes on to a visit.
  if (args.empty() || args[0].rfind("--", 0) != 0) return;
  const std::string& option = args[0];
  size_t given = args.size() - 1;
  const SysopOption* known = nullptr;
  for (const SysopOption& candidate : SysopOptions) {
    if (option == candidate.Name) known = &candidate;
  }
  // The limits count only what follows the option. "--attach 3 DIR" gives 2 and runs; "--nodes A
  // B" also gives 2, above its limit of 1, and falls through to the usage text and exit code 2.
  if (known != nullptr && given >= known->Fewest && given <= known->Most) Halt(known->Run(args));
  WriteStderrLine("zot2: " + (known != nullptr ? "wrong arguments for " + option : "unknown option " + option));
  OsWriteStderr(UsageText);
  Halt(2);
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
  ResetCallerTerminal();
}

void ProgramMain(const std::vector<std::string>& args) {
  ResetModuleState();
  RunOption(args);
  // The options have already halted by now, so they run without the console and serial layer being
  // started.
  ConsoleStart();
  UartReset();
  CommDefaults();
  DetectMultitasker();
  SeedRandom();
  if (!args.empty()) {
    ServeNodeConsole(args[0]);
    StartVisit(args[0], ArgumentOrEmpty(args, 1), ArgumentOrEmpty(args, 2));
  }
  // Reached only without arguments, since StartVisit never returns. The flag must be set before
  // the menu, which does not return either.
  InstallerMode = true;
  InstallerMenu();
}
