#include "door/input.h"

#include <cstdint>

#include "comm/comm.h"
#include "door/idle_limit.h"
#include "door/node_log.h"
#include "door/output.h"
#include "door/setup.h"
#include "door/status.h"
#include "door/time_account.h"
#include "entry/run_state.h"
#include "platform/console/console.h"
#include "platform/console/keyboard.h"
#include "platform/console/screen_buffer.h"
#include "platform/lines/hostline.h"
#include "platform/os/signals.h"
#include "text/colour.h"
#include "text/prompts.h"

std::string StackedAnswers;
bool ChatActive = false;
bool KeyFromCaller = false;

namespace {

constexpr uint8_t Enter = 13;
constexpr uint8_t Backspace = 8;
constexpr uint8_t Delete = 127;
constexpr uint8_t Escape = 27;
constexpr int PassesPerTimeSlice = 100;
constexpr char ChatEnded = 3;

// The chat hands on its 3 to tell a key prompt that it ended; a line
// input takes it for what it is and leaves the line as it was.
bool ChatHandedOn = false;
// "Carrier Dropped" has been shown on the local screen in this visit.
bool CarrierDropReported = false;
// The sysop has been told of the signal that ends the visit.
bool SignalReported = false;

// A local key as the wait hands it on: plain keys as typed, the sysop's
// function keys carried out, every other extended key nothing (0).
uint8_t ReadLocalKey() {
  uint8_t key = ReadKey();
  if (key != 0) return key;
  uint8_t scan = ReadKey();
  if (scan >= 59 && scan <= 68) return uint8_t(SysopKey(scan - 58));
  return 0;
}

// Once the visit is to end (the carrier gone, the sysop's eject, the time
// used up, the caller idle too long) no key is taken: the wait hands on
// Enter at once, so that every prompt finishes and the visit reaches its
// end. Any key from either side is activity for the idle limit, also one
// that hands nothing on.
uint8_t WaitForKey() {
  int passes = 0;
  for (;;) {
    if (VisitEnding()) return Enter;
    uint8_t key = 0;
    bool typed = false;
    if (!LocalMode) {
      if (CommCharReady()) {
        char c = 0;
        CommReadChar(c);
        key = uint8_t(c);
        KeyFromCaller = true;
        typed = true;
      }
    }
    if (KeyPressed()) {
      key = ReadLocalKey();
      typed = true;
    }
    if (key != 0 && !EndRequested) return key;
    if (typed) StartIdleWatch();
    IdleLimitPass();
    if (++passes == PassesPerTimeSlice) {
      passes = 0;
      ReleaseTimeSlice();
    }
  }
}

// The count goes on after the wait, harmlessly: what falls due then only
// marks it, and the next wait's start clears the marks.
uint8_t KeyWait() {
  KeyFromCaller = false;
  StartIdleWatch();
  return WaitForKey();
}

// Why the line went, told before the carrier's own line: a signal (which
// takes the lines down), or a line that took nothing.
void ReportSignal() {
  if (SignalReported) return;
  SignalReported = true;
  std::string name = SignalName(HangupSignal());
  ConsoleWriteLine("");
  ConsoleWriteLine(name + " received, ending the visit.");
  FlushConsole();
  LogSignal();
  EndRequested = true;
}

void ReportStall() {
  std::string seconds = std::to_string(HostLineStallSeconds());
  ConsoleWriteLine("");
  ConsoleWriteLine("The caller's line took nothing for " + seconds + " seconds: counted as hung up.");
  NodeLog("stalled-line", {{"seconds", seconds}});
}

// Today's terminals send DEL for their Backspace key: from the caller it
// erases as Backspace does. (A local DEL, the PC keyboard's Ctrl-Backspace,
// stays what it is.)
uint8_t CallerBackspace(uint8_t key) { return key == Delete && KeyFromCaller ? Backspace : key; }

// Line input shows control and high characters as a point.
uint8_t FilterLineKey(uint8_t key) {
  if (key == Backspace || key == 9 || key == Enter) return key;
  if (key < 32 || key >= 127) return '.';
  return key;
}

// Takes the first answer off the stack (all of it when there is no ";").
std::string PopStackedAnswer() {
  size_t cut = StackedAnswers.find(';');
  std::string answer = StackedAnswers.substr(0, cut);
  StackedAnswers = cut == std::string::npos ? "" : StackedAnswers.substr(cut + 1);
  return answer;
}

std::string TypedLine() {
  std::string line;
  ChatHandedOn = false;
  for (;;) {
    char typed = GetKey();
    if (typed == ChatEnded && ChatHandedOn) {
      ChatHandedOn = false;
      continue;
    }
    uint8_t key = FilterLineKey(CallerBackspace(uint8_t(typed)));
    if (key == Enter) return line;
    if (key == Backspace) {
      if (!line.empty()) {
        line.pop_back();
        DoorWrite("\b \b");
      }
      continue;
    }
    if (line.size() < 255) line += char(key);
    DoorWrite(std::string(1, char(key)));
  }
}

// Moves the unfinished word to a new line once the chat reaches the right
// edge; a word with no blank before it on this line just starts a new one.
void WrapChatLine(int& wrapColumn, const std::string& word) {
  if (wrapColumn == 0) {
    DoorWriteLine("");
    return;
  }
  while (WhereX() > wrapColumn) DoorWrite("\b \b");
  DoorWriteLine("");
  DoorWrite(word);
  wrapColumn = 0;
}

}  // namespace

