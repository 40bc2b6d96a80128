/*
 * Rebuilds a terminal's cells from a byte stream and compares them with the console's own screen.
 * Feed splits the stream into bells, controls and glyphs; Control moves the cursor and sets the
 * attribute that Glyph then stores, and ShowsTheConsole holds the outcome against ScreenCell. Rows
 * and columns count from 1, while cells_ is one vector, row after row. A failed ASSERT leaves just
 * the method it stands in, so Feed reads on after it.
 */
#include "support/frame_screen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "platform/charset/cp437.h"
#include "platform/console/screen_buffer.h"

FrameScreen::FrameScreen(int columns, int rows)
    : columns_(columns), rows_(rows), cells_(size_t(columns * rows)) {}

void FrameScreen::Resize(int columns, int rows) {
  // Cell still indexes with the old columns_, so the copy has to be finished before the sizes
  // change. Cells gained by growing keep FrameCell's default, a blank with attribute -1.
  std::vector<FrameCell> cells(size_t(columns * rows));
  for (int r = 1; r <= std::min(rows, rows_); ++r) {
    for (int c = 1; c <= std::min(columns, columns_); ++c) cells[size_t((r - 1) * columns + c - 1)] = Cell(c, r);
  }
  cells_ = cells;
  columns_ = columns;
  rows_ = rows;
  column_ = std::min(column_, columns);
  row_ = std::min(row_, rows);
}

void FrameScreen::Feed(const std::string& more) {
  std::string bytes = unread_ + more;
  size_t i = 0;
  while (i < bytes.size()) {
    if (bytes[i] == '\a') {
      ++bells_;
      ++i;
    } else if (bytes[i] == '\x1b') {
      size_t end = bytes.find_first_of("HmhlJ", i);
      // The final letter has not come yet: everything from ESC on goes to unread_ and is read
      // again in front of the next bytes. A glyph cut short is kept the same way.
      if (end == std::string::npos) break;
      Control(bytes.substr(i + 2, end - i - 2), bytes[end]);
      i = end + 1;
    } else {
      uint8_t lead = uint8_t(bytes[i]);
      size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
      if (i + length > bytes.size()) break;
      Glyph(bytes.substr(i, length));
      i += length;
    }
  }
  unread_ = bytes.substr(i);
}

void FrameScreen::Control(const std::string& parameters, char final) {
  if (final == 'H') {
    ASSERT_EQ(sscanf(parameters.c_str(), "%d;%d", &row_, &column_), 2);
  } else if (final == 'J') {
    ASSERT_EQ(parameters, "2");
    // Blanks take the attribute in force, so cells outside the console's screen pass
    // ShowsTheConsole only if attr_ was -1 at the clear.
    std::fill(cells_.begin(), cells_.end(), FrameCell{' ', attr_});
    ++clears_;
  } else if (final == 'm' && parameters == "0") {
    attr_ = -1;
  } else if (final == 'm') {
    int fore = 0, back = 0;
    attr_ = 0;
    if (parameters.find(";1;") != std::string::npos) attr_ |= 8;
    if (parameters.find(";5;") != std::string::npos) attr_ |= 0x80;
    // Reads the last two parameters, whatever stands before them. "0;1;37;44" gives 37 and 44:
    // bright 8, foreground 7 and background 1 << 4 make 0x1F.
    ASSERT_EQ(sscanf(parameters.c_str() + parameters.rfind(';', parameters.rfind(';') - 1) + 1, "%d;%d", &fore, &back), 2);
    constexpr int PcOfAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    attr_ |= PcOfAnsi[fore - 30] | PcOfAnsi[back - 40] << 4;
  } else if (parameters == "?1049") {
    // The alternate screen, in or out: a terminal of its own for the frames.
  } else {
    ASSERT_EQ(parameters, "?25");
    cursorVisible_ = final == 'h';
  }
}

void FrameScreen::Glyph(const std::string& utf8) {
  for (int b = 0; b < 256; ++b) {
    if (Cp437Utf8(uint8_t(b)) != utf8) continue;
    ASSERT_TRUE(row_ >= 1 && row_ <= rows_ && column_ >= 1 && column_ <= columns_)
        << "a glyph at " << column_ << "," << row_ << " of a terminal of " << columns_ << "x" << rows_;
    cells_[size_t((row_ - 1) * columns_ + column_ - 1)] = FrameCell{uint8_t(b == 0 ? ' ' : b), attr_};
    // There is no wrap: after the last column the cursor stands outside, and another glyph fails
    // unless a move comes first.
    ++column_;
    return;
  }
  FAIL() << "not a glyph of the table";
}

std::string FrameScreen::RowText(int row) const {
  std::string text;
  for (int c = 1; c <= columns_; ++c) text += char(Cell(c, row).Char);
  return text;
}

int FrameScreen::ShownColumns() const { return std::min(columns_, ScreenColumns); }
// A terminal of 80x24 is small and shows 23 rows; one of 60x40 is small too but shows all 25.
int FrameScreen::ShownRows() const { return Small() ? std::min(rows_ - 1, ScreenRows) : ScreenRows; }

bool FrameScreen::ShowsTheConsole() const {
  for (int r = 1; r <= (Small() ? rows_ - 1 : rows_); ++r) {
    for (int c = 1; c <= columns_; ++c) {
      const FrameCell& got = Cell(c, r);
      if (c <= ShownColumns() && r <= ShownRows()) {
        ScreenCellValue want = ScreenCell(c, r);
        if (got.Char != want.Char || got.Attr != want.Attr) return false;
      } else if (got.Char != ' ' || got.Attr != -1) {
        return false;  // a left-over outside the screen
      }
    }
  }
  bool inView = CursorColumn() <= ShownColumns() && CursorRow() <= ShownRows();
  return !inView || (column_ == CursorColumn() && row_ == CursorRow());
}

void FillWithAPattern() {
  SetWindow(1, 1, ScreenColumns, ScreenRows);
  for (int r = 1; r <= ScreenRows; ++r) {
    GotoXY(1, r);
    for (int c = 1; c <= ScreenColumns; ++c) {
      if (r == ScreenRows && c == ScreenColumns) break;  // no scroll
      // The attribute runs from 1 to 127, so it is never 0 and never has the blink bit; cell 1,1
      // gets 9 and the glyph '%'.
      SetTextAttr(uint8_t((r * 7 + c) % 0x7F + 1));
      ConsoleWrite(std::string(1, char('!' + (r * 3 + c) % 90)));
    }
  }
  GotoXY(70, 22);
}
