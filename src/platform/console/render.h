#pragma once
// Drawing the console's screen on a terminal: a model of what one terminal
// shows (its cells, cursor, attribute in force) and the bytes that bring it
// up to the screen, changed cells only. The local mirror and every attached
// console keep one model each, so each gets exactly what it lacks.

#include <cstdint>
#include <string>

#include "platform/console/screen.h"

struct TerminalShadow {
  bool Valid{false};  // false: nothing on the terminal is known, draw everything
  ScreenCells Cells{};
  int Column{0};  // where the terminal's cursor is; 0 when not known
  int Row{0};
  int Attr{-1};           // attribute in force on the terminal; -1 not known
  int CursorVisible{-1};  // -1 not known
};

// Appends to out what brings a terminal that shows shadow up to the screen:
// changed cells, one bell when bells > 0, the cursor position and its
// visibility. Afterwards shadow describes the terminal as out leaves it.
void RenderFrame(TerminalShadow& shadow, const ScreenCells& cells, int column, int row, bool cursorVisible,
                 uint32_t bells, std::string& out);

// The SGR sequence that selects a PC attribute.
std::string AttributeSgr(uint8_t attr);
