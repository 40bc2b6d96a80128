#include <gtest/gtest.h>

#include <csignal>

#include "entry/visit.h"
#include "platform/console/test_seam.h"
#include "platform/pc/clock.h"
#include "platform/runtime/random.h"
#include "platform/runtime/runtime.h"
#include "support/harness.h"
#include "support/host_fixture.h"

namespace {

// Keys of a plain visit: the version line's pause, the intro's pause, "*"
// to leave the lobby, and the pause after the save.
const char* const LeaveAtOnce = "x" "x" "*" "x";

class VisitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetTestHooks();
    UseFakeClock(12, 0, 0);
    // Every draw 0: no elevator, no interjection.
    ScriptDraws(std::vector<uint32_t>(2000, 0));
    host.WriteStandardHost(SamplePlayer("Joe"));
  }
  void TearDown() override { ResetTestHooks(); }

  std::string Players() const { return ReadFileBytes(host.HostFile("players.dat")); }
  std::string TimeLeftFile(const std::string& node) const {
    return ReadFileBytes(host.NodeFile("timeleft." + node));
  }

  HostFixture host;
};

TEST_F(VisitTest, LocalVisitWritesTheRecordBackUnchanged) {
  std::string before = Players();
  ScriptLocalKeys(LeaveAtOnce);
  EXPECT_EQ(host.Visit("1"), 1);
  EXPECT_EQ(Players(), before);
  EXPECT_EQ(TimeLeftFile("1"), "30\r\n 0\r\n");
  EXPECT_TRUE(Shown("Version 10:01...12/31/96...v2.50"));
  // Scripted keys wait at the local keyboard, so every section stops at
  // its first line: the headers show which locations came.
  EXPECT_TRUE(Shown("Location: introroom"));
  EXPECT_TRUE(Shown("Location: bye"));
  EXPECT_FALSE(PathExists(host.HostFile("players.daX")));
  EXPECT_EQ(ScriptedKeysLeft(), 0u);
}

// The escape run into the glass doors costs one health; only the caller's
// record changes in players.dat.
TEST_F(VisitTest, ChangeMadeInTheVisitReachesOnlyTheCallersRecord) {
  ScriptLocalKeys("xx" "R" "xxx" "*" "x");
  EXPECT_EQ(host.Visit("1"), 1);
  FieldValues joe = SamplePlayer("Joe");
  joe[23] = "19";
  std::string expected =
      RecordBytes(SamplePlayer("Ann")) + RecordBytes(joe) + RecordBytes(SamplePlayer("Zed"));
  EXPECT_EQ(Players(), expected);
  EXPECT_EQ(ScriptedKeysLeft(), 0u);
}

// Node files and namelist.dat as an editor on Linux leaves them, with LF
// alone at the line ends: the caller is found all the same.
TEST_F(VisitTest, FilesWithLineFeedsFindTheCaller) {
  for (const std::string& path : {host.NodeFile("timeleft.1"), host.NodeFile("bonkara.1"),
                                  host.NodeFile("modem.1"), host.HostFile("namelist.dat")}) {
    std::string bytes = ReadFileBytes(path), lf;
    for (char c : bytes)
      if (c != '\r') lf += c;
    WriteFileBytes(path, lf);
  }
  ScriptLocalKeys("xx" "R" "xxx" "*" "x");
  EXPECT_EQ(host.Visit("1"), 1);
  EXPECT_FALSE(Shown("No character was found"));
  FieldValues joe = SamplePlayer("Joe");
  joe[23] = "19";
  EXPECT_EQ(Players(), RecordBytes(SamplePlayer("Ann")) + RecordBytes(joe) + RecordBytes(SamplePlayer("Zed")));
  EXPECT_EQ(TimeLeftFile("1"), "30\r\n 0\r\n");
}

// The BBS signals the hang-up while the load waits for another node's
// lock: the visit ends as after a hang-up, with nothing loaded or saved.
TEST_F(VisitTest, AHangupInTheLoadsWaitEndsTheVisit) {
  std::string before = Players();
  WriteFileBytes(host.HostFile("players.daX"), "");
  int tick = 0;
  // The version line's pause takes some 24 ticks; the wait would break the
  // lock 55 ticks after it.
  SetFakeTickHook([&tick] {
    if (++tick == 40) std::raise(SIGTERM);
  });
  ScriptLocalKeys("x");
  EXPECT_EQ(host.Visit("1"), 1);
  EXPECT_GE(tick, 40);
  EXPECT_EQ(Players(), before);
  EXPECT_EQ(TimeLeftFile("1"), "30\r\n 0\r\n");
  EXPECT_TRUE(PathExists(host.HostFile("players.daX")));  // the wait ended before the lock went stale
  EXPECT_FALSE(Shown("No character was found"));
  EXPECT_TRUE(Shown("Location: bye"));
}

