// The local keyboard: the terminal's bytes decoded into the queue as the
// event loop reads them, the attached consoles' keys, and the key waits.

#include "platform/console/keyboard.h"

#include "platform/console/keys.h"
#include "platform/console/screen_buffer.h"
#include "platform/console/server.h"
#include "platform/console/terminal.h"
#include "platform/console/test_seam.h"
#include "platform/os/event_loop.h"
#include "platform/os/signals.h"

namespace {

constexpr int TickMs = 55;

struct KeyboardState {
  std::string Queue;  // decoded keys not read yet
  TimedKeyDecoder Decoder;
  bool Gone{false};
  int Watch{0};  // the event loop's watch of the terminal
};

KeyboardState Keyboard;

void PassTheTime(int milliseconds) { LoopRunOnce(milliseconds); }
ConsoleIdler Idler = PassTheTime;  // wiring: kept by ResetKeyboard

void EndSequence() { Keyboard.Queue += EndKeySequence(Keyboard.Decoder); }

// The terminal has something: keys into the queue. An unfinished escape
// sequence waits a short time for the rest; then a lone ESC is Escape.
void OnTerminalInput(short revents) {
  std::string bytes;
  if (!TerminalReadInput(revents, bytes)) Keyboard.Gone = true;
  Keyboard.Queue += FeedKeys(Keyboard.Decoder, bytes, EndSequence);
  if (Keyboard.Gone) {
    StopTerminalKeys();
    Keyboard.Queue += FlushKeyDecoder(Keyboard.Decoder.Decoder);
  }
}

// Keys typed on attached consoles act exactly as the local keyboard's; the
// event loop has read them from the console's socket.
void TakeAttachedKeys() {
  if (ConsoleServerRunning()) Keyboard.Queue += ConsoleServerTakeKeys();
}

uint8_t TakeQueuedKey() {
  uint8_t key = uint8_t(Keyboard.Queue[0]);
  Keyboard.Queue.erase(0, 1);
  return key;
}

// While a script stands in, the terminal is watched for nothing: what is
// typed there waits until the terminal's keys count again.
short TerminalEvents() { return KeyScriptOn() ? 0 : POLLIN; }

}  // namespace

// The queue is filled by the event loop as the terminal sends: asking
// costs nothing, and the key wait asks on every pass.
bool KeyPressed() {
  if (KeyScriptOn()) return ScriptedKeysLeft() > 0;
  TakeAttachedKeys();
  return !Keyboard.Queue.empty();
}

bool KeyboardGone() {
  if (HangupSignalled()) return true;  // the program is to end: nobody answers
  if (KeyScriptOn()) return false;
  return Keyboard.Queue.empty() && (!TerminalAttached() || Keyboard.Gone);
}

uint8_t ReadKey() { return ReadKeyUnless(nullptr); }

uint8_t ReadKeyUnless(bool (*stop)()) {
  for (;;) {
    if (KeyScriptOn()) {
      char key = 0;
      if (NextScriptedKey(key)) return uint8_t(key);
      if (stop && stop()) return 13;
      KeyScriptUsedUp();
    }
    TakeAttachedKeys();
    if (!Keyboard.Queue.empty()) return TakeQueuedKey();
    if (KeyboardGone() || (stop && stop())) return 13;
    Idler(TickMs);
  }
}

std::string ConsoleReadLine(bool (*stop)()) {
  std::string line;
  for (;;) {
    uint8_t key = ReadKeyUnless(stop);
    if (key == 13) break;
    if (key == 0) {
      ReadKey();  // the scan code of an extended key: no editing meaning here
    } else if (key == 8) {
      if (!line.empty()) {
        line.pop_back();
        ConsoleWrite("\b \b");
      }
    } else if (key >= 32 && line.size() < 255) {
      line += char(key);
      ConsoleWrite(std::string(1, char(key)));
    }
  }
  ConsoleWrite("\r\n");
  return line;
}

void SetConsoleIdler(ConsoleIdler idler) { Idler = idler ? idler : PassTheTime; }

int ConsoleInputFd() {
  if (KeyScriptOn() || Keyboard.Gone || !TerminalAttached()) return -1;
  return TerminalFd();
}

void StartTerminalKeys() {
  StopTerminalKeys();
  Keyboard.Gone = false;
  if (TerminalAttached()) Keyboard.Watch = LoopWatch(TerminalFd(), TerminalEvents(), OnTerminalInput);
}

void StopTerminalKeys() {
  LoopUnwatch(Keyboard.Watch);
  Keyboard.Watch = 0;
  StopKeyTimer(Keyboard.Decoder);
}

void FollowKeyScript() { LoopSetEvents(Keyboard.Watch, TerminalEvents()); }

void ResetKeyboard() {
  StopTerminalKeys();
  Keyboard = KeyboardState{};
}
