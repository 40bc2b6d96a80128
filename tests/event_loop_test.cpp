// The platform's one event loop: watches, timers, the hooks before a wait.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/os/event_loop.h"
#include "platform/os/monotonic.h"
#include "platform/os/os.h"

namespace {

class EventLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetEventLoop();
    ASSERT_EQ(pipe(Pipe), 0);
  }
  void TearDown() override {
    ResetEventLoop();
    close(Pipe[0]);
    close(Pipe[1]);
  }
  void Send() { ASSERT_EQ(write(Pipe[1], "x", 1), 1); }
  void Take() {
    char c;
    ASSERT_EQ(read(Pipe[0], &c, 1), 1);
  }
  int Pipe[2]{-1, -1};
};

TEST_F(EventLoopTest, AReadyDescriptorRunsItsCallbackAndOnlyThen) {
  std::vector<short> seen;
  LoopWatch(Pipe[0], POLLIN, [&](short revents) {
    seen.push_back(revents);
    Take();
  });
  EXPECT_FALSE(LoopRunOnce(0));
  Send();
  EXPECT_TRUE(LoopRunOnce(1000));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0] & POLLIN);
  EXPECT_FALSE(LoopRunOnce(0));
  EXPECT_EQ(seen.size(), 1u);
}

TEST_F(EventLoopTest, AWatchForNothingStaysOutOfThePoll) {
  int calls = 0;
  int watch = LoopWatch(Pipe[0], 0, [&](short) { ++calls; });
  Send();
  EXPECT_FALSE(LoopWatchesSomething());
  LoopRunOnce(0);
  EXPECT_EQ(calls, 0);
  LoopSetEvents(watch, POLLIN);
  EXPECT_TRUE(LoopWatchesSomething());
  EXPECT_EQ(LoopEventsOf(Pipe[0]), POLLIN);
  LoopRunOnce(0);
  EXPECT_EQ(calls, 1);
}

TEST_F(EventLoopTest, ADroppedWatchIsNeverCalledAgain) {
  int first = 0, second = 0;
  int secondWatch = 0;
  // Both watch the same ready descriptor; the first drops the second.
  LoopWatch(Pipe[0], POLLIN, [&](short) {
    ++first;
    LoopUnwatch(secondWatch);
  });
  secondWatch = LoopWatch(Pipe[0], POLLIN, [&](short) { ++second; });
  Send();
  LoopRunOnce(0);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 0);
}

TEST_F(EventLoopTest, TimersRunWhenDueInTheirOrderAndEndTheWait) {
  std::vector<int> order;
  int64_t now = OsMonotonicMicros();
  LoopTimerAt(now + 20000, [&] { order.push_back(2); });
  LoopTimerAt(now + 10000, [&] { order.push_back(1); });
  int cancelled = LoopTimerAt(now + 15000, [&] { order.push_back(9); });
  LoopCancelTimer(cancelled);
  // Nothing is watched: without the timers this pass would sleep a minute.
  while (order.size() < 2) LoopRunOnce(60000);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_LT(OsMonotonicMicros() - now, 30000000) << "the timers did not end the wait";
}

TEST_F(EventLoopTest, AHookThatHandsBytesOnKeepsThePassFromWaiting) {
  int hookRuns = 0;
  bool handOn = true;
  LoopBeforeWait([&] {
    ++hookRuns;
    return handOn;
  });
  LoopWatch(Pipe[0], POLLIN, [](short) {});
  int64_t before = OsMonotonicMicros();
  LoopRunOnce(60000);  // would wait a minute for the pipe
  EXPECT_LT(OsMonotonicMicros() - before, 30000000);
  EXPECT_EQ(hookRuns, 1);
  uint64_t busy = LoopBusyPasses();
  handOn = false;
  LoopRunOnce(0);
  EXPECT_EQ(hookRuns, 2);
  EXPECT_EQ(LoopBusyPasses(), busy + 1) << "a pass asked only to look counts as busy";
}