// A serial node whose line has no caller: the visit still ends through
// EndVisit, saves the unchanged record and reports the time.
TEST_F(VisitTest, SerialNodeWithoutCarrierEndsTheVisitCleanly) {
  NodeFiles files;
  files.Port = "1";
  files.Driver = "0";
  host.WriteNodeFiles("1", files);
  std::string before = Players();
  EXPECT_EQ(host.Visit("1"), 1);
  EXPECT_EQ(Players(), before);
  EXPECT_EQ(TimeLeftFile("1"), "30\r\n 0\r\n");
  EXPECT_FALSE(Shown("Your command?"));
}

TEST_F(VisitTest, StatusScreenInTheLobbyShowsTheLoadedRecord) {
  ScriptLocalKeys("xxVx*x");
  EXPECT_EQ(host.Visit("1"), 1);
  EXPECT_TRUE(Shown("Name........: Joe"));
  EXPECT_TRUE(Shown("Crazee Bux: 500"));
  EXPECT_TRUE(Shown("You have 3 User Battles left."));
}

TEST_F(VisitTest, NodeZeroUsesTheCfgFilesAndWritesTimeleftZero) {
  NodeFiles files;
  files.TimeLeftText = "12";
  host.WriteNodeFiles("0", files);
  std::remove(host.NodeFile("modem.1").c_str());
  ScriptLocalKeys(LeaveAtOnce);
  EXPECT_EQ(host.Visit("0"), 1);
  EXPECT_EQ(TimeLeftFile("0"), "12\r\n 0\r\n");
  EXPECT_FALSE(PathExists(host.NodeFile("timeleft.cfg")));
}

TEST_F(VisitTest, NodeNameKeepsItsCase) {
  host.WriteNodeFiles("Ab", NodeFiles{});
  ScriptLocalKeys(LeaveAtOnce);
  EXPECT_EQ(host.Visit("Ab"), 1);
  EXPECT_EQ(TimeLeftFile("Ab"), "30\r\n 0\r\n");
}

TEST_F(VisitTest, GrantAboveNineHundredNinetyNineIsCapped) {
  NodeFiles files;
  files.TimeLeftText = "1500";
  host.WriteNodeFiles("1", files);
  ScriptLocalKeys(LeaveAtOnce);
  EXPECT_EQ(host.Visit("1"), 1);
  EXPECT_EQ(TimeLeftFile("1"), "999\r\n 0\r\n");
}

TEST_F(VisitTest, CallerNotFoundSavesNothing) {
  NodeFiles files;
  files.CallerName = "Stranger";
  host.WriteNodeFiles("1", files);
  std::string before = Players();
  ScriptLocalKeys("xx");
  EXPECT_EQ(host.Visit("1"), 1);
  EXPECT_TRUE(Shown("Player Not Found Error"));
  EXPECT_TRUE(Shown("No character was found for you in this game."));
  EXPECT_FALSE(Shown("Location: introroom"));
  EXPECT_EQ(Players(), before);
  EXPECT_EQ(TimeLeftFile("1"), "30\r\n 0\r\n");
  EXPECT_EQ(ScriptedKeysLeft(), 0u);
}

// The visit is already ending (no time left) when the search finds no
// record: the caller is still told why, and nothing is saved.
TEST_F(VisitTest, CallerNotFoundIsToldAlsoWhenTheVisitIsEnding) {
  NodeFiles files;
  files.CallerName = "Stranger";
  files.TimeLeftText = "-5";
  host.WriteNodeFiles("1", files);
  std::string before = Players();
  EXPECT_EQ(host.Visit("1"), 1);
  EXPECT_TRUE(Shown("Player Not Found Error"));
  EXPECT_TRUE(Shown("No character was found for you in this game."));
  EXPECT_TRUE(Shown("Location: bye"));
  EXPECT_EQ(Players(), before);
}

TEST_F(VisitTest, NoMinutesLeftEndsAtTheFirstMenu) {
  NodeFiles files;
  files.TimeLeftText = "-5";
  host.WriteNodeFiles("1", files);
  // The time is found used up at the first write: from then on no pause
  // waits for a key, and the lobby never asks.
  ScriptLocalKeys("x");
  EXPECT_EQ(host.Visit("1"), 1);
  EXPECT_EQ(ScriptedKeysLeft(), 1u);
  EXPECT_FALSE(Shown("Your command?"));
  EXPECT_FALSE(Shown("<HiTaNyKeY>"));
  EXPECT_FALSE(Shown("Location: lobby"));
  EXPECT_EQ(TimeLeftFile("1"), "-5\r\n 0\r\n");
}

