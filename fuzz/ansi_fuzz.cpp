// The local ANSI interpreter under arbitrary text, written in two calls
// split at a point the input chooses: the cursor stays in the 24-row
// window, the status row below it is never touched, and the split changes
// nothing against one call with the whole text.

#include <cstdint>
#include <string>

#include "door/local_ansi.h"
#include "fuzz_support.h"
#include "platform/console/screen_buffer.h"

namespace {

struct Screen {
  std::string Cells;  // character and attribute of every cell
  int Column{0};
  int Row{0};
  uint8_t Attr{0};
};

Screen Capture() {
  Screen s;
  for (int row = 1; row <= ScreenRows; ++row)
    for (int column = 1; column <= ScreenColumns; ++column) {
      ScreenCellValue cell = ScreenCell(column, row);
      s.Cells += char(cell.Char);
      s.Cells += char(cell.Attr);
    }
  s.Column = CursorColumn();
  s.Row = CursorRow();
  s.Attr = GetTextAttr();
  return s;
}

std::string StatusRow() {
  std::string row;
  for (int column = 1; column <= ScreenColumns; ++column) {
    ScreenCellValue cell = ScreenCell(column, ScreenRows);
    row += char(cell.Char);
    row += char(cell.Attr);
  }
  return row;
}

// The screen after the status row is drawn and the window set as a visit
// has them, then the pieces are written one call each.
Screen Replay(const std::string& first, const std::string& second) {
  Screen result;
  int code = fuzz::Run([&] {
    SetWindow(1, ScreenRows, ScreenColumns, ScreenRows);
    SetTextAttr(0x17);
    ConsoleWrite(" STATUS ROW 12:00 ");
    SetWindow(1, 1, ScreenColumns, ScreenRows - 1);
    SetTextAttr(7);
    std::string status = StatusRow();
    for (const std::string* piece : {&first, &second}) {
      LocalAnsiWrite(*piece);
      fuzz::Check(CursorColumn() >= 1 && CursorColumn() <= ScreenColumns, "cursor column outside the screen",
                  std::to_string(CursorColumn()));
      fuzz::Check(CursorRow() >= 1 && CursorRow() <= ScreenRows - 1, "cursor row outside the window",
                  std::to_string(CursorRow()));
      fuzz::Check(WindowTop() == 1 && WindowBottom() == ScreenRows - 1, "the window moved");
      fuzz::Check(StatusRow() == status, "the status row changed");
    }
    result = Capture();
  });
  fuzz::Check(code == 0, "LocalAnsiWrite halted", std::to_string(code));
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string text = fuzz::Bytes(data + 1, size - 1);
  size_t split = text.empty() ? 0 : data[0] % (text.size() + 1);
  Screen whole = Replay(text, "");
  Screen parts = Replay(text.substr(0, split), text.substr(split));
  fuzz::Note(whole.Cells + char(whole.Column) + char(whole.Row) + char(whole.Attr));
  fuzz::Check(whole.Cells == parts.Cells, "a split write drew a different screen", fuzz::Shown(text));
  fuzz::Check(whole.Column == parts.Column && whole.Row == parts.Row, "a split write left the cursor elsewhere");
  fuzz::Check(whole.Attr == parts.Attr, "a split write left other colours");
  return 0;
}
