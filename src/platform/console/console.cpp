// The local console's binding to the terminal: taking it, mirroring the
// screen buffer there and to the attached consoles, and giving it back.

#include "platform/console/console.h"

#include "platform/console/keyboard.h"
#include "platform/console/screen_buffer.h"
#include "platform/console/server.h"
#include "platform/console/terminal.h"
#include "platform/console/test_seam.h"
#include "platform/lines/setting.h"
#include "platform/os/event_loop.h"
#include "platform/os/halt.h"
#include "platform/os/os.h"

namespace {

int MirrorHook = 0;  // the event loop's hook that mirrors the screen before a wait
// The terminal shows this screen: ConsoleStart bound it. The sysop's attach
// opens the same terminal for a visit's frames, which nothing here draws over.
bool Mirroring = false;

// The terminal given back: no more keys read from it, no more mirror on it.
void LetGoOfTerminal() {
  StopTerminalKeys();
  TerminalClose();
  Mirroring = false;
}

// A note about the node's console (a refused attach), on a line of its own.
void ShowNote(const std::string& line) {
  ConsoleWriteLine("");
  ConsoleWriteLine(line);
}

void FollowTestSeam() {
  if (TerminalDetachedForTests()) LetGoOfTerminal();
  FollowKeyScript();
}

// WARDWHISTLE_CONSOLE: "tty" (the default) takes the controlling terminal
// when it is the program's own, "none" never takes it; the console is then
// served on its socket only.
bool TerminalWanted() {
  std::string setting = OsGetEnv("WARDWHISTLE_CONSOLE");
  if (setting.empty() || setting == "tty") return true;
  if (setting == "none") return false;
  WriteStderrLine("WARDWHISTLE_CONSOLE \"" + setting + "\" is neither tty nor none; using tty");
  return true;
}

}  // namespace

void ConsoleStart() {
  if (TerminalDetachedForTests() || TerminalAttached()) return;
  if (!TerminalWanted()) return;
  // A caller on our standard streams means the BBS gave us no local
  // screen: the controlling terminal, if any, is not the sysop's.
  for (const char* name : {"WARDWHISTLE_COM1", "WARDWHISTLE_COM2", "WARDWHISTLE_COM3", "WARDWHISTLE_COM4"}) {
    if (IsStdioSetting(OsGetEnv(name))) return;
  }
  if (!TerminalOpen()) return;
  Mirroring = true;
  StartTerminalKeys();
}

void ConsoleStop() {
  FlushConsole();
  LetGoOfTerminal();
  ConsoleServerStop(ScreenBufferCells(), CursorColumn(), CursorRow(), CursorShown());
}

void ConsoleEmergencyRestore() {
  TerminalEmergencyRestore();
  ConsoleServerEmergencyRemove();
}

void FlushConsole() {
  uint32_t bells = TakeUnsentBells();
  if (Mirroring) TerminalDraw(ScreenBufferCells(), CursorColumn(), CursorRow(), CursorShown(), bells);
  // Put in the background, the program gives the terminal up for good.
  if (Mirroring && TerminalLost()) LetGoOfTerminal();
  ConsoleServerDraw(ScreenBufferCells(), CursorColumn(), CursorRow(), CursorShown(), bells);
}

void ResetConsole() {
  LetGoOfTerminal();
  SetConsoleNoteSink(ShowNote);
  SetTestSeamListener(FollowTestSeam);
  ResetConsoleServer();
  ResetScreenBuffer();
  ClearConsoleTranscript();
  ResetKeyboard();
  LoopRemoveBeforeWait(MirrorHook);
  MirrorHook = LoopBeforeWait([] {
    FlushConsole();
    return false;
  });
}
