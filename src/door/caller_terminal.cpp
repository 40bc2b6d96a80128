/*
 * Puts the host line's findings about the caller's terminal into text for the console and the
 * caller. The findings are asked for anew at each call; the only state kept here is whether the
 * small-window notice was shown.
 */
#include "door/caller_terminal.h"

#include "door/setup.h"
#include "entry/run_state.h"
#include "platform/console/screen.h"
#include "platform/console/screen_buffer.h"
#include "platform/lines/hostline.h"
#include "text/colour.h"

namespace {

// The caller's screen has no status row: the game's text takes one row
// less than the console's.
constexpr int CallerRows = ScreenRows - 1;

bool WindowTold = false;

bool OnALine() { return !LocalMode && NodePort >= 1; }

std::string Size(int columns, int rows) { return std::to_string(columns) + "x" + std::to_string(rows); }

}  // namespace

void AwaitCallerTerminal() {
  if (!OnALine()) return;
  HostLineAwaitTerminal(NodePort - 1);
  std::string charset = CallerCharset();
  if (!charset.empty())
    ConsoleWriteLine(std::string("Caller's terminal: ") + (charset == "utf8" ? "UTF-8" : "code page 437"));
  std::string window = CallerWindow();
  if (!window.empty()) ConsoleWriteLine("Caller's window: " + window);
}

std::string CallerCharset() { return OnALine() ? HostLineCharset(NodePort - 1) : ""; }

std::string CallerWindow() {
  int columns = 0, rows = 0;
  if (!OnALine() || !HostLineWindow(NodePort - 1, columns, rows)) return "";
  return Size(columns, rows);
}

void TellSmallWindowOnce() {
  int columns = 0, rows = 0;
  if (WindowTold || !OnALine() || !HostLineWindow(NodePort - 1, columns, rows)) return;
  // An 80x24 window passes, 79x24 or 80x23 does not. Returning before the flag is set lets a later
  // call still tell a caller whose window has shrunk.
  if (columns >= ScreenColumns && rows >= CallerRows) return;
  WindowTold = true;
  ShowLine("`@This game is drawn for `%" + Size(ScreenColumns, ScreenRows) + "`@; your window is `%" +
           Size(columns, rows) + "`8.`7");
}

void ResetCallerTerminal() { WindowTold = false; }