TEST_F(EventLoopTest, RunUntilStopsAsSoonAsTheHooksBringItAbout) {
  bool done = false;
  LoopBeforeWait([&] {
    done = true;  // as a flush that empties the last buffer
    return false;
  });
  LoopWatch(Pipe[0], POLLIN, [](short) {});
  int64_t before = OsMonotonicMicros();
  EXPECT_TRUE(LoopRunUntil([&] { return done; }, 60000));
  EXPECT_LT(OsMonotonicMicros() - before, 30000000);
}

TEST_F(EventLoopTest, ACallbackCannotWaitAndAHooksWaitRunsNoHooks) {
  bool nestedRan = true;
  int hookRuns = 0;
  LoopWatch(Pipe[0], POLLIN, [&](short) {
    Take();
    Send();  // ready again: a nested pass would see it
    nestedRan = LoopRunOnce(0);
  });
  LoopBeforeWait([&] {
    ++hookRuns;
    LoopRunOnce(0);  // a hook may wait; its pass runs no hooks
    return false;
  });
  Send();
  LoopRunOnce(0);
  EXPECT_FALSE(nestedRan);
  EXPECT_EQ(hookRuns, 1);
}

// A socket pair, both ends non-blocking, and more bytes than it holds.
class LoopWriteAllTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetEventLoop();
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, Ends), 0);
    for (int fd : Ends) ASSERT_TRUE(OsSetNonBlocking(fd).Ok());
    for (size_t i = 0; i < Bytes.size(); ++i) Bytes[i] = char('a' + i % 26);
  }
  void TearDown() override {
    ResetEventLoop();
    for (int fd : Ends)
      if (fd >= 0) close(fd);
  }
  int Ends[2]{-1, -1};
  std::string Bytes = std::string(4 << 20, '\0');
};

TEST_F(LoopWriteAllTest, AFullSocketWaitsWhileTheLoopServesTheReader) {
  std::string received;
  LoopWatch(Ends[1], POLLIN, [&](short) {
    uint8_t buffer[65536];
    for (OsResult r; (r = OsRead(Ends[1], buffer, sizeof buffer)).Value > 0;)
      received.append(reinterpret_cast<const char*>(buffer), size_t(r.Value));
  });
  EXPECT_TRUE(LoopWriteAll(Ends[0], Bytes, true, 60000));
  LoopRunUntil([&] { return received.size() >= Bytes.size(); }, 60000);
  EXPECT_TRUE(received == Bytes) << "received " << received.size() << " of " << Bytes.size() << " bytes";
  EXPECT_EQ(LoopEventsOf(Ends[0]), 0) << "the wait's watch is dropped";
}

TEST_F(LoopWriteAllTest, NobodyReadingOrNobodyThereIsAFailure) {
  EXPECT_FALSE(LoopWriteAll(Ends[0], Bytes, true, 20));
  EXPECT_EQ(LoopEventsOf(Ends[0]), 0);
  close(Ends[1]);
  Ends[1] = -1;
  EXPECT_FALSE(LoopWriteAll(Ends[0], "x", true, 60000));
  EXPECT_TRUE(LoopWriteAll(Ends[0], "", true, 60000));
}

// ---- On the driven clock ----

// The clock of the waits driven by the test: a bounded wait takes no real
// time, and what it waits for still comes.
class DrivenLoopTest : public EventLoopTest {
 protected:
  void SetUp() override {
    EventLoopTest::SetUp();
    DriveMonotonicClock();
    start = OsMonotonicMicros();
  }
  void TearDown() override {
    StopDrivingMonotonicClock();
    EventLoopTest::TearDown();
  }
  int64_t Elapsed() const { return OsMonotonicMicros() - start; }
  int64_t start{0};
};

