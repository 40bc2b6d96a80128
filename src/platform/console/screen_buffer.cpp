// The console's screen buffer: its window, cursor and attribute, and the
// writes, clears and scrolls within the window.

#include "platform/console/screen_buffer.h"

#include <algorithm>
#include <cstring>

#include "platform/console/test_seam.h"

namespace {

constexpr uint16_t NormalCursorShape = 0x0607;
constexpr uint16_t CursorHiddenBit = 0x2000;
constexpr uint8_t TextMode80x25Colour = 3;

struct ScreenState {
  ScreenCells Cells{};
  int Left{1}, Top{1}, Right{ScreenColumns}, Bottom{ScreenRows};  // the window
  int Column{1}, Row{1};                                          // absolute cursor
  uint8_t Attr{7};
  uint16_t Shape{NormalCursorShape};
  uint8_t Mode{TextMode80x25Colour};
  uint32_t Bells{0};
  uint32_t BellsUnsent{0};
  uint64_t Written{0};  // bytes given to ConsoleWrite
};

ScreenState Screen;

void FillCells(int left, int top, int right, int bottom, uint8_t attr) {
  for (int r = top; r <= bottom; ++r) {
    for (int c = left; c <= right; ++c) Screen.Cells[r - 1][c - 1] = ScreenCellValue{' ', attr};
  }
}

void ScrollWindowUp() {
  // Each row of the window is one run of cells, and a window as wide as
  // the screen (a visit's) is one run of rows: copied whole.
  int width = Screen.Right - Screen.Left + 1;
  if (width == ScreenColumns) {
    std::memmove(Screen.Cells[Screen.Top - 1], Screen.Cells[Screen.Top],
                 size_t(Screen.Bottom - Screen.Top) * sizeof Screen.Cells[0]);
  } else {
    for (int r = Screen.Top; r < Screen.Bottom; ++r) {
      const ScreenCellValue* from = &Screen.Cells[r][Screen.Left - 1];
      std::copy(from, from + width, &Screen.Cells[r - 1][Screen.Left - 1]);
    }
  }
  FillCells(Screen.Left, Screen.Bottom, Screen.Right, Screen.Bottom, Screen.Attr);
}

void LineFeed() {
  if (Screen.Row < Screen.Bottom) {
    ++Screen.Row;
  } else {
    ScrollWindowUp();
  }
}

bool IsControl(uint8_t byte) { return byte == 7 || byte == 8 || byte == 10 || byte == 13; }

void WriteControl(uint8_t byte) {
  switch (byte) {
    case 7:
      ++Screen.Bells;
      ++Screen.BellsUnsent;
      break;
    case 8:
      if (Screen.Column > Screen.Left) --Screen.Column;
      break;
    case 10:
      LineFeed();
      break;
    default:  // 13
      Screen.Column = Screen.Left;
  }
}

// Stores the glyphs at the start of bytes, up to the first control or the
// window's right edge, in one pass (the cursor kept in locals, which the
// cell stores cannot alias); wraps at the edge. Returns how many it took.
size_t PutGlyphs(std::string_view bytes) {
  ScreenCellValue* row = Screen.Cells[Screen.Row - 1];
  int column = Screen.Column;
  const int right = Screen.Right;
  const uint8_t attr = Screen.Attr;
  size_t n = 0;
  while (n < bytes.size() && column <= right && !IsControl(uint8_t(bytes[n]))) {
    row[column - 1] = ScreenCellValue{uint8_t(bytes[n]), attr};
    ++column;
    ++n;
  }
  Screen.Column = column;
  if (column > right) {
    Screen.Column = Screen.Left;
    LineFeed();
  }
  return n;
}

bool ValidWindow(int left, int top, int right, int bottom) {
  return left >= 1 && top >= 1 && right <= ScreenColumns && bottom <= ScreenRows && left <= right && top <= bottom;
}

}  // namespace

void SetWindow(int left, int top, int right, int bottom) {
  if (!ValidWindow(left, top, right, bottom)) return;
  Screen.Left = left;
  Screen.Top = top;
  Screen.Right = right;
  Screen.Bottom = bottom;
  Screen.Column = left;
  Screen.Row = top;
}

int WindowTop() { return Screen.Top; }
int WindowBottom() { return Screen.Bottom; }

void GotoXY(int column, int row) {
  int c = Screen.Left + column - 1;
  int r = Screen.Top + row - 1;
  if (column < 1 || row < 1 || c > Screen.Right || r > Screen.Bottom) return;
  Screen.Column = c;
  Screen.Row = r;
}

int WhereX() { return Screen.Column - Screen.Left + 1; }
int WhereY() { return Screen.Row - Screen.Top + 1; }
void SetTextAttr(uint8_t attr) { Screen.Attr = attr; }
uint8_t GetTextAttr() { return Screen.Attr; }

void ConsoleWrite(std::string_view bytes) {
  Screen.Written += bytes.size();
  NoteConsoleBytes(bytes);
  for (size_t i = 0; i < bytes.size();) {
    if (IsControl(uint8_t(bytes[i])))
      WriteControl(uint8_t(bytes[i++]));
    else
      i += PutGlyphs(bytes.substr(i));
  }
}

void ConsoleWriteLine(std::string_view bytes) {
  ConsoleWrite(bytes);
  ConsoleWrite("\r\n");
}

void ClearWindow() {
  FillCells(Screen.Left, Screen.Top, Screen.Right, Screen.Bottom, Screen.Attr);
  Screen.Column = Screen.Left;
  Screen.Row = Screen.Top;
}

void ClearToEndOfLine() { FillCells(Screen.Column, Screen.Row, Screen.Right, Screen.Row, Screen.Attr); }

void SetCursorShape(uint8_t start, uint8_t end) { Screen.Shape = uint16_t(start << 8 | end); }
uint16_t CursorShape() { return Screen.Shape; }
bool CursorShown() { return !(Screen.Shape & CursorHiddenBit); }
uint8_t VideoMode() { return Screen.Mode; }

// A mode set clears the screen, as the video BIOS does; the window stays.
void SetVideoMode(uint8_t mode) {
  Screen.Mode = mode;
  FillCells(1, 1, ScreenColumns, ScreenRows, 7);
  Screen.Shape = NormalCursorShape;
  Screen.Column = Screen.Left;
  Screen.Row = Screen.Top;
}

ScreenCellValue ScreenCell(int column, int row) {
  if (column < 1 || column > ScreenColumns || row < 1 || row > ScreenRows) return ScreenCellValue{};
  return Screen.Cells[row - 1][column - 1];
}

const ScreenCells& ScreenBufferCells() { return Screen.Cells; }

std::string ScreenRowText(int row) {
  std::string text;
  for (int c = 1; c <= ScreenColumns; ++c) text += char(ScreenCell(c, row).Char);
  return text;
}

int CursorColumn() { return Screen.Column; }
int CursorRow() { return Screen.Row; }
uint32_t BellCount() { return Screen.Bells; }

uint32_t TakeUnsentBells() {
  uint32_t bells = Screen.BellsUnsent;
  Screen.BellsUnsent = 0;
  return bells;
}

uint64_t ConsoleBytesWritten() { return Screen.Written; }

void ResetScreenBuffer() {
  Screen = ScreenState{};
  FillCells(1, 1, ScreenColumns, ScreenRows, 7);
}
