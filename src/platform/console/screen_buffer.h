#pragma once
// The console's screen: the 80x25 cells (screen.h) of (code page 437 byte,
// attribute) with a text window, a cursor, an attribute in force, the
// cursor's shape and the video mode. What the door draws goes here; the
// console mirrors it to the terminal and to attached consoles.
// Rows and columns are 1-based.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/console/screen.h"

// Window in absolute coordinates; the cursor goes to its top left.
void SetWindow(int left, int top, int right, int bottom);
int WindowTop();
int WindowBottom();
// Cursor inside the window; a position outside it is ignored.
void GotoXY(int column, int row);
int WhereX();  // column in the window
int WhereY();  // row in the window
void SetTextAttr(uint8_t attr);
uint8_t GetTextAttr();

// Writes bytes at the cursor in the current attribute. 7 rings the bell,
// 8 moves one column left (not past the window's left edge), 10 moves to
// the next row (same column), scrolling the window at its bottom, 13 goes
// to the window's left edge; every other byte is shown as its glyph, and
// writing past the right edge wraps to the next row.
void ConsoleWrite(std::string_view bytes);
void ConsoleWriteLine(std::string_view bytes);  // bytes, then CR LF
void ClearWindow();  // current attribute, cursor home
void ClearToEndOfLine();
// Cursor shape in scan lines; start with bit 5 set (0x20) hides it.
void SetCursorShape(uint8_t start, uint8_t end);
uint16_t CursorShape();
bool CursorShown();
uint8_t VideoMode();
void SetVideoMode(uint8_t mode);

ScreenCellValue ScreenCell(int column, int row);  // absolute
const ScreenCells& ScreenBufferCells();
std::string ScreenRowText(int row);  // the bytes of a row
int CursorColumn();  // absolute
int CursorRow();     // absolute
uint32_t BellCount();
// The bells rung since the last call: for the mirror, which rings them.
uint32_t TakeUnsentBells();
// How many bytes ConsoleWrite was given since the reset: a sign of
// activity that costs nothing to keep.
uint64_t ConsoleBytesWritten();

void ResetScreenBuffer();
