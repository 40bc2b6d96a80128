#include "door/status.h"

#include <string>

#include "door/output.h"
#include "door/setup.h"
#include "door/time_account.h"
#include "entry/run_state.h"
#include "platform/console/screen_buffer.h"
#include "platform/pc/bios.h"
#include "platform/pc/clock.h"

int LastSecondsShown = 0;
int StatusForeground = 7;
int StatusBackground = 1;

namespace {

const std::string Title = "Wardwhistle 2.50";
const std::string HelpText =
    " F1=Help Toggle \xB3 F2=Chat \xB3 F7=+5Min \xB3 F8=-5Min \xB3 F10=Eject \xB3";
constexpr int StatusRow = ScreenRows;
constexpr int ClockColumn = 74;

// What the status routines take over while they draw, given back after.
struct SavedScreen {
  int Column{1};
  int Row{1};
  int Foreground{0};
  int Background{0};
};

SavedScreen EnterStatusRow() {
  SavedScreen saved{WhereX(), WhereY(), LocalForegroundSet, LocalBackgroundSet};
  HideCursor();
  SetWindow(1, 1, ScreenColumns, ScreenRows);
  SetLocalForeground(StatusForeground);
  SetLocalBackground(StatusBackground);
  return saved;
}

void LeaveStatusRow(const SavedScreen& saved) {
  SetLocalForeground(saved.Foreground);
  SetLocalBackground(saved.Background);
  SetWindow(1, 1, ScreenColumns, ScreenRows - 1);
  GotoXY(saved.Column, saved.Row);
  ShowCursor();
}

// Writes on the status row without ever reaching its last cell: the
// console wraps after its last column, and a wrap on the last row of the
// whole-screen window would scroll the visit's text up. (A clock too long
// to end before the last column starts further left for the same reason.)
void WriteOnStatusRow(int column, const std::string& text) {
  GotoXY(column, StatusRow);
  int room = ScreenColumns - column;
  ConsoleWrite(text.substr(0, room > 0 ? size_t(room) : 0));
}

void ClearStatusRowFrom(int column) {
  GotoXY(column, StatusRow);
  ClearToEndOfLine();
}

std::string ClockText(int32_t secondsLeft) {
  int32_t minutes = secondsLeft / 60;
  int32_t seconds = secondsLeft % 60;
  return std::to_string(minutes) + ":" + (seconds < 10 ? "0" : "") + std::to_string(seconds);
}

int32_t SecondsLeft() {
  ElapsedHms e = ElapsedTime();
  int32_t granted = (int32_t(TimeLeft) + int32_t(MinuteAdjustment)) * 60;
  return granted - (e.Hours * 3600 + e.Minutes * 60 + e.Seconds);
}

void DrawClock(int32_t secondsLeft) {
  std::string clock = ClockText(secondsLeft);
  int column = ClockColumn;
  if (column + int(clock.size()) > ScreenColumns) column = ScreenColumns - int(clock.size());
  ClearStatusRowFrom(column);
  WriteOnStatusRow(column, clock);
  LastSecondsShown = secondsLeft % 60;
}

// The clock's minutes move while the door waits, too: a timer falls due
// when they next change (a moment after the clock's second passes from
// :00 to :59) and marks the clock due; the key wait then redraws it.
int ClockTimer = 0;
bool ClockDue = false;

// Armed once for the next change: the moment does not move while the
// visit runs (the sysop's changes are whole minutes), so a text written
// meanwhile costs nothing here.
void WatchClock(int32_t secondsLeft) {
  if (ClockTimer != 0 || secondsLeft < 1) return;
  constexpr int64_t Margin = 20;  // milliseconds, so the new minute has come
  int64_t toNextSecond = 1000 - int64_t(GetTime().Hundredths) * 10;
  int64_t milliseconds = toNextSecond + int64_t(secondsLeft % 60) * 1000 + Margin;
  ClockTimer = ClockTimerAfter(milliseconds, [] {
    ClockTimer = 0;
    ClockDue = true;
  });
}

}  // namespace

void UpdateStatusLine() {
  // The time check comes first and in the text window: its empty line
  // belongs with the visit's text, and written on row 25 of the whole
  // screen it would scroll the status row into the window.
  bool timeUsedUp = CheckTimeLimit();
  SavedScreen saved = EnterStatusRow();
  bool redrawn = StatusRedrawPending;
  if (redrawn) {
    ClearStatusRowFrom(1);
    WriteOnStatusRow(ScreenColumns / 2 - int(Title.size()) / 2, Title);
  }
  StatusRedrawPending = false;
  if (!timeUsedUp) {
    int32_t left = SecondsLeft();
    if (redrawn || left % 60 != LastSecondsShown) DrawClock(left);
    WatchClock(left);
  }
  LeaveStatusRow(saved);
}

// Only the normal row's clock is redrawn: the help line stays until the
// next text, and the row is not drawn before the visit's first text. The
// time limit is left to its own watch.
void RefreshStatusClock() {
  ClockDue = false;
  if (StatusRedrawPending || MinutesLeft() < 1) return;
  SavedScreen saved = EnterStatusRow();
  int32_t left = SecondsLeft();
  DrawClock(left);
  WatchClock(left);
  LeaveStatusRow(saved);
}

bool StatusClockDue() { return ClockDue; }

void ShowHelpLine() {
  LastSecondsShown = 999;
  SavedScreen saved = EnterStatusRow();
  ClearStatusRowFrom(1);
  WriteOnStatusRow(1, HelpText);
  LeaveStatusRow(saved);
  StatusRedrawPending = true;
}

void ToggleHelp() {
  if (HelpShown) {
    HelpShown = false;
    UpdateStatusLine();
    return;
  }
  HelpShown = true;
  ShowHelpLine();
  StatusRedrawPending = true;
}

Adapter AdapterType() {
  Registers r;
  r.ax = 0x1200;
  r.bx = 0x0010;
  Intr(0x10, r);
  if (r.bx != 0x0010) {
    Registers again;
    again.ax = 0x1200;
    again.bx = 0x0010;
    Intr(0x10, again);
    return again.bh() == 0 ? Adapter::EgaColour : Adapter::EgaMonochrome;
  }
  Registers equipment;
  Intr(0x11, equipment);
  int initialMode = (equipment.al() >> 4) & 3;
  return initialMode == 3 ? Adapter::Monochrome : Adapter::Cga;
}

int CharacterHeight() {
  switch (AdapterType()) {
    case Adapter::Monochrome:
      return 14;
    case Adapter::Cga:
      return 8;
    case Adapter::EgaMonochrome:
    case Adapter::EgaColour:
    default: {
      Registers r;
      r.ax = 0x1130;
      r.bx = 0;
      Intr(0x10, r);
      return r.cx;
    }
  }
}

void ShowCursor() {
  int height = CharacterHeight();
  Registers r;
  r.ax = 0x0100;
  r.cx = uint16_t(((height - 2) & 0xFF) << 8 | ((height - 1) & 0xFF));
  Intr(0x10, r);
}

void HideCursor() {
  Registers r;
  r.ax = 0x0100;
  r.cx = 0x2000;
  Intr(0x10, r);
}

void ResetStatus() {
  ClockCancelTimer(ClockTimer);
  ClockTimer = 0;
  ClockDue = false;
  LastSecondsShown = 0;
  StatusForeground = 7;
  StatusBackground = 1;
}
