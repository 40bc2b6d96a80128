// The serial front-end over both drivers and a socketpair line.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "comm/comm.h"
#include "comm/fossil.h"
#include "comm/uart.h"
#include "platform/lines/hostline.h"
#include "platform/os/event_loop.h"
#include "platform/os/monotonic.h"
#include "platform/pc/bus.h"
#include "platform/pc/clock.h"
#include "platform/pc/uart_model.h"
#include "platform/runtime/runtime.h"
#include "serial_lines.h"
#include "support/harness.h"

namespace {

class CommTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetSerial();
    testing::internal::CaptureStderr();
    CommDefaults();
  }
  void TearDown() override {
    CommClose(CommPort);
    UartCloseAll();
    said_ = testing::internal::GetCapturedStderr();
    ResetSerial();
  }
  std::string said_;
};

std::string ReadAll() {
  std::string got;
  char c;
  while (CommCharReady()) {
    CommReadChar(c);
    got += c;
  }
  return got;
}

TEST_F(CommTest, DefaultsAndBuiltInPortTable) {
  EXPECT_EQ(CommDriver, 1);
  EXPECT_EQ(CommPort, 1);
  EXPECT_FALSE(CommOpened);
  EXPECT_EQ(ReceiveRingSize, 2048);
  EXPECT_EQ(TransmitRingSize, 2048);
  PortTable table{};
  CommGetPortTable(table);
  const uint16_t bases[] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
  const uint8_t irqs[] = {4, 3, 4, 3};
  for (int i = 0; i < PortCount; ++i) {
    EXPECT_EQ(table.Base[i], bases[i]);
    EXPECT_EQ(table.Irq[i], irqs[i]);
  }
}

TEST_F(CommTest, PortTableIrqOverrideIsUsedAtOpen) {
  SocketCaller caller(2, ",irq=5");
  PortTable table{};
  CommGetPortTable(table);
  table.Irq[1] = 5;
  CommSetPortTable(table);
  CommOpen(2);
  ASSERT_TRUE(CommOpened);
  EXPECT_EQ(GetVector(0x0D), &UartInterrupt);
  CommSetSpeed(19200);
  caller.Type("5");
  char c = 0;
  ASSERT_TRUE(PumpUntil([] { return CommCharReady(); }));
  CommReadChar(c);
  EXPECT_EQ(c, '5');
}

void RoundTrip(SocketCaller& caller) {
  ASSERT_TRUE(CommOpened);
  EXPECT_TRUE(CommCarrier());
  const std::string text = "\x1b[1;33mThe nurse smiles.\r\n";
  for (char c : text) CommSendChar(c);
  CommFlushOutput();
  EXPECT_EQ(caller.Read(text.size()), text);
  caller.Type("Yes\r");
  ASSERT_TRUE(PumpUntil([] { return CommCharReady(); }));
  std::string typed;
  ASSERT_TRUE(PumpUntil([&] {
    typed += ReadAll();
    return typed.size() >= 4;
  }));
  EXPECT_EQ(typed, "Yes\r");
  char c = 'x';
  CommReadChar(c);
  EXPECT_EQ(c, '\0') << "nothing waiting reads as NUL";
  caller.Hangup();
  EXPECT_TRUE(PumpUntil([] { return !CommCarrier(); }));
}

TEST_F(CommTest, UartDriverRoundTrip) {
  SocketCaller caller(1);
  CommUseUart();
  CommOpen(1);
  CommSetSpeed(38400);
  EXPECT_EQ(UartModelDivisor(0), 3);
  RoundTrip(caller);
}

TEST_F(CommTest, FossilDriverRoundTrip) {
  SocketCaller caller(1);
  setenv("WARDWHISTLE_FOSSIL_ID", "Wardwhistle test FOSSIL", 1);
  std::string ident;
  CommUseFossil(ident);
  EXPECT_EQ(CommDriver, 0);
  EXPECT_EQ(ident, "Wardwhistle test FOSSIL");
  EXPECT_FALSE(FossilIsBnu);
  CommOpen(1);
  EXPECT_EQ(FossilPort, 0);
  CommSetSpeed(38400);
  RoundTrip(caller);
}

TEST_F(CommTest, FossilOpenFailsForAPortWithoutLine) {
  std::string ident;
  CommUseFossil(ident);
  CommOpen(3);
  EXPECT_FALSE(CommOpened);
  EXPECT_EQ(FossilPort, 2);
  EXPECT_FALSE(CommCarrier());
}

TEST_F(CommTest, SendWithoutCarrierReturnsAtOnceWithoutQueuing) {
  CommOpen(1);  // no line configured
  ASSERT_TRUE(CommOpened);
  CommSetSpeed(2400);
  EXPECT_FALSE(CommCarrier());
  for (int i = 0; i < 5000; ++i) CommSendChar('x');  // more than the ring holds
  EXPECT_EQ(UartStatus(1) & TxEmpty, TxEmpty);
  EXPECT_EQ(UartModelInterruptEnable(0) & 0x02, 0) << "no transmission was started";
  CommFlushOutput();
}

