// The waits at a visit's end for bytes to leave (the door's driver, the
// UART model letting the port go, the FOSSIL's flush and close, the
// program's exit) share one bound: they end together once no byte has
// left for two seconds, at once without carrier; the FOSSIL's flush waits
// longer only while bytes leave. All on the driven clock, so the bounds
// take no real time.

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "comm/comm.h"
#include "comm/uart.h"
#include "platform/lines/hostline.h"
#include "platform/os/monotonic.h"
#include "platform/pc/clock.h"
#include "platform/runtime/random.h"
#include "platform/runtime/runtime.h"
#include "serial_lines.h"
#include "support/harness.h"
#include "support/host_fixture.h"
#include "support/slow_reader.h"

namespace {

constexpr int64_t Ms = 1000;

class EndWaitsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetTestHooks();
    ResetSerial();
    UseFakeClock(12, 0, 0);
    testing::internal::CaptureStderr();
  }
  void TearDown() override {
    testing::internal::GetCapturedStderr();
    ResetSerial();
    ResetTestHooks();
    unsetenv("WARDWHISTLE_IDLE_SECONDS");
  }
};

void UseDriver(bool fossil) {
  std::string ident;
  if (fossil)
    CommUseFossil(ident);
  else
    CommUseUart();
  CommOpen(1);
  CommSetSpeed(115200);
}

// What a visit's end waits for, as DoorExit and the program's exit wait:
// the driver's flush, its close, the lines' drain at exit.
void EndOfVisit() {
  CommFlushOutput();
  CommClose(1);
  HostLinesDrain(EndWaitMs);
}

// A caller who takes nothing, the line full and the driver holding more:
// each wait used to wait out its own two seconds (the FOSSIL's flush its
// thirty); together they now wait two.
TEST_F(EndWaitsTest, ACallerWhoTakesNothingHoldsTheEndTwoSecondsInAll) {
  for (bool fossil : {false, true}) {
    SocketCaller caller(1);
    caller.ShrinkBuffers();
    int64_t waited = 0;
    bool carrier = false;
    RunBody([&] {
      UseDriver(fossil);
      if (fossil) {
        while (HostLineStatus(0).Room) HostLineSend(0, 'x');
      } else {
        while (!UartTransmitterBusy(1)) CommSendChar('x');
        UartPutChar(1, 'y');
      }
      int64_t start = OsMonotonicMicros();
      EndOfVisit();
      waited = OsMonotonicMicros() - start;
      carrier = HostLineCarrier(0);
    });
    const char* driver = fossil ? "FOSSIL" : "UART";
    EXPECT_TRUE(carrier) << driver << ": the caller is still there";
    EXPECT_GE(waited, 1900 * Ms) << driver;
    EXPECT_LE(waited, 2500 * Ms) << driver << ": the waits did not share their bound";
    ResetSerial();
  }
}

