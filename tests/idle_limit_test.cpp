// The idle limit of a serial caller, on the fake clock: a second of fake
// time passes at each idle call of the key wait.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "door/idle_limit.h"
#include "door/input.h"
#include "door_fake_line.h"
#include "entry/run_state.h"
#include "platform/console/test_seam.h"
#include "platform/os/halt.h"
#include "platform/pc/clock.h"
#include "support/game_harness.h"
#include "support/harness.h"

namespace {

const std::string F1{char(0), char(59)};

// What a wait at a prompt saw: the idle call (= fake second) in which the
// warning and the limit fell due, 0 when never.
struct Seen {
  char Key{0};
  uint64_t WarnedAt{0};
  uint64_t EndedAt{0};
  size_t Warnings{0};
};

const char* const Warning = "Are you still there";
const char* const Limit = "You are returned to the BBS";

class IdleLimitTest : public FakeLineTest {
 protected:
  void TearDown() override {
    unsetenv("WARDWHISTLE_IDLE_SECONDS");
    FakeLineTest::TearDown();
  }

  // One key wait with the limit set to limit (nullptr: not set); the
  // caller types typed at the idle call typedAt (0: never), the sysop's
  // keys come at sysopAt.
  static Seen Wait(const char* limit, uint64_t typedAt, const std::string& typed, uint64_t sysopAt = 0,
                   const std::string& sysop = "") {
    if (limit) setenv("WARDWHISTLE_IDLE_SECONDS", limit, 1);
    InstallFakeLine();
    Seen seen;
    FakeLine().OnIdle = [&](uint64_t idle) {
      AdvanceFakeClock(1000);
      const std::string& sent = FakeLine().Sent;
      if (!seen.WarnedAt && sent.find(Warning) != std::string::npos) seen.WarnedAt = idle - 1;
      if (idle == typedAt) FakeLine().Incoming += typed;
      if (idle == sysopAt) ScriptLocalKeys(sysop);
      if (idle > 2000) Halt(248);  // the limit never came
    };
    RunBody([&] {
      EnterSerialVisit();
      GiveTime();
      ReadIdleLimit();
      seen.Key = GetKey();
      seen.Warnings = Count(FakeLine().Sent, Warning);
      if (FakeLine().Sent.find(Limit) != std::string::npos) seen.EndedAt = FakeLine().IdleCalls;
    });
    return seen;
  }
};

TEST_F(IdleLimitTest, WarnsOnceThenEndsTheVisit) {
  const struct {
    const char* Limit;
    uint64_t WarnedAt;
    uint64_t EndedAt;
    const char* WarningText;
  } cases[] = {
      {"60", 30, 60, "Press a key within \x1b[1;33m30 seconds"},
      {nullptr, 270, 300, "Press a key within \x1b[1;33m30 seconds"},  // 300
      {"20", 10, 20, "Press a key within \x1b[1;33m10 seconds"},
      {"1", 0, 1, nullptr},  // too short to warn
  };
  for (const auto& c : cases) {
    Seen seen = Wait(c.Limit, 0, "");
    bool ended = EndRequested;
    std::string sysop = Transcript();
    EXPECT_EQ(seen.Key, char(13)) << (c.Limit ? c.Limit : "default");
    EXPECT_EQ(seen.WarnedAt, c.WarnedAt) << (c.Limit ? c.Limit : "default");
    EXPECT_EQ(seen.EndedAt, c.EndedAt) << (c.Limit ? c.Limit : "default");
    EXPECT_EQ(seen.Warnings, c.WarningText ? 1u : 0u);
    if (c.WarningText) {
      EXPECT_NE(FakeLine().Sent.find(c.WarningText), std::string::npos) << c.WarningText;
    }
    EXPECT_TRUE(ended);
    EXPECT_NE(sysop.find("Caller idle for"), std::string::npos);
    unsetenv("WARDWHISTLE_IDLE_SECONDS");
  }
}

TEST_F(IdleLimitTest, TheTextsSayHowLong) {
  Wait("120", 0, "");
  const std::string& sent = FakeLine().Sent;
  EXPECT_NE(sent.find("\x1b[1;31mAre you still there\x1b[1;30m? \x1b[1;37mPress a key within "
                      "\x1b[1;33m30 seconds\x1b[1;37m, or you go back to the BBS\x1b[1;30m.\x1b[0m\r\n"),
            std::string::npos);
  EXPECT_NE(sent.find("You have pressed no key for \x1b[1;33m2 minutes"), std::string::npos);
  EXPECT_TRUE(Shown("Caller idle for 2 minutes, returning to BBS."));
}

// A key starts the count again: the visit goes on, and a later idle spell
// is warned of again.
TEST_F(IdleLimitTest, AKeyFromEitherSideStartsTheCountAgain) {
  Seen caller = Wait("60", 45, "k");
  EXPECT_EQ(caller.Key, 'k');
  EXPECT_EQ(caller.WarnedAt, 30u);
  EXPECT_EQ(caller.EndedAt, 0u);
  EXPECT_FALSE(EndRequested);

  // F1 hands nothing on, but it is the sysop at the keyboard: the limit
  // is counted from it (45 + 60), and the warning comes again.
  Seen sysop = Wait("60", 0, "", 45, F1);
  EXPECT_EQ(sysop.Key, char(13));
  EXPECT_EQ(sysop.EndedAt, 105u);
  EXPECT_EQ(sysop.Warnings, 2u);
}

TEST_F(IdleLimitTest, ZeroTurnsItOff) {
  Seen seen = Wait("0", 900, "k");
  EXPECT_EQ(seen.Key, 'k');
  EXPECT_EQ(seen.WarnedAt, 0u);
  EXPECT_FALSE(EndRequested);
}

TEST_F(IdleLimitTest, ABadSettingIsSaidAndTheDefaultHolds) {
  testing::internal::CaptureStderr();
  Seen seen = Wait("five minutes", 0, "");
  std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("WARDWHISTLE_IDLE_SECONDS \"five minutes\" is not a whole number of seconds"),
            std::string::npos);
  EXPECT_EQ(seen.EndedAt, 300u);
}

// A local node's keyboard is the caller's own: there is no idle limit.
TEST_F(IdleLimitTest, ALocalNodeHasNone) {
  setenv("WARDWHISTLE_IDLE_SECONDS", "5", 1);
  bool ended = true;
  RunBody([&] {
    PlayLocally();
    ReadIdleLimit();
    StartIdleWatch();
    AdvanceFakeClock(60000);
    IdleLimitPass();
    ended = EndRequested;
    StopIdleWatch();
  });
  EXPECT_FALSE(ended);
}

}  // namespace
