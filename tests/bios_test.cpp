// The emulated machine's interrupt answers, its memory and the idle wait.

#include <gtest/gtest.h>

#include "platform/console/screen_buffer.h"
#include "platform/console/test_seam.h"
#include "platform/pc/bios.h"
#include "platform/pc/clock.h"
#include "platform/pc/memory.h"
#include "platform/runtime/runtime.h"
#include "support/harness.h"

namespace {

class BiosTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetTestHooks();
    UseFakeClock(12, 0, 0);
  }
  void TearDown() override { ResetTestHooks(); }

  Registers Call(uint8_t number, uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0) {
    Registers regs;
    regs.ax = ax;
    regs.bx = bx;
    regs.cx = cx;
    regs.dx = dx;
    RunBody([&] { Intr(number, regs); });
    return regs;
  }
};

TEST_F(BiosTest, DosAnswersAsPlainDos710) {
  Registers v = Call(0x21, 0x3000, 0xFFFF);
  EXPECT_EQ(v.al(), 7);
  EXPECT_EQ(v.ah(), 10);
  EXPECT_EQ(v.bx, 0);
  Registers t = Call(0x21, 0x3306);
  EXPECT_EQ(t.bl(), 7);
  EXPECT_EQ(t.bh(), 10);
  Registers dv = Call(0x21, 0x2B01, 0, 0x4445, 0x5351);
  EXPECT_EQ(dv.al(), 0xFF);  // no DESQview
}

TEST_F(BiosTest, NoWindowsAndTheIdleCalls) {
  EXPECT_EQ(Call(0x2F, 0x1600).al(), 0x00);
  struct Case {
    uint8_t number;
    uint16_t ax;
    uint64_t idles;
  };
  std::vector<Case> cases = {{0x2F, 0x1680, 1}, {0x28, 0x0000, 1}, {0x15, 0x1000, 1},
                             {0x15, 0x101A, 0}, {0x15, 0x1025, 0}, {0x2F, 0x1600, 0}};
  for (const auto& c : cases) {
    Registers regs;
    regs.ax = c.ax;
    uint64_t idles = 99;
    RunBody([&] {
      Intr(c.number, regs);
      idles = IdleCallCount();
    });
    EXPECT_EQ(idles, c.idles) << int(c.number) << " " << c.ax;
    if (c.number == 0x15 && c.idles == 0) {
      EXPECT_EQ(regs.ax, c.ax);  // nothing changed
    }
  }
  EXPECT_EQ(Call(0x2F, 0x1680).al(), 0x00);
}

TEST_F(BiosTest, VideoBiosIsAVgaWithA16LineFont) {
  Registers ega = Call(0x10, 0x1200, 0x0010);
  EXPECT_NE(ega.bx, 0x0010);
  EXPECT_EQ(ega.bh(), 0);  // colour display
  EXPECT_EQ(ega.bl(), 3);
  EXPECT_EQ(ega.cx, 9);
  Registers font = Call(0x10, 0x1130);
  EXPECT_EQ(font.cx, 16);
  EXPECT_EQ(font.dx & 0xFF, 24);
  Registers mode = Call(0x10, 0x0F00);
  EXPECT_EQ(mode.al(), 3);
  EXPECT_EQ(mode.ah(), 80);
  EXPECT_EQ(Call(0x11, 0).ax & 0x30, 0x20);  // initial mode 80x25 colour
}

TEST_F(BiosTest, CursorShapeAndModeReachTheConsole) {
  uint16_t hidden = 0, shown = 0;
  uint8_t mode = 0;
  RunBody([&] {
    Registers regs;
    regs.ax = 0x0100;
    regs.cx = 0x2000;
    Intr(0x10, regs);
    hidden = CursorShape();
    regs.ax = 0x0100;
    regs.cx = 0x0E0F;
    Intr(0x10, regs);
    shown = CursorShape();
    regs.ax = 0x0003;
    Intr(0x10, regs);
    mode = VideoMode();
  });
  EXPECT_EQ(hidden, 0x2000);
  EXPECT_EQ(shown, 0x0E0F);
  EXPECT_EQ(mode, 3);
}

TEST_F(BiosTest, InstalledAnswersComeFirstAndSurviveTheReset) {
  InstallIntrAnswer([](uint8_t number, Registers& regs) {
    if (number != 0x2F || regs.ax != 0x1600) return false;
    regs.setAl(0x03);  // Windows 3
    return true;
  });
  EXPECT_EQ(Call(0x2F, 0x1600).al(), 0x03);
  EXPECT_EQ(Call(0x21, 0x3000).al(), 7);  // the others still answer
  ClearIntrAnswers();
  EXPECT_EQ(Call(0x2F, 0x1600).al(), 0x00);
}

TEST_F(BiosTest, MemoryIsOneMegabyteAndWraps) {
  uint8_t a = 0, b = 0, cleared = 1;
  RunBody([&] {
    PokeByte(0x0040, 0x006C, 0x12);
    a = PeekByte(0x0000, 0x046C);  // the same byte by another segment
    PokeByte(0xFFFF, 0x0010, 0x34);  // past 1 MiB wraps to 0
    b = PeekByte(0x0000, 0x0000);
  });
  RunBody([&] { cleared = PeekByte(0x0040, 0x006C); });
  EXPECT_EQ(a, 0x12);
  EXPECT_EQ(b, 0x34);
  EXPECT_EQ(cleared, 0);
}

TEST_F(BiosTest, AnIdleCallWithTheKeyScriptUsedUpHalts251) {
  ScriptLocalKeys("");
  testing::internal::CaptureStderr();
  int code = RunBody([] {
    Registers regs;
    Intr(0x28, regs);
  });
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 251);
}

TEST_F(BiosTest, IdleWaitOnTheFakeClockDoesNotSleep) {
  // Nothing real to wait for: a long wait returns at once (it would hang
  // the test otherwise), still serving the idle path many times over.
  int code = RunBody([] {
    for (int i = 0; i < 1000; ++i) IdleWait(60000);
  });
  EXPECT_EQ(code, 0);
}

}  // namespace

namespace {

// A node left at a prompt: each idle call after which nothing happened may
// wait twice as long as the one before, up to a second; anything that
// happens brings it back to one tick.
TEST_F(BiosTest, IdleCallsWaitLongerWhileNothingHappens) {
  std::vector<int> limits;
  RunBody([&] {
    Registers regs;
    for (int i = 0; i < 7; ++i) {
      Intr(0x28, regs);
      limits.push_back(LastIdleLimitMs());
    }
    ConsoleWrite("x");
    Intr(0x28, regs);
    limits.push_back(LastIdleLimitMs());
  });
  EXPECT_EQ(limits, (std::vector<int>{55, 110, 220, 440, 880, 1000, 1000, 55}));
}

}  // namespace
