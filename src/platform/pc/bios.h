#pragma once
// Software interrupts of the emulated PC. The machine answers as plain DOS
// 7 on a VGA with a 16-line font; the idle calls (INT 28h, INT 2Fh
// AX=1680h, the DESQview pause) wait in the event loop, waking at once on
// input: for at most one tick, and while nothing at all happens between
// them for twice as long each time, up to a second. INT 14h is the
// platform's FOSSIL driver. Tests install other answers.

#include <cstdint>
#include <functional>

#include "platform/pc/registers.h"

void Intr(uint8_t number, Registers& regs);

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
