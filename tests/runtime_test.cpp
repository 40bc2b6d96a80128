// The program's life: exit codes, the exit-procedure chain, resets between
// runs, the random generator and its scripted draws.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <map>

#include "platform/os/halt.h"
#include "platform/os/settings.h"
#include "platform/os/signals.h"
#include "platform/pc/bios.h"
#include "platform/pc/clock.h"
#include "platform/runtime/random.h"
#include "platform/runtime/runtime.h"
#include "support/harness.h"

namespace {

std::string Log;
ExitProcedure SavedFirst = nullptr;
ExitProcedure SavedSecond = nullptr;
ExitProcedure SavedThird = nullptr;

// Three procedures that chain themselves the DOS way.
void FirstExit() {
  Log += "1";
  ExitProc = SavedFirst;
}
void SecondExit() {
  Log += "2(" + std::to_string(ExitCode()) + ")";
  ExitProc = SavedSecond;
  Halt(9);
}
void ThirdExit() {
  Log += "3(" + std::to_string(ExitCode()) + ")";
  ExitProc = SavedThird;
}

void InstallAll() {
  SavedFirst = ExitProc;
  ExitProc = FirstExit;
  SavedSecond = ExitProc;
  ExitProc = SecondExit;
  SavedThird = ExitProc;
  ExitProc = ThirdExit;
}

class RuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetTestHooks();
    Log.clear();
  }
  void TearDown() override {
    ResetTestHooks();
    unsetenv("WARDWHISTLE_SEED");
  }
};

TEST_F(RuntimeTest, NormalReturnIsZeroAndHaltGivesItsCode) {
  EXPECT_EQ(RunBody([] {}), 0);
  EXPECT_EQ(RunBody([] { Halt(2); }), 2);
  EXPECT_EQ(RunBody([] {
              Halt(106);
              Halt(3);  // never reached
            }),
            106);
}

TEST_F(RuntimeTest, ExitChainRunsLatestFirstAndAHaltInsideItSetsTheCode) {
  int code = RunBody([] {
    InstallAll();
    Halt(1);
  });
  // Third sees the visit's code; second halts with 9; first still runs.
  EXPECT_EQ(Log, "3(1)2(1)1");
  EXPECT_EQ(code, 9);
  EXPECT_EQ(ExitProc, nullptr);
}

TEST_F(RuntimeTest, ExitChainRunsAfterANormalReturnWithCodeZero) {
  int code = RunBody([] { InstallAll(); });
  EXPECT_EQ(Log, "3(0)2(0)1");
  EXPECT_EQ(code, 9);
}

TEST_F(RuntimeTest, EachRunStartsWithNoExitProcedureAndTheSameGenerator) {
  std::vector<uint32_t> first, second;
  RunBody([&] {
    ExitProc = FirstExit;  // left installed: the chain clears it
    for (int i = 0; i < 5; ++i) first.push_back(Random(1000000));
  });
  ExitProcedure seen = FirstExit;
  RunBody([&] {
    seen = ExitProc;
    for (int i = 0; i < 5; ++i) second.push_back(Random(1000000));
  });
  EXPECT_EQ(seen, nullptr);
  EXPECT_EQ(first, second);
}

TEST_F(RuntimeTest, HangupSignalIsSeenAndClearedByTheNextRun) {
  bool during = false;
  RunBody([&] {
    std::raise(SIGHUP);
    during = HangupSignalled();
  });
  EXPECT_TRUE(during);
  bool next = true;
  RunBody([&] { next = HangupSignalled(); });
  EXPECT_FALSE(next);
}

TEST_F(RuntimeTest, SigtermWakesAnIdleWait) {
  bool signalled = false;
  RunBody([&] {
    std::raise(SIGTERM);
    IdleWait(60000);  // returns at once: the handler wrote to the wake pipe
    signalled = HangupSignalled();
  });
  EXPECT_TRUE(signalled);
}

