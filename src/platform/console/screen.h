#pragma once
// The console's screen: its size and its cells, the one place that holds
// them. Rows and columns are 1-based. Attribute: bits 0-3 text colour, 4-6
// background, 7 blink.

#include <cstdint>

constexpr int ScreenColumns = 80;
constexpr int ScreenRows = 25;

struct ScreenCellValue {
  uint8_t Char{' '};
  uint8_t Attr{7};
};

using ScreenCells = ScreenCellValue[ScreenRows][ScreenColumns];
