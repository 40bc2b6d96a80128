// Frames for a terminal from a model of what it shows (tmux's tty.c does
// the same): cursor moves only where needed, the attribute only when it
// changes, CP437 glyphs as UTF-8.

#include "platform/console/render.h"

#include "platform/charset/cp437.h"

namespace {

// PC colour order (blue, green, cyan, red, ...) to the ANSI order (red,
// green, yellow, blue, ...).
constexpr int AnsiOfPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void MoveTo(TerminalShadow& t, std::string& out, int column, int row) {
  if (t.Column == column && t.Row == row) return;
  out += "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
  t.Column = column;
  t.Row = row;
}

void DrawCell(TerminalShadow& t, std::string& out, const ScreenCellValue& cell, int column, int row) {
  MoveTo(t, out, column, row);
  if (t.Attr != cell.Attr) {
    out += AttributeSgr(cell.Attr);
    t.Attr = cell.Attr;
  }
  out += Cp437Utf8(cell.Char);
  // After the last column the terminal's cursor waits to wrap; where it
  // is then differs between terminals, so the next cell moves explicitly.
  t.Column = column < ScreenColumns ? column + 1 : 0;
}

void DrawCells(TerminalShadow& t, std::string& out, const ScreenCells& cells) {
  for (int r = 0; r < ScreenRows; ++r) {
    for (int c = 0; c < ScreenColumns; ++c) {
      const ScreenCellValue& cell = cells[r][c];
      ScreenCellValue& shown = t.Cells[r][c];
      if (t.Valid && shown.Char == cell.Char && shown.Attr == cell.Attr) continue;
      DrawCell(t, out, cell, c + 1, r + 1);
      shown = cell;
    }
  }
  t.Valid = true;
}

}  // namespace

std::string AttributeSgr(uint8_t attr) {
  int foreground = attr & 7;
  bool bright = attr & 8;
  int background = (attr >> 4) & 7;
  std::string sgr = "\x1b[0;";
  if (bright) sgr += "1;";
  if (attr & 0x80) sgr += "5;";
  sgr += std::to_string(30 + AnsiOfPc[foreground]) + ";" + std::to_string(40 + AnsiOfPc[background]) + "m";
  return sgr;
}

void RenderFrame(TerminalShadow& shadow, const ScreenCells& cells, int column, int row, bool cursorVisible,
                 uint32_t bells, std::string& out) {
  DrawCells(shadow, out, cells);
  // One bell is enough to hear; a burst of them would only queue up.
  if (bells > 0) out += '\a';
  MoveTo(shadow, out, column, row);
  if (shadow.CursorVisible != int(cursorVisible)) {
    out += cursorVisible ? "\x1b[?25h" : "\x1b[?25l";
    shadow.CursorVisible = cursorVisible;
  }
}
