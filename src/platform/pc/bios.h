#pragma once
// Software interrupts of the emulated PC. The machine answers as plain DOS
// 7 on a VGA with a 16-line font; the idle calls (INT 28h, INT 2Fh
// AX=1680h, the DESQview pause) wait in the event loop, waking at once on
// input: for at most one tick, and while nothing at all happens between
// them for twice as long each time, up to a second. INT 14h is the
// platform's FOSSIL driver. Tests install other answers.

#include <cstdint>
#include <functional>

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

void Intr(uint8_t number, Registers& regs);

// The emulated conventional memory (1 MiB), for far pointers the
// interrupts hand back.
uint8_t PeekByte(uint16_t segment, uint16_t offset);
void PokeByte(uint16_t segment, uint16_t offset, uint8_t value);

// Test hook: an answer tried before the emulated machine's; it returns true
// when it handled the call. Installed answers survive RunProgram's reset.
using IntrAnswer = std::function<bool(uint8_t number, Registers& regs)>;
void InstallIntrAnswer(IntrAnswer answer);
void ClearIntrAnswers();
// How many idle calls (INT 28h, INT 2Fh AX=1680h, INT 15h AX=1000h) were made,
// and the longest the last one could wait.
uint64_t IdleCallCount();
int LastIdleLimitMs();

// Blocks in poll() on the keyboard, every host line and the console's
// socket for at most milliseconds, waking at once on input; mirrors the
// console first.
void IdleWait(int milliseconds);

void ResetBios();