// The FOSSIL's flush (08h) under readers of every pace: it goes on while
// bytes leave, up to its thirty seconds; it ends when the line is empty,
// when nothing has left for two seconds, or when the caller is gone or a
// signal ends the visit.
TEST_F(EndWaitsTest, TheFossilsFlushWaitsUpToThirtySecondsOnlyWhileBytesLeave) {
  struct Case {
    const char* What;
    int64_t BytesPerSecond;
    int64_t HangUpAfterMs;  // 0: the caller stays
    bool Signal;            // the hang-up is a SIGTERM, not the caller's
    int64_t LeastMs, MostMs;
    bool Carrier;
    bool Emptied;
  };
  const Case cases[] = {
      {"a slow reader keeps it going to its bound", 64, 0, false, 30000, 30000, true, false},
      {"a faster reader empties the line sooner", 1024, 0, false, 3000, 5000, true, true},
      {"a reader who takes nothing ends it at the end's bound", 0, 0, false, 2000, 2000, true, false},
      {"a caller who hangs up ends it at once", 64, 5000, false, 5000, 6000, false, false},
      {"a signal ends it at once", 64, 5000, true, 5000, 6000, false, false},
  };
  for (const Case& c : cases) {
    SocketCaller caller(1);
    int64_t waited = 0;
    int64_t taken = 0;
    size_t left = 0;
    bool carrier = false;
    RunBody([&] {
      UseDriver(true);
      SlowReader reader(caller.DoorFd(), c.BytesPerSecond, 1000);
      while (HostLineStatus(0).Room) HostLineSend(0, 'x');
      int64_t start = OsMonotonicMicros();
      bool hungUp = false;
      SetDrivenWaitHook([&] {
        if (hungUp || c.HangUpAfterMs == 0 || OsMonotonicMicros() - start < c.HangUpAfterMs * Ms) return;
        hungUp = true;
        if (c.Signal)
          std::raise(SIGTERM);
        else
          caller.Hangup();
      });
      CommFlushOutput();
      waited = OsMonotonicMicros() - start;
      SetDrivenWaitHook(nullptr);
      taken = reader.Taken();
      left = HostLineOutputPending(0);
      carrier = HostLineCarrier(0);
    });
    EXPECT_GE(waited, c.LeastMs * Ms) << c.What;
    EXPECT_LE(waited, c.MostMs * Ms) << c.What;
    EXPECT_EQ(carrier, c.Carrier) << c.What;
    if (c.Carrier) {
      EXPECT_EQ(left == 0, c.Emptied) << c.What << ": " << left << " bytes left";
    }
    EXPECT_EQ(taken > 0, c.BytesPerSecond > 0) << c.What;
    ResetSerial();
  }
}

// The display file with a goodbye longer than the driver's transmit ring.
std::string LongGoodbyeDisplay() {
  std::vector<std::string> farewell;
  for (int i = 0; i < 40; ++i) farewell.push_back("Farewell line " + std::to_string(i) + std::string(60, '.'));
  std::string text = StandardDisplayText();
  const std::string bye = CrLfLines({"Text of BYE"});
  return text.replace(text.find(bye), bye.size(), CrLfLines(farewell));
}

// Line 3 of the modem file names IRQ 3 for COM1, which raises 4: nothing
// the driver sends leaves its ring. The idle limit ends the visit; the
// limit's text and the goodbye fill the ring, one send gives up after the
// ring's two seconds, and every wait after it ends with it: the program is
// out within three seconds of the limit (it took four: the driver's wait
// for sent bytes waited its own two seconds after the send's).
TEST_F(EndWaitsTest, AWrongIrqWithTheIdleLimitIsOutWithinThreeSecondsOfTheLimit) {
  HostFixture host;
  host.WriteStandardHost(SamplePlayer("Joe"));
  host.WriteDisplayFile(LongGoodbyeDisplay());
  NodeFiles files;
  files.Port = "1";
  files.Irq = "3";
  host.WriteNodeFiles("1", files);
  setenv("WARDWHISTLE_IDLE_SECONDS", "1", 1);
  SocketCaller caller(1);
  ScriptDraws(std::vector<uint32_t>(2000, 0));
  int64_t limit = 0;
  std::string received;
  auto meanwhile = [&] {
    received += caller.ReadNow();
    if (limit == 0 && Shown("Caller idle for 1 second, returning to BBS.")) limit = OsMonotonicMicros();
  };
  SetDrivenWaitHook(meanwhile);
  SetFakeTickHook(meanwhile);
  int code = host.Visit("1");
  int64_t out = OsMonotonicMicros();
  EXPECT_EQ(code, 1);
  ASSERT_NE(limit, 0) << "the idle limit never fell";
  EXPECT_LT(out - limit, 3000 * Ms) << "out " << (out - limit) / Ms << " ms after the limit";
  EXPECT_EQ(received, "") << "bytes left the driver's ring";
  EXPECT_EQ(ReadFileBytes(host.NodeFile("timeleft.1")).substr(0, 4), "30\r\n");
}

}  // namespace
