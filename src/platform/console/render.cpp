// Frames for a terminal from a model of what it shows (tmux's tty.c does
// the same): cursor moves only where needed, the attribute only when it
// changes, CP437 glyphs as UTF-8, and only what fits the terminal.

#include "platform/console/render.h"

#include <algorithm>
#include <vector>

#include "platform/charset/cp437.h"

namespace {

// PC colour order (blue, green, cyan, red, ...) to the ANSI order (red,
// green, yellow, blue, ...).
constexpr int AnsiOfPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

bool Small(const TerminalShadow& t) { return t.Columns < ScreenColumns || t.Rows < ScreenRows; }
int ShownColumns(const TerminalShadow& t) { return std::min(ScreenColumns, t.Columns); }
int ShownRows(const TerminalShadow& t) { return Small(t) ? std::min(ScreenRows, t.Rows - 1) : ScreenRows; }

void MoveTo(TerminalShadow& t, std::string& out, int column, int row) {
  if (t.Column == column && t.Row == row) return;
  out += "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
  t.Column = column;
  t.Row = row;
}

void SetAttr(TerminalShadow& t, std::string& out, uint8_t attr) {
  if (t.Attr == attr) return;
  out += AttributeSgr(attr);
  t.Attr = attr;
}

// After the last column the terminal's cursor waits to wrap; where it is
// then differs between terminals, so the next cell moves explicitly.
void Advance(TerminalShadow& t, int column) { t.Column = column < t.Columns ? column + 1 : 0; }

void DrawCell(TerminalShadow& t, std::string& out, const ScreenCellValue& cell, int column, int row) {
  MoveTo(t, out, column, row);
  SetAttr(t, out, cell.Attr);
  out += Cp437Utf8(cell.Char);
  Advance(t, column);
}

void DrawCells(TerminalShadow& t, std::string& out, const ScreenCells& cells) {
  const int rows = ShownRows(t), columns = ShownColumns(t);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) {
      const ScreenCellValue& cell = cells[r][c];
      ScreenCellValue& shown = t.Cells[r][c];
      if (t.Valid && shown.Char == cell.Char && shown.Attr == cell.Attr) continue;
      DrawCell(t, out, cell, c + 1, r + 1);
      shown = cell;
    }
  }
  t.Valid = true;
}

struct NoticePart {
  uint8_t Attr;
  std::string Text;
};

// On the terminal's last row, in the module's colours: light red for what
// is wrong, yellow for the sizes, white words, grey punctuation.
void DrawNotice(TerminalShadow& t, std::string& out) {
  const std::string terminal = std::to_string(t.Columns) + "x" + std::to_string(t.Rows);
  const std::string screen = std::to_string(ScreenColumns) + "x" + std::to_string(ScreenRows);
  const std::vector<NoticePart> notice = {
      {0x0C, "The screen is "}, {0x0E, screen}, {0x08, ", "}, {0x0F, "this terminal "}, {0x0E, terminal},
      {0x08, "."}};
  MoveTo(t, out, 1, t.Rows);
  int room = t.Columns;
  for (const NoticePart& part : notice) {
    if (room <= 0) break;
    SetAttr(t, out, part.Attr);
    out += part.Text.substr(0, size_t(room));
    room -= int(part.Text.size());
  }
  t.Column = 0;  // perhaps at the edge, waiting to wrap
}

}  // namespace

void ResizeShadow(TerminalShadow& shadow, int columns, int rows) {
  if (columns < 1 || rows < 1) {
    columns = ScreenColumns;
    rows = ScreenRows;
  }
  shadow.Columns = columns;
  shadow.Rows = rows;
  ForgetShadow(shadow);
}

void ForgetShadow(TerminalShadow& shadow) { shadow.Valid = false; }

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
  bool whole = !shadow.Valid;
  if (whole) {
    out += "\x1b[0m\x1b[2J";
    shadow.Attr = -1;
    shadow.Column = 0;
  }
  DrawCells(shadow, out, cells);
  if (whole && Small(shadow)) DrawNotice(shadow, out);
  // One bell is enough to hear; a burst of them would only queue up.
  if (bells > 0) out += '\a';
  bool inView = column <= ShownColumns(shadow) && row <= ShownRows(shadow);
  if (inView) MoveTo(shadow, out, column, row);
  bool visible = cursorVisible && inView;
  if (shadow.CursorVisible != int(visible)) {
    out += visible ? "\x1b[?25h" : "\x1b[?25l";
    shadow.CursorVisible = visible;
  }
}
