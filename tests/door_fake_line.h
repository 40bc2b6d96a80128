#pragma once
// A caller's line for the door tests: a FOSSIL driver answered on INT 14h
// that records what the door sends and hands out scripted keys, with a
// carrier that a test can drop. It also counts the idle calls (INT 28h)
// and answers them at once, so a key wait never sleeps in a test.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "comm/comm.h"
#include "door/output.h"
#include "door/setup.h"
#include "door/status.h"
#include "entry/run_state.h"
#include "platform/console/screen_buffer.h"
#include "platform/os/halt.h"
#include "platform/pc/bios.h"
#include "platform/pc/clock.h"
#include "platform/runtime/runtime.h"

struct FakeLineState {
  std::string Sent;             // every byte the door transmitted
  std::string Incoming;         // keys the caller has typed, not yet read
  bool Carrier{true};
  uint64_t StatusCalls{0};      // FOSSIL function 03h calls
  uint64_t IdleCalls{0};        // INT 28h calls
  // Runs at every idle call with its count, so a test can let keys or a
  // carrier drop arrive while a wait goes on.
  std::function<void(uint64_t idleCalls)> OnIdle;
};

inline FakeLineState& FakeLine() {
  static FakeLineState state;
  return state;
}

inline bool AnswerFakeFossil(Registers& r) {
  FakeLineState& line = FakeLine();
  switch (r.ah()) {
    case 0x01:
      line.Sent += char(r.al());
      break;
    case 0x02:
      r.ax = line.Incoming.empty() ? 0 : uint8_t(line.Incoming[0]);
      if (!line.Incoming.empty()) line.Incoming.erase(0, 1);
      break;
    case 0x03:
      ++line.StatusCalls;
      r.setAh(line.Incoming.empty() ? 0x60 : 0x61);
      r.setAl(line.Carrier ? 0x88 : 0x08);
      break;
    case 0x04:
      r.ax = 0x1954;
      break;
    default:
      break;
  }
  return true;
}

inline void InstallFakeLine() {
  FakeLine() = FakeLineState{};
  ClearIntrAnswers();
  InstallIntrAnswer([](uint8_t number, Registers& r) {
    if (number == 0x14) return AnswerFakeFossil(r);
    if (number == 0x28) {
      FakeLineState& line = FakeLine();
      ++line.IdleCalls;
      if (line.OnIdle) line.OnIdle(line.IdleCalls);
      // A wait that nothing will ever end fails the test instead of
      // hanging it.
      if (line.IdleCalls > 20000) Halt(249);
      return true;
    }
    return false;
  });
}

// A test on the fake line with the fake clock at noon; both go again after.
class FakeLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallFakeLine();
    UseFakeClock(12, 0, 0);
  }
  void TearDown() override {
    ClearIntrAnswers();
    ResetTestHooks();
  }
};

// The door's state after setup of a serial node on port 1 with the FOSSIL
// driver: remote colours 7 on 0, local colours and echo on, the 24-row
// window, status colours 7 on 1.
inline void EnterSerialVisit() {
  LocalMode = false;
  std::string ident;
  CommUseFossil(ident);
  CommOpen(1);
  NodePort = 1;
  MultitaskerKind = Multitasker::None;
  SetWindow(1, 1, ScreenColumns, ScreenRows);
  SetTextAttr(7);
  ClearWindow();
  SetWindow(1, 1, ScreenColumns, ScreenRows - 1);
  StatusForeground = 7;
  StatusBackground = 1;
  LocalColoursOn = true;
  LocalAnsiOn = true;
  SetLocalForeground(7);
  SetLocalBackground(0);
  RemoteForeground = 7;
  RemoteBackground = 0;
  DefaultForeground = 7;
  DefaultBackground = 0;
  FakeLine().Sent.clear();
}

// Trailing blanks of a screen row dropped.
inline std::string RowText(int row) {
  std::string text = ScreenRowText(row);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}