TEST_F(VisitTest, StaleLockIsBrokenAndTheVisitGoesOn) {
  WriteFileBytes(host.HostFile("players.daX"), "");
  ScriptLocalKeys(LeaveAtOnce);
  EXPECT_EQ(host.Visit("1"), 1);
  EXPECT_FALSE(PathExists(host.HostFile("players.daX")));
  EXPECT_EQ(TimeLeftFile("1"), "30\r\n 0\r\n");
}

TEST_F(VisitTest, CorruptedPlayerFileEndsWithZeroAndNoTimeleft) {
  std::string bad = RecordBytes(SamplePlayer("Ann"));
  bad[55] = '!';
  host.WritePlayers({bad, RecordBytes(SamplePlayer("Joe"))});
  std::remove(host.NodeFile("timeleft.1").c_str());
  WriteFileBytes(host.NodeFile("timeleft.1"), "30\r\n");
  ScriptLocalKeys("xx");
  EXPECT_EQ(host.Visit("1"), 0);
  EXPECT_TRUE(Shown("Player.dat is corrupted!"));
  EXPECT_FALSE(PathExists(host.HostFile("players.daX")));
  EXPECT_EQ(TimeLeftFile("1"), "30\r\n");
}

struct MissingCase {
  std::string file;  // in the fixture root
  std::string message;
};

class MissingFileTest : public VisitTest, public ::testing::WithParamInterface<MissingCase> {};

TEST_P(MissingFileTest, EndsWithFileNotFoundAndSaysWhich) {
  std::remove((host.Root() + "/" + GetParam().file).c_str());
  std::string timeleft = TimeLeftFile("1");
  ScriptLocalKeys("xx");
  EXPECT_EQ(host.Visit("1"), 2);
  EXPECT_TRUE(Shown(GetParam().message));
  EXPECT_EQ(TimeLeftFile("1"), timeleft);  // not written anew
}

INSTANTIATE_TEST_SUITE_P(Files, MissingFileTest,
                         ::testing::Values(MissingCase{"node/modem.1", "Cannot open modem.1"},
                                           MissingCase{"node/bonkara.1", "Cannot open bonkara.1"},
                                           MissingCase{"host/namelist.dat", "namelist.dat"},
                                           MissingCase{"host/players.dat", "players.dat"}));

TEST_F(VisitTest, MissingTimeleftFileEndsWithTwo) {
  std::remove(host.NodeFile("timeleft.1").c_str());
  EXPECT_EQ(host.Visit("1"), 2);
  EXPECT_TRUE(Shown("Cannot open timeleft.1"));
  EXPECT_FALSE(PathExists(host.NodeFile("timeleft.1")));
}

struct LevelCase {
  int32_t level;
  int32_t experience, health, bux;
};

class LevelTableTest : public ::testing::TestWithParam<LevelCase> {};

TEST_P(LevelTableTest, PicksTheRowOnTheLowSixteenBits) {
  int32_t e = -1, h = -1, b = -1;
  RunBody([&] {
    SetLevelTable(GetParam().level);
    e = ExperienceScale;
    h = MaxHealth;
    b = BuxScale;
  });
  EXPECT_EQ(e, GetParam().experience);
  EXPECT_EQ(h, GetParam().health);
  EXPECT_EQ(b, GetParam().bux);
}

INSTANTIATE_TEST_SUITE_P(Levels, LevelTableTest,
                         ::testing::Values(LevelCase{1, 10, 20, 15}, LevelCase{4, 425, 60, 950},
                                           LevelCase{9, 20000, 200, 75000}, LevelCase{12, 120000, 700, 600000},
                                           LevelCase{13, 0, 0, 0}, LevelCase{0, 0, 0, 0}, LevelCase{-1, 0, 0, 0},
                                           LevelCase{65537, 10, 20, 15}, LevelCase{-65535, 10, 20, 15}),
                         [](const ::testing::TestParamInfo<LevelCase>& info) {
                           int32_t level = info.param.level;
                           return (level < 0 ? "Minus" : "Level") + std::to_string(level < 0 ? -int64_t(level) : level);
                         });

TEST_F(VisitTest, LevelOfTheRecordSetsTheTable) {
  FieldValues joe = SamplePlayer("Joe");
  joe[25] = "7";
  host.WriteStandardHost(joe);
  int32_t bux = 0;
  ScriptLocalKeys(LeaveAtOnce);
  EXPECT_EQ(host.Visit("1"), 1);
  bux = BuxScale;  // values stay after the run until the next reset
  EXPECT_EQ(bux, 12000);
}

}  // namespace
