// The software interrupts of the emulated PC (plain DOS 7.10 on a VGA) and
// the idle wait every waiting loop ends in.

#include "platform/pc/bios.h"

#include <algorithm>
#include <vector>

#include "platform/console/keyboard.h"
#include "platform/console/screen_buffer.h"
#include "platform/console/test_seam.h"
#include "platform/lines/hostline.h"
#include "platform/os/event_loop.h"
#include "platform/pc/bus.h"
#include "platform/pc/clock.h"
#include "platform/pc/fossil.h"
#include "platform/pc/memory.h"

namespace {

constexpr int TickMs = 55;
constexpr int LongestIdleMs = 1000;

std::vector<IntrAnswer> Answers;  // test configuration: survives resets
uint64_t IdleCalls = 0;
int IdleMs = TickMs;  // how long the last idle call could wait
// What Activity() was after the last idle call; none was made yet.
constexpr uint64_t NoIdleYet = UINT64_MAX;
uint64_t ActivityAtLastIdle = NoIdleYet;
// What moves whenever anything happens on the machine: a byte in or out of
// a line or the terminal, an interrupt, text on the local screen.
uint64_t Activity() {
  return LoopBusyPasses() + DeliveredInterrupts() + ConsoleBytesWritten();
}

// An idle call gives up the time slice: it waits in the event loop, waking
// at once on input. The first waits at most one tick; one that follows an
// idle call after which nothing at all happened waits twice as long as that
// one did, up to a second, so a node left at a prompt wakes about once a
// second instead of eighteen times. A test whose key script has run out
// would otherwise idle here for ever.
void Idle() {
  ++IdleCalls;
  if (KeyScriptExhausted() && !HostLinesConnected()) KeyScriptUsedUp();
  IdleMs = Activity() == ActivityAtLastIdle ? std::min(IdleMs * 2, LongestIdleMs) : TickMs;
  IdleWait(IdleMs);
  ActivityAtLastIdle = Activity();
}

void Dos(Registers& regs) {
  if (regs.ah() == 0x30) {  // version: 7.10
    regs.ax = 0x0A07;
    regs.bx = 0;
    regs.cx = 0;
  } else if (regs.ax == 0x3306) {  // true version: 7.10
    regs.bx = 0x0A07;
    regs.dx = 0;
  } else if (regs.ax == 0x2B01) {  // set date, DESQview's check: invalid date, no DESQview
    regs.setAl(0xFF);
  }
}

void Multiplex(Registers& regs) {
  if (regs.ax == 0x1600) {  // no Windows enhanced mode
    regs.setAl(0x00);
  } else if (regs.ax == 0x1680) {  // release time slice: supported
    Idle();
    regs.setAl(0x00);
  }
}

void SystemServices(Registers& regs) {
  // 101Ah and 1025h switch DESQview's stack, which this machine has none of.
  if (regs.ax == 0x1000) Idle();
}

void Video(Registers& regs) {
  if (regs.ah() == 0x12 && regs.bl() == 0x10) {  // EGA information: colour, 256K
    regs.bx = 0x0003;
    regs.cx = 0x0009;
  } else if (regs.ax == 0x1130) {  // font information: 16 lines, the screen's rows (less one)
    regs.cx = 16;
    regs.dx = uint16_t((regs.dx & 0xFF00) | (ScreenRows - 1));
  } else if (regs.ah() == 0x01) {
    SetCursorShape(regs.ch(), regs.cl());
  } else if (regs.ah() == 0x0F) {
    regs.ax = uint16_t(ScreenColumns << 8 | VideoMode());  // columns, mode
    regs.setBh(0);
  } else if (regs.ah() == 0x00) {
    SetVideoMode(regs.al());
  }
}

// Floppy drive present (bit 0), initial video mode 80x25 colour (bits 4-5 = 10b).
constexpr uint16_t EquipmentList = 0x0021;

// The last installed answer that takes the call; out of line, so that a
// machine without any (every real run) pays one comparison per call.
[[gnu::noinline]] bool Answered(uint8_t number, Registers& regs) {
  for (auto it = Answers.rbegin(); it != Answers.rend(); ++it) {
    if ((*it)(number, regs)) return true;
  }
  return false;
}

}  // namespace

void Intr(uint8_t number, Registers& regs) {
  if (!Answers.empty() && Answered(number, regs)) return;
  switch (number) {
    case 0x10: Video(regs); break;
    case 0x11: regs.ax = EquipmentList; break;
    case 0x14: FossilInterrupt(regs); break;
    case 0x15: SystemServices(regs); break;
    case 0x21: Dos(regs); break;
    case 0x28: Idle(); break;
    case 0x2F: Multiplex(regs); break;
    default: break;
  }
}

void InstallIntrAnswer(IntrAnswer answer) { Answers.push_back(std::move(answer)); }
void ClearIntrAnswers() { Answers.clear(); }
uint64_t IdleCallCount() { return IdleCalls; }
int LastIdleLimitMs() { return IdleMs; }

void IdleWait(int milliseconds) {
  // On the fake clock with no line connected and no terminal's keys,
  // nothing real can end the wait: it only looks, and no fake time passes
  // (a console that may attach is watched, but is no reason to wait).
  bool somethingReal = ConsoleInputFd() >= 0 || HostLinesConnected();
  int timeout = FakeClockOn() && !somethingReal ? 0 : (milliseconds < 0 ? 0 : milliseconds);
  LoopRunOnce(timeout);
  ServiceInterrupts();
}

void ResetBios() {
  SetConsoleIdler(IdleWait);
  IdleCalls = 0;
  IdleMs = TickMs;
  ActivityAtLastIdle = NoIdleYet;
  ResetMemory();
}
