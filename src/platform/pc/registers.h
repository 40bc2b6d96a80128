#pragma once
// The CPU's registers as a software interrupt takes and answers them.

#include <cstdint>

struct Registers {
  uint16_t ax{0}, bx{0}, cx{0}, dx{0}, si{0}, di{0}, ds{0}, es{0}, flags{0};
  // For the calls that take a buffer at ES:DI (INT 14h function 1Bh): the
  // buffer itself.
  uint8_t* buffer{nullptr};
  uint16_t bufferSize{0};

  uint8_t ah() const { return ax >> 8; }
  uint8_t al() const { return ax & 0xFF; }
  uint8_t bh() const { return bx >> 8; }
  uint8_t bl() const { return bx & 0xFF; }
  uint8_t ch() const { return cx >> 8; }
  uint8_t cl() const { return cx & 0xFF; }
  void setAh(uint8_t v) { ax = uint16_t((ax & 0x00FF) | (v << 8)); }
  void setAl(uint8_t v) { ax = uint16_t((ax & 0xFF00) | v); }
  void setBh(uint8_t v) { bx = uint16_t((bx & 0x00FF) | (v << 8)); }
  void setBl(uint8_t v) { bx = uint16_t((bx & 0xFF00) | v); }
};