// Thirty seconds of a wait that nothing ends pass at once, to the
// microsecond; the system's clock hardly moves meanwhile.
TEST_F(DrivenLoopTest, ABoundedWaitLetsItsTimePassAtOnce) {
  LoopWatch(Pipe[0], POLLIN, [](short) {});
  int64_t real = OsRealtimeMicros();
  EXPECT_FALSE(LoopRunUntil([] { return false; }, 30000));
  EXPECT_EQ(Elapsed(), 30000000);
  EXPECT_FALSE(LoopRunOnce(1500));
  EXPECT_EQ(Elapsed(), 31500000);
  LoopRunOnce(0);
  EXPECT_EQ(Elapsed(), 31500000) << "a pass that only looks let time pass";
  EXPECT_LT(OsRealtimeMicros() - real, 10000000) << "the waits took real time";
}

// Timers fall due as the driven time reaches them, in their order, and
// the wait ends when what it waits for has come, not at its bound.
TEST_F(DrivenLoopTest, TimersRunInTheirOrderAsTheTimeReachesThem) {
  std::vector<std::pair<int, int64_t>> ran;
  LoopTimerAt(start + 3000000, [&] { ran.push_back({3, Elapsed()}); });
  LoopTimerAt(start + 1000000, [&] {
    ran.push_back({1, Elapsed()});
    LoopTimerAt(start + 1000000, [&] { ran.push_back({11, Elapsed()}); });  // due at once
  });
  LoopTimerAt(start + 2000000, [&] { ran.push_back({2, Elapsed()}); });
  EXPECT_TRUE(LoopRunUntil([&] { return ran.size() == 4; }, 60000));
  EXPECT_EQ(ran, (std::vector<std::pair<int, int64_t>>{{1, 1000000}, {11, 1000000}, {2, 2000000}, {3, 3000000}}));
  EXPECT_EQ(Elapsed(), 3000000);
}

// A descriptor that is ready is served before any time passes; one that
// becomes ready while the time passes (the test's hook acts meanwhile) is
// served in that same pass, before the timers that fell due.
TEST_F(DrivenLoopTest, ReadyDescriptorsAreServedAndTheHookActsMeanwhile) {
  std::vector<std::string> order;
  LoopWatch(Pipe[0], POLLIN, [&](short) {
    Take();
    order.push_back("read at " + std::to_string(Elapsed() / 1000) + " ms");
  });
  Send();
  EXPECT_TRUE(LoopRunOnce(5000));
  EXPECT_EQ(Elapsed(), 0);
  int hookCalls = 0;
  SetDrivenWaitHook([&] {
    if (++hookCalls == 2) Send();
  });
  LoopTimerAt(start + 250000, [&] { order.push_back("timer"); });
  LoopTimerAt(start + 500000, [&] { order.push_back("timer"); });
  EXPECT_TRUE(LoopRunUntil([&] { return order.size() == 4; }, 60000));
  EXPECT_EQ(order, (std::vector<std::string>{"read at 0 ms", "timer", "read at 500 ms", "timer"}));
  EXPECT_EQ(hookCalls, 2);
  EXPECT_EQ(Elapsed(), 500000);
  SetDrivenWaitHook(nullptr);
}

// Inside a callback a pass serves nothing, but its time still passes, so
// a wait that goes on there until its bound ends.
TEST_F(DrivenLoopTest, AWaitInsideACallbackStillReachesItsBound) {
  bool wrote = true;
  int ends[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
  ASSERT_TRUE(OsSetNonBlocking(ends[0]).Ok());
  std::string lots(4 << 20, 'x');
  LoopWatch(Pipe[0], POLLIN, [&](short) {
    Take();
    wrote = LoopWriteAll(ends[0], lots, true, 2000);  // nobody reads the other end
  });
  Send();
  LoopRunOnce(0);
  EXPECT_FALSE(wrote);
  EXPECT_EQ(Elapsed(), 2000000);
  close(ends[0]);
  close(ends[1]);
}

}  // namespace