TEST_F(CommTest, PortWithoutLineSaysSoOnStderr) {
  CommOpen(4);
  ASSERT_TRUE(CommOpened);
  EXPECT_FALSE(CommCarrier());
  CommClose(4);
  said_ = testing::internal::GetCapturedStderr();
  EXPECT_EQ(said_, "COM4: no line configured (set WARDWHISTLE_COM4); the port has no carrier\n");
  testing::internal::CaptureStderr();
}

TEST_F(CommTest, OpenClosesWhatWasOpenBefore) {
  CommOpen(1);
  ASSERT_TRUE(CommOpened);
  CommOpen(2);
  EXPECT_TRUE(CommOpened);
  EXPECT_FALSE(UartIsOpen(1));
  EXPECT_TRUE(UartIsOpen(2));
  EXPECT_EQ(CommPort, 2);
}

TEST_F(CommTest, LastBytesReachTheCallerWhenThePortCloses) {
  SocketCaller caller(1);
  CommOpen(1);
  CommSetSpeed(115200);
  const std::string goodbye = "Come back when you feel worse.\r\n";
  for (char c : goodbye) CommSendChar(c);
  CommFlushOutput();
  CommClose(1);
  EXPECT_EQ(caller.ReadNow(), goodbye) << "written out by the close, no pump needed";
}

// A BBS signals its door when the caller hangs up.
TEST_F(CommTest, HangupSignalDropsCarrier) {
  SocketCaller caller(1);
  bool before = false, after = true;
  RunBody([&] {
    CommOpen(1);
    CommSetSpeed(2400);
    before = CommCarrier();
    raise(SIGHUP);
    PumpUntil([] { return !CommCarrier(); });
    after = CommCarrier();
    CommClose(1);
  });
  EXPECT_TRUE(before);
  EXPECT_FALSE(after);
}

TEST_F(CommTest, HangupSignalEndsTheWaitForACaller) {
  setenv("WARDWHISTLE_COM1", "listen:0", 1);
  bool opened = false, carrier = true;
  std::thread hangup([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    kill(getpid(), SIGTERM);
  });
  RunBody([&] {
    CommOpen(1);
    opened = CommOpened;
    carrier = CommCarrier();
    CommClose(1);
  });
  hangup.join();
  EXPECT_TRUE(opened) << "the port itself opened";
  EXPECT_FALSE(carrier) << "but nobody called";
}

