#include "text/prompts.h"

#include <cmath>

#include "door/input.h"
#include "entry/run_state.h"
#include "platform/console/keyboard.h"
#include "platform/os/signals.h"
#include "platform/pc/clock.h"
#include "text/colour.h"

namespace {

constexpr uint32_t LastTickOfDay = TicksPerDay - 1;
constexpr char Enter = 13;

// Shows as "<HiTaNyKeY>": capitals grey, small letters in random colours.
const std::string PausePrompt = "`%<`7H`?i`7T`?a`7N`?y`7K`?e`7Y`%>";

// A delay ends once the visit is to end, and at once when a signal came:
// the program is to exit then, even where no carrier is looked at.
bool DelayCut() { return EndRequested || HangupSignalled(); }

// Waits until the tick counter restarts at midnight, or the visit is to end.
void WaitForMidnight() {
  uint32_t last = BiosTicks();
  while (!DelayCut()) {
    uint32_t now = BiosTicks();
    if (now < last) return;
    last = now;
  }
}

}  // namespace

char UpperLetter(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

// A visit that is to end waits for nothing: the delay ends at once, and
// does not even read the clock (a second read within one tick sleeps
// until the next).
void DelayMs(uint32_t milliseconds) {
  if (DelayCut()) return;
  uint32_t ticks = static_cast<uint32_t>(std::lround(milliseconds / MillisecondsPerTick));
  uint32_t target = BiosTicks() + ticks;  // at most 0x1800AF + 78,196,225: no wrap
  // An end past midnight is counted on the next day's ticks, so the delay
  // lasts as long as it would at noon.
  while (!DelayCut() && target > LastTickOfDay) {
    target -= TicksPerDay;
    WaitForMidnight();
  }
  while (!DelayCut() && BiosTicks() < target) {
  }
}

char ReadPromptKey() {
  if (VisitEnding()) return Enter;
  if (!LocalMode) return GetKey();
  for (;;) {
    // A keyboard that is gone gives Enter, and so does the time running
    // out during the wait; VisitEnding then tells why.
    uint8_t key = ReadKeyUnless(VisitEnding);
    if (key != 0) return static_cast<char>(key);
    // Function keys act only for a serial caller: drop the scan code too.
    ReadKey();
  }
}

// A visit that is to end, before or during the pause, skips the rest of it.
void PauseForKey() {
  if (VisitEnding()) return;
  int pieces = 0;
  for (size_t i = 0; i < PausePrompt.size(); ++pieces) {
    size_t length = PausePrompt[i] == '`' ? 3 : 1;
    ShowText(PausePrompt.substr(i, length));
    DelayMs(50);
    i += length;
  }
  ReadPromptKey();
  if (VisitEnding()) return;
  for (int i = 0; i < pieces; ++i) ShowText("\x1b[1D");
  for (int i = 0; i < pieces; ++i) {
    ShowText(" ");
    DelayMs(50);
  }
  ShowLine("");
}

// Nobody answers a visit that is to end: the answer is then no, the default
// of every question of a game under way (no trade-in, no further game).
bool AskYesNo(const std::string& question) {
  while (!VisitEnding()) {
    ShowLine("");
    ShowText("  " + question + " `2[`0Y`2/`0N`2]  ");
    char key = UpperLetter(ReadPromptKey());
    if (VisitEnding()) break;
    if (key == 'Y' || key == 'N') {
      ShowLine("");
      return key == 'Y';
    }
  }
  return false;
}

std::string UpperCaseText(const std::string& text) {
  std::string upper = text;
  UpperCaseInPlace(upper);
  return upper;
}

void UpperCaseInPlace(std::string& text) {
  for (char& c : text) c = UpperLetter(c);
}

void ShowLineAndPause(const std::string& line) {
  ShowLine(line);
  PauseForKey();
}
