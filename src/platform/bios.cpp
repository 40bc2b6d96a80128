// The software interrupts of the emulated PC (plain DOS 7.10 on a VGA),
// its conventional memory, and the idle wait every waiting loop ends in.

#include "platform/bios.h"

#include <poll.h>

#include <algorithm>
#include <vector>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/console_server.h"
#include "platform/fossil.h"
#include "platform/hostline.h"
#include "platform/hostline_os.h"
#include "platform/runtime.h"

namespace {

constexpr int TickMs = 55;
constexpr uint32_t MemorySize = 1u << 20;

std::vector<IntrAnswer> Answers;  // test configuration: survives resets
uint64_t IdleCalls = 0;
std::vector<uint8_t> Memory(MemorySize, 0);

// An idle call gives up the time slice: one tick in poll(). A test whose
// key script has run out would otherwise idle here for ever.
void Idle() {
  ++IdleCalls;
  if (KeyScriptExhausted()) {
    std::vector<pollfd> lines;
    HostLinesAddPollFds(lines);
    if (lines.empty()) KeyScriptUsedUp();
  }
  IdleWait(TickMs);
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
  } else if (regs.ax == 0x1130) {  // font information: 16 lines, 25 rows
    regs.cx = 16;
    regs.dx = uint16_t((regs.dx & 0xFF00) | 24);
  } else if (regs.ah() == 0x01) {
    SetCursorShape(regs.ch(), regs.cl());
  } else if (regs.ah() == 0x0F) {
    regs.ax = uint16_t(80 << 8 | VideoMode());
    regs.setBh(0);
  } else if (regs.ah() == 0x00) {
    SetVideoMode(regs.al());
  }
}

// Floppy drive present (bit 0), initial video mode 80x25 colour (bits 4-5 = 10b).
constexpr uint16_t EquipmentList = 0x0021;

}  // namespace

void Intr(uint8_t number, Registers& regs) {
  for (auto it = Answers.rbegin(); it != Answers.rend(); ++it) {
    if ((*it)(number, regs)) return;
  }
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

uint8_t PeekByte(uint16_t segment, uint16_t offset) {
  return Memory[(uint32_t(segment) * 16 + offset) % MemorySize];
}

void PokeByte(uint16_t segment, uint16_t offset, uint8_t value) {
  Memory[(uint32_t(segment) * 16 + offset) % MemorySize] = value;
}

void InstallIntrAnswer(IntrAnswer answer) { Answers.push_back(std::move(answer)); }
void ClearIntrAnswers() { Answers.clear(); }
uint64_t IdleCallCount() { return IdleCalls; }

void IdleWait(int milliseconds) {
  FlushConsole();
  std::vector<pollfd> fds;
  int tty = ConsoleInputFd();
  if (tty >= 0) fds.push_back({tty, POLLIN, 0});
  HostLinesAddPollFds(fds);
  bool somethingReal = !fds.empty();
  // A console that may attach is watched, but it is no reason to sleep on
  // the fake clock.
  ConsoleServerAddPollFds(fds);
  int wake = SignalWakeFd();
  if (wake >= 0) fds.push_back({wake, POLLIN, 0});
  // On the fake clock nothing real can end the wait, so it does not sleep.
  int timeout = FakeClockOn() && !somethingReal ? 0 : (milliseconds < 0 ? 0 : milliseconds);
  OsPoll(fds.data(), fds.size(), timeout);
  if (wake >= 0 && (fds.back().revents & POLLIN)) DrainSignalWake();
  ConsoleServerService(fds);
  PumpLocalKeys();
  HostLinesPump();
}

void ResetBios() {
  IdleCalls = 0;
  std::fill(Memory.begin(), Memory.end(), uint8_t{0});
}