// Every signal a BBS or a sysop ends a door with counts as a hang-up, by
// name; the first one is kept.
TEST_F(RuntimeTest, EverySignalThatEndsAVisitIsAHangupByName) {
  const struct {
    int Number;
    const char* Name;
  } cases[] = {{SIGHUP, "SIGHUP"},   {SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"},
               {SIGQUIT, "SIGQUIT"}, {SIGUSR1, "SIGUSR1"}, {SIGALRM, "SIGALRM"}};
  for (const auto& c : cases) {
    int first = 0, kept = 0;
    bool woke = false;
    RunBody([&] {
      std::raise(c.Number);
      first = HangupSignal();
      IdleWait(60000);  // returns at once: the handler wrote to the wake pipe
      woke = HangupSignalled();
      std::raise(c.Number == SIGTERM ? SIGHUP : SIGTERM);
      kept = HangupSignal();
    });
    EXPECT_EQ(first, c.Number) << c.Name;
    EXPECT_TRUE(woke) << c.Name;
    EXPECT_EQ(kept, c.Number) << c.Name << ": a later signal replaced the first";
    EXPECT_EQ(SignalName(c.Number), c.Name);
  }
  EXPECT_EQ(SignalName(SIGUSR2), "signal " + std::to_string(SIGUSR2));
}

// The fatal signals still end the program as they would have (after the
// terminal and a lock held are let go).
TEST_F(RuntimeTest, AFatalSignalStillKills) {
  EXPECT_EXIT(RunBody([] { std::raise(SIGABRT); }), testing::KilledBySignal(SIGABRT), "");
}

// A harness that runs the program inside its own process keeps its
// signals: libFuzzer's unit timeout, SIGALRM, reaches the harness's handler
// and is no hang-up. In a fresh process, where no run has installed the
// program's handlers yet.
TEST_F(RuntimeTest, SignalsLeftToAHarnessAreNoHangup) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        static volatile sig_atomic_t alarms = 0;
        std::signal(SIGALRM, [](int) { alarms = alarms + 1; });
        LeaveSignalsForTests(true);
        bool hangup = true;
        RunBody([&] {
          std::raise(SIGALRM);
          hangup = HangupSignalled();
        });
        std::exit(alarms == 1 && !hangup ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST_F(RuntimeTest, SecondsSettings) {
  const struct {
    const char* Value;  // nullptr: not set
    int32_t Seconds;
    bool Said;
  } cases[] = {{nullptr, 300, false}, {"", 300, false},       {"0", 0, false},
               {"45", 45, false},     {"999999", 999999, false}, {"1000000", 300, true},
               {"abc", 300, true},    {"-5", 300, true},       {" 5", 300, true},
               {"5s", 300, true},     {"99999999999999999999999", 300, true}};
  for (const auto& c : cases) {
    if (c.Value)
      setenv("WARDWHISTLE_TEST_SECONDS", c.Value, 1);
    else
      unsetenv("WARDWHISTLE_TEST_SECONDS");
    testing::internal::CaptureStderr();
    int32_t seconds = SecondsSetting("WARDWHISTLE_TEST_SECONDS", 300);
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(seconds, c.Seconds) << (c.Value ? c.Value : "unset");
    if (c.Said)
      EXPECT_EQ(said, std::string("WARDWHISTLE_TEST_SECONDS \"") + c.Value +
                          "\" is not a whole number of seconds from 0 to 999999; using 300\n");
    else
      EXPECT_EQ(said, "") << c.Value;
  }
  unsetenv("WARDWHISTLE_TEST_SECONDS");
}

TEST_F(RuntimeTest, ScriptedDrawsComeFirstAndSurviveTheReset) {
  ScriptDraws({4, 0, 99});
  std::vector<uint32_t> got;
  int code = RunBody([&] {
    for (int i = 0; i < 3; ++i) got.push_back(Random(100));
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(got, (std::vector<uint32_t>{4, 0, 99}));
  EXPECT_EQ(ScriptedDrawsLeft(), 0u);
}

TEST_F(RuntimeTest, ScriptedDrawNotBelowNHalts250) {
  ScriptDraws({7});
  testing::internal::CaptureStderr();
  int code = RunBody([] { Random(7); });
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 250);
  EXPECT_NE(err.find("7"), std::string::npos);
}

TEST_F(RuntimeTest, RandomZeroIsZeroAndTakesNoScriptedDraw) {
  ScriptDraws({5});
  uint32_t zero = 1;
  RunBody([&] { zero = Random(0); });
  EXPECT_EQ(zero, 0u);
  EXPECT_EQ(ScriptedDrawsLeft(), 1u);
}

TEST_F(RuntimeTest, LargeRangesReachTheirTopHalf) {
  uint32_t high = 0, below = 0;
  RunBody([&] {
    for (int i = 0; i < 2000; ++i) {
      uint32_t v = Random(0xFFFFFFFFu);
      if (v >= 0x80000000u) ++high;
      if (v < 0xFFFFFFFFu) ++below;
    }
  });
  EXPECT_EQ(below, 2000u);
  EXPECT_GT(high, 800u);
  EXPECT_LT(high, 1200u);
}

TEST_F(RuntimeTest, SmallRangesAreEvenlyHit) {
  std::map<uint32_t, int> counts;
  RunBody([&] {
    for (int i = 0; i < 30000; ++i) ++counts[Random(3)];
  });
  ASSERT_EQ(counts.size(), 3u);
  for (const auto& [value, count] : counts) {
    EXPECT_LT(value, 3u);
    EXPECT_GT(count, 9400) << value;
    EXPECT_LT(count, 10600) << value;
  }
}

struct RejectionCase {
  uint32_t N;
  std::vector<uint64_t> Raw;  // the engine's next outputs
  uint32_t Drawn;
  size_t RawLeft;
};

// 2^64 is not a multiple of these n, so the top (2^64 mod n) raw values
// would make the low results more likely: they must be thrown away and the
// next raw value used. The largest value below them is kept.
TEST_F(RuntimeTest, RawValuesOfThePartialTopBlockAreThrownAway) {
  const RejectionCase cases[] = {
      {3, {UINT64_MAX, 7}, 1, 0},  // 2^64 mod 3 = 1
      {3, {UINT64_MAX - 1, 99}, 2, 1},
      {10, {UINT64_MAX - 5, 42}, 2, 0},  // 2^64 mod 10 = 6
      {10, {UINT64_MAX - 6}, 9, 0},
      {0x80000001u, {UINT64_MAX - 3, UINT64_MAX, 12345}, 12345, 0},  // 2^64 mod n = 4
      {0x80000001u, {UINT64_MAX - 4}, 0x80000000u, 0},
      {0xFFFFFFFFu, {UINT64_MAX, 0x1234567890u}, 0x345678A2u, 0},  // 2^64 mod n = 1
  };
  for (const auto& c : cases) {
    ScriptRawDraws(c.Raw);
    EXPECT_EQ(Random(c.N), c.Drawn) << "n " << c.N << ", first raw " << c.Raw.front();
    EXPECT_EQ(ScriptedRawDrawsLeft(), c.RawLeft) << "n " << c.N;
  }
}

TEST_F(RuntimeTest, SeedFromTheEnvironmentRepeats) {
  setenv("WARDWHISTLE_SEED", "12345", 1);
  std::vector<uint32_t> a, b;
  RunBody([&] {
    SeedRandom();
    for (int i = 0; i < 4; ++i) a.push_back(Random(1u << 30));
  });
  RunBody([&] {
    SeedRandom();
    for (int i = 0; i < 4; ++i) b.push_back(Random(1u << 30));
  });
  EXPECT_EQ(a, b);
  setenv("WARDWHISTLE_SEED", "12346", 1);
  RunBody([&] {
    SeedRandom();
    b.clear();
    for (int i = 0; i < 4; ++i) b.push_back(Random(1u << 30));
  });
  EXPECT_NE(a, b);
}

TEST_F(RuntimeTest, MalformedSeedIsReported) {
  for (const char* bad : {"12x", "-3", "99999999999999999999999"}) {
    setenv("WARDWHISTLE_SEED", bad, 1);
    testing::internal::CaptureStderr();
    RunBody([] { SeedRandom(); });
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("WARDWHISTLE_SEED"), std::string::npos) << bad;
  }
}

TEST_F(RuntimeTest, ArgumentsSkipTheProgramName) {
  char name[] = "zot2", one[] = "3", two[] = "C:\\BONK\\";
  char* argv[] = {name, one, two, nullptr};
  EXPECT_EQ(ArgumentsOf(3, argv), (std::vector<std::string>{"3", "C:\\BONK\\"}));
  EXPECT_TRUE(ArgumentsOf(1, argv).empty());
}

TEST_F(RuntimeTest, ResetTestHooksClearsDrawsAndTheFakeClock) {
  ScriptDraws({1, 2});
  ScriptRawDraws({3});
  UseFakeClock(10, 0, 0);
  ResetTestHooks();
  EXPECT_EQ(ScriptedDrawsLeft(), 0u);
  EXPECT_EQ(ScriptedRawDrawsLeft(), 0u);
  EXPECT_FALSE(FakeClockOn());
}

}  // namespace
