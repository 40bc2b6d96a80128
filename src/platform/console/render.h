#pragma once
// Drawing the console's screen on a terminal: a model of what one terminal
// shows (its size, cells, cursor, attribute in force) and the bytes that
// bring it up to the screen, changed cells only. The local mirror and
// every attached console keep one model each, so each gets exactly what
// it lacks.
//
// A terminal of 80x25 or more shows the screen at its top left, the rest
// blank. A smaller one shows what fits of it above its last row, and on
// that row a notice that the screen is 80x25 and the terminal is not.

#include <cstdint>
#include <string>

#include "platform/console/screen.h"

struct TerminalShadow {
  bool Valid{false};  // false: the terminal may show anything: clear it, draw everything
  int Columns{ScreenColumns};  // the terminal's size
  int Rows{ScreenRows};
  ScreenCells Cells{};
  int Column{0};  // where the terminal's cursor is; 0 when not known
  int Row{0};
  int Attr{-1};           // attribute in force on the terminal; -1 not known
  int CursorVisible{-1};  // -1 not known
};

// The terminal has (perhaps) changed size and shows what it likes: the next
// frame clears it and draws everything for the new size. A size below 1
// (a terminal that does not say) is taken for 80x25.
void ResizeShadow(TerminalShadow& shadow, int columns, int rows);
// What the terminal shows is not known any more (a write that failed).
void ForgetShadow(TerminalShadow& shadow);

// Appends to out what brings a terminal that shows shadow up to the screen:
// changed cells, one bell when bells > 0, the cursor position and its
// visibility (hidden while it stands outside what the terminal shows).
// Afterwards shadow describes the terminal as out leaves it.
void RenderFrame(TerminalShadow& shadow, const ScreenCells& cells, int column, int row, bool cursorVisible,
                 uint32_t bells, std::string& out);

// The SGR sequence that selects a PC attribute.
std::string AttributeSgr(uint8_t attr);
