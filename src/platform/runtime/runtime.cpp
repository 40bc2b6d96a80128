// RunProgram with the resets of every room, in the order the rooms
// register with each other.

#include "platform/runtime/runtime.h"

#include <cstdlib>

#include "platform/console/console.h"
#include "platform/console/screen_buffer.h"
#include "platform/console/terminal.h"
#include "platform/console/test_seam.h"
#include "platform/files/dos_path.h"
#include "platform/files/lock_file.h"
#include "platform/files/node_log.h"
#include "platform/lines/hostline.h"
#include "platform/os/calls.h"
#include "platform/os/event_loop.h"
#include "platform/os/halt.h"
#include "platform/os/os.h"
#include "platform/os/signals.h"
#include "platform/pc/bios.h"
#include "platform/pc/clock.h"
#include "platform/pc/fossil.h"
#include "platform/pc/uart_model.h"
#include "platform/runtime/random.h"

namespace {

// The terminal is the sysop's again: what ended the program stays on it.
void RestoreConsoleAtExit() {
  ConsoleStop();
  WriteKeptStderrLines();
}

void ReleaseHeldLock() { DosReleaseLock(); }

void ShowHaltReason(const std::string& line) { ConsoleWriteLine(line); }

// The console draws on the controlling terminal; stderr on a terminal is
// taken to be that one.
bool StderrUnderTheScreen() { return TerminalAttached() && OsIsTty(2); }

void InstallOnce() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  InstallSignalHandlers();
  AddFatalSignalCleanup(ConsoleEmergencyRestore);
  AddFatalSignalCleanup(DosReleaseLockInEmergency);
  std::atexit(RestoreConsoleAtExit);
}

void ResetPlatform() {
  ResetEventLoop();  // first: the other pieces register with it as they reset
  ResetHalt();
  ResetSignals();
  ResetRandom();
  ResetDosPaths();
  ResetLockFiles();
  ResetNodeLog();
  ResetClock();
  ResetConsole();
  ResetBios();
  ResetUartModels();  // the bus too, before the models claim its ports
  ResetHostLines();
  ResetFossil();
  SetHaltReasonSink(ShowHaltReason);
  SetStderrHeldQuery(StderrUnderTheScreen);
}

}  // namespace

std::vector<std::string> ArgumentsOf(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return args;
}

int RunProgram(const std::vector<std::string>& args, ProgramEntry entry) {
  InstallOnce();
  ResetPlatform();
  RunHalting([&] { entry(args); });
  // However the program ended, a lock held goes first: the other nodes
  // wait on it, and an exit procedure can wait long (a line draining).
  RunExitProcedure(ReleaseHeldLock);
  RunExitChain();
  RestoreConsoleAtExit();
  return ExitCode();
}

void ResetTestHooks() {
  ClearScriptedDraws();
  UseRealClock();
  ClearLocalKeyScript();
  RecordConsoleTranscript(false);
  ClearIntrAnswers();
  ResetOsCalls();
}
