#pragma once
// Test support: a terminal of any size rebuilt from the console's frames,
// reading exactly the sequences a frame is made of (cursor moves, the
// attribute, the cursor's visibility, a reset and a clear, the alternate
// screen, bells, UTF-8
// glyphs of code page 437); anything else, or a glyph drawn outside the
// terminal, fails the test.

#include <string>
#include <vector>

#include "platform/console/screen.h"

struct FrameCell {
  uint8_t Char{' '};
  int Attr{-1};  // -1: the terminal's own colours (after a reset or a clear)
};

class FrameScreen {
 public:
  explicit FrameScreen(int columns = ScreenColumns, int rows = ScreenRows);
  // The terminal is made this size, as an emulator does: what fits stays.
  void Resize(int columns, int rows);
  void Feed(const std::string& more);

  const FrameCell& Cell(int column, int row) const { return cells_[size_t((row - 1) * columns_ + column - 1)]; }
  // The text of a row, as code page 437 bytes.
  std::string RowText(int row) const;
  bool CursorVisible() const { return cursorVisible_; }
  int Bells() const { return bells_; }
  int Clears() const { return clears_; }

  // The console's screen as it fits this terminal: at the top left, all of
  // it on a terminal of 80x25 or more (the rest blank), above the last row
  // on a smaller one; the cursor where the console's is when it is in
  // view. The last row of a small terminal is not looked at.
  bool ShowsTheConsole() const;
  // Where the console's screen is shown, and whether it is all of it.
  int ShownColumns() const;
  int ShownRows() const;
  bool Small() const { return columns_ < ScreenColumns || rows_ < ScreenRows; }

 private:
  void Control(const std::string& parameters, char final);
  void Glyph(const std::string& utf8);

  int columns_, rows_;
  std::vector<FrameCell> cells_;
  int column_{1}, row_{1};
  int attr_{-1};
  bool cursorVisible_{true};
  int bells_{0};
  int clears_{0};
  std::string unread_;  // the start of a sequence whose rest is still on its way
};

// Fills the console's screen so that every cell differs from its neighbours
// in glyph or colour, and a cell a frame draws in the wrong place shows;
// the cursor is left at 70,22.
void FillWithAPattern();