char GetKey() {
  for (;;) {
    uint8_t key = KeyWait();
    if (key != 1 && key != 14) return char(key);
  }
}

bool CarrierGone() { return LocalMode ? KeyboardGone() : !CommCarrier(); }

bool VisitEnding() {
  if (HangupSignalled()) ReportSignal();
  if (CarrierGone()) {
    if (LocalMode) {
      EndRequested = true;
    } else {
      CarrierLost();
    }
  }
  if (TimeLimitDue) CheckTimeLimit();
  if (StatusClockDue()) RefreshStatusClock();
  return EndRequested;
}

std::string DoorReadLine() {
  std::string line;
  if (!StackedAnswers.empty()) {
    line = PopStackedAnswer();
    if (!line.empty()) DoorWrite(line);
  }
  if (line.empty()) {
    line = TypedLine();
    if (line.find(';') != std::string::npos) {
      StackedAnswers = line;
      line = PopStackedAnswer();
    }
  }
  DoorWriteLine("");
  return line;
}

// Carrier is found missing before every send and at every key wait; the
// sysop is told once, and at once: the visit then ends without another
// wait, and the goodbye's screen would replace the line before it was drawn.
void CarrierLost() {
  EndRequested = true;
  if (CarrierDropReported) return;
  if (HangupSignalled())
    ReportSignal();
  else if (HostLineStalled(NodePort - 1))
    ReportStall();
  NodeLog("carrier-lost");
  ConsoleWriteLine("");
  ConsoleWriteLine("Carrier Dropped, returning to BBS.");
  FlushConsole();
  CarrierDropReported = true;
}

char SysopKey(int n) {
  char result = 0;
  switch (n) {
    case 1:
      ToggleHelp();
      break;
    case 2:
      if (!ChatActive) {
        ChatActive = true;
        NodeLog("chat-start");
        ChatMode();
        NodeLog("chat-end");
        ChatActive = false;
        ChatHandedOn = true;
        result = ChatEnded;
      }
      break;
    case 7:
    case 8:
      MinuteAdjustment = int16_t(MinuteAdjustment + (n == 7 ? 5 : -5));
      WatchTimeLimit();
      RefreshStatusClock();
      NodeLog("time-changed", {{"change", n == 7 ? "+5" : "-5"}, {"minutes-left", std::to_string(MinutesLeft())}});
      break;
    case 10:
      SysopEject();
      NodeLog("eject");
      EndRequested = true;
      break;
    default:
      break;
  }
  return result;
}

void ChatMode() {
  DoorWriteLine("");
  SetForeground(12);
  DoorWriteLine("Chat mode enabled. ESC exits.");
  SetForeground(9);
  bool lastFromCaller = false;
  int wrapColumn = 0;
  std::string word;
  uint8_t ch = 0;
  // The chat also ends with the visit (the caller's line gone, an eject
  // from inside the chat): nobody would ever press Escape then.
  while (ch != Escape) {
    ch = CallerBackspace(uint8_t(GetKey()));
    if (VisitEnding()) break;
    if (KeyFromCaller != lastFromCaller) {
      SetForeground(KeyFromCaller ? 14 : 9);
      lastFromCaller = KeyFromCaller;
    }
    DoorWrite(std::string(1, char(ch)));
    if (ch == Backspace) {
      DoorWrite(" \b");
      if (!word.empty()) word.pop_back();
    } else if (ch == Enter) {
      DoorWrite("\n");
      wrapColumn = 0;
      word.clear();
    } else if (ch == ' ') {
      wrapColumn = WhereX();
      word.clear();
    } else {
      word += char(ch);
    }
    if (WhereX() > 75) WrapChatLine(wrapColumn, word);
  }
  SetForeground(DefaultForeground);
}

void SysopEject() {
  DoorWriteLine("");
  DoorWriteLine("");
  SetColours(15, 0);
  DoorWrite("The SYSOP has terminated the game and is returning you to the BBS!");
  ReleaseTimeSlice();
  DelayMs(500);
  ReleaseTimeSlice();
}

void ResetDoorInput() {
  ChatHandedOn = false;
  StackedAnswers.clear();
  ChatActive = false;
  KeyFromCaller = false;
  CarrierDropReported = false;
  SignalReported = false;
}

std::string ReadLine() { return Cut255(LocalMode ? ConsoleReadLine(VisitEnding) : DoorReadLine()); }