// A caller who reads slowly: the transmitter shows busy, CommSendChar
// waits in poll(), and nothing is lost or reordered.
TEST_F(CommTest, SlowCallerGetsEverythingInOrder) {
  SocketCaller caller(1);
  int small = 4096;
  setsockopt(caller.DoorFd(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  CommOpen(1);
  CommSetSpeed(115200);
  std::string text;
  for (int i = 0; text.size() < 200000; ++i) text += "line " + std::to_string(i) + "\r\n";
  std::string got;
  std::thread reader([&] {
    char buffer[512];
    while (got.size() < text.size()) {
      pollfd p{caller.Peer(), POLLIN, 0};
      if (poll(&p, 1, 2000) <= 0) break;
      ssize_t n = read(caller.Peer(), buffer, sizeof buffer);
      if (n <= 0) break;
      got.append(buffer, size_t(n));
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  for (char c : text) CommSendChar(c);
  CommFlushOutput();
  CommClose(1);
  reader.join();
  EXPECT_EQ(got.size(), text.size());
  EXPECT_TRUE(got == text) << "bytes lost or out of order";
}

}  // namespace

namespace {

// The key wait asks for carrier and a character on every pass: with
// nothing on the line, its passes poll nothing and raise no interrupt; a
// byte that arrives is seen once the event loop has served the line.
TEST_F(CommTest, KeyWaitPassesTouchNothingUntilTheLoopServesTheLine) {
  SocketCaller caller(1);
  bool quiet = false, notYet = false, seen = false;
  RunBody([&] {
    CommOpen(1);
    CommSetSpeed(9600);
    IdleWait(0);
    uint64_t polls = LoopPolls(), interrupts = DeliveredInterrupts();
    for (int pass = 0; pass < 1000; ++pass) {
      CommCarrier();
      CommCharReady();
    }
    quiet = LoopPolls() == polls && DeliveredInterrupts() == interrupts;
    caller.Type("k");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    notYet = !CommCharReady();
    seen = PumpUntil([] { return CommCharReady(); });
    CommClose(1);
  });
  EXPECT_TRUE(quiet) << "a pass with nothing on the line polled or raised an interrupt";
  EXPECT_TRUE(notYet) << "the line was read outside the event loop";
  EXPECT_TRUE(seen);
}

// ---- Waits that must end ----

// Line 3 of the modem file names an IRQ the UART does not raise: the
// transmit interrupt never comes. Sends drop their bytes once the full
// ring has stood still for its bound (one wait, then at once), and the
// wait for sent bytes shares that bound: it ends at once after the sends
// gave up (a visit's end waits two seconds in all, not two for each), as
// it does when the caller is gone.
TEST_F(CommTest, AWrongIrqNeverHangsTheSendsOrTheWaitForSentBytes) {
  SocketCaller caller(1);
  UseFakeClock(12, 0, 0);
  uint32_t sendTicks = 0, flushTicks = 0, goneTicks = 0;
  uint8_t status = 0;
  RunBody([&] {
    PortTable table{};
    CommGetPortTable(table);
    table.Irq[0] = 3;  // COM1 raises 4
    CommSetPortTable(table);
    CommOpen(1);
    CommSetSpeed(38400);
    uint32_t start = BiosTicks();
    for (int i = 0; i < 5000; ++i) CommSendChar('x');
    sendTicks = TicksBetween(start, BiosTicks());
    status = UartStatus(1);
    start = BiosTicks();
    CommFlushOutput();
    flushTicks = TicksBetween(start, BiosTicks());
    caller.Hangup();
    PumpUntil([] { return !CommCarrier(); });
    start = BiosTicks();
    CommFlushOutput();
    goneTicks = TicksBetween(start, BiosTicks());
    CommClose(1);
  });
  EXPECT_EQ(status & TxFull, TxFull) << "the ring filled: nothing left it";
  EXPECT_GE(sendTicks, 37u);
  EXPECT_LE(sendTicks, 45u) << "more than one wait for the ring";
  EXPECT_LE(flushTicks, 2u) << "the wait for sent bytes waited its own bound again";
  EXPECT_LE(goneTicks, 2u) << "the wait went on without a caller";
  ResetTestHooks();
}

// A caller who takes nothing: the wait for sent bytes ends once nothing
// has left the ring for its bound, with the caller still connected.
TEST_F(CommTest, TheWaitForSentBytesEndsWhenTheCallerTakesNothing) {
  SocketCaller caller(1);
  caller.ShrinkBuffers();
  UseFakeClock(12, 0, 0);
  uint32_t ticks = 0;
  bool carrier = false;
  RunBody([&] {
    CommOpen(1);
    CommSetSpeed(115200);
    while (!UartTransmitterBusy(1)) CommSendChar('x');  // the line full, a byte held
    UartPutChar(1, 'y');
    uint32_t start = BiosTicks();
    CommFlushOutput();
    ticks = TicksBetween(start, BiosTicks());
    carrier = CommCarrier();
    CommClose(1);
  });
  EXPECT_TRUE(carrier);
  EXPECT_GE(ticks, 37u);
  EXPECT_LE(ticks, 45u);
  ResetTestHooks();
}

// A line that takes nothing for the stall limit counts as hung up, through
// either driver: a send waiting for room gives up, and the visit can end.
TEST_F(CommTest, ALineThatTakesNothingDropsCarrierUnderEitherDriver) {
  for (bool fossil : {false, true}) {
    setenv("WARDWHISTLE_STALL_SECONDS", "1", 1);
    SocketCaller caller(1);
    caller.ShrinkBuffers();
    bool stalled = false, carrier = true;
    RunBody([&] {
      std::string ident;
      if (fossil) CommUseFossil(ident); else CommUseUart();
      CommOpen(1);
      CommSetSpeed(115200);
      for (int i = 0; i < 1 << 20 && CommCarrier(); ++i) CommSendChar('x');
      CommFlushOutput();
      carrier = CommCarrier();
      stalled = HostLineStalled(0);
      CommClose(1);
    });
    EXPECT_FALSE(carrier) << (fossil ? "FOSSIL" : "UART");
    EXPECT_TRUE(stalled) << (fossil ? "FOSSIL" : "UART");
    ResetSerial();
  }
  unsetenv("WARDWHISTLE_STALL_SECONDS");
}

// The FOSSIL's flush (08h) and deinitialise (05h) wait for the output to
// go, and stop waiting as soon as the caller is gone or a signal came.
// On the driven clock: at 200 ms of it a timer of the event loop hangs up
// or raises the signal, as either comes while the flush waits.
TEST_F(CommTest, TheFossilsFlushEndsWhenTheCallerGoesOrASignalComes) {
  UseFakeClock(12, 0, 0);
  for (bool signalled : {false, true}) {
    SocketCaller caller(1);
    caller.ShrinkBuffers();
    double seconds = 99;
    RunBody([&] {
      std::string ident;
      CommUseFossil(ident);
      CommOpen(1);
      while (HostLineStatus(0).Room) HostLineSend(0, 'x');  // the line full
      int64_t start = OsMonotonicMicros();
      int ender = LoopTimerAt(start + 200000, [&] {
        if (signalled) raise(SIGTERM); else caller.Hangup();
      });
      CommFlushOutput();
      CommClose(1);
      seconds = double(OsMonotonicMicros() - start) / 1e6;
      LoopCancelTimer(ender);
    });
    // Under the end's two seconds, which would end it without a caller too.
    EXPECT_LT(seconds, 1.5) << (signalled ? "signal" : "hang-up") << ": the flush waited out its bound";
    ResetSerial();
  }
  UseRealClock();
}

}  // namespace
