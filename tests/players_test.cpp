#include "text/players.h"

#include <gtest/gtest.h>

#include "entry/program.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/runtime.h"
#include "support/game_harness.h"
#include "support/harness.h"
#include "support/host_fixture.h"

namespace {

class PlayersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetTestHooks();
    UseFakeClock(12, 0, 0);
  }
  void TearDown() override { ResetTestHooks(); }

  std::string Dir() const { return host.HostDir() + "/"; }
  std::string Lock() const { return host.HostFile("players.daX"); }

  HostFixture host;
};

TEST(ReadFieldTest, TrimsTrailingBlanksOnly) {
  std::string raw = "ab  " "  cd" "    " "x   ";
  EXPECT_EQ(ReadField(raw, 1, 4), "ab");
  EXPECT_EQ(ReadField(raw, 5, 4), "  cd");
  EXPECT_EQ(ReadField(raw, 9, 4), "");
  EXPECT_EQ(ReadField(raw, 13, 4), "x");
  // The trim never looks into the field before.
  EXPECT_EQ(ReadField("ab      ", 3, 6), "");
}

struct WriteCase {
  std::string text;
  int width;
  std::string field;  // what lands in the columns
};

class WriteFieldTest : public ::testing::TestWithParam<WriteCase> {};

TEST_P(WriteFieldTest, WritesCutOrClampsAndKeepsNeighbours) {
  const WriteCase& c = GetParam();
  std::string raw(c.width + 2, '#');
  for (int i = 1; i <= c.width; ++i) raw[size_t(i)] = ' ';
  WriteField(raw, c.text, 2, c.width);
  std::string expected = c.field + std::string(size_t(c.width) - c.field.size(), ' ');
  EXPECT_EQ(raw, "#" + expected + "#");
}

INSTANTIATE_TEST_SUITE_P(
    Fields, WriteFieldTest,
    ::testing::Values(WriteCase{"500", 8, "500"}, WriteCase{"123456789", 8, "99999999"},
                      WriteCase{"-123456789", 8, "-9999999"}, WriteCase{"abcdefghi", 8, "abcdefgh"},
                      WriteCase{"12", 1, "9"}, WriteCase{"-3", 1, "0"}, WriteCase{"-3", 2, "-3"},
                      WriteCase{"000000042", 8, "42"}, WriteCase{"12a456789", 8, "12a45678"},
                      WriteCase{"", 4, ""}, WriteCase{"  7", 4, "  7"},
                      WriteCase{"2147483647", 10, "2147483647"}, WriteCase{"-2147483648", 10, "-999999999"}));

TEST(WriteFieldTest, NeverWritesPastTheRecord) {
  std::string raw(240, ' ');
  WriteField(raw, std::string(200, 'z'), 111, 130);
  EXPECT_EQ(raw.size(), 240u);
  EXPECT_EQ(raw.substr(110), std::string(130, 'z'));
}

TEST_F(PlayersTest, RecordRoundTripsByteForByte) {
  FieldValues values = SamplePlayer("  Odd Name");
  values[Field::HostField32] = std::string("\x82\xe9\xb0 host  bytes ") + std::string(100, 'q');
  values[Field::Bux] = "00000042";
  values[Field::HostField11] = " 1 ";
  std::string raw = RecordBytes(values);
  std::string built;
  EXPECT_EQ(RunBody([&] {
              ParseRecord(raw);
              built = BuildRecord();
            }),
            0);
  EXPECT_EQ(built, raw);
}

TEST_F(PlayersTest, ParseGivesEmptyTextsForBlankColumns) {
  std::string raw = RecordBytes({});
  RunBody([&] { ParseRecord(raw); });
  EXPECT_EQ(PlayerRecord[Field::Marker], "|");
  for (int f = 0; f < Field::Count; ++f) {
    if (f != Field::Marker) {
      EXPECT_EQ(PlayerRecord[f], "") << f;
    }
  }
}

struct NameCase {
  std::string line;
  std::string expected;
};

class FindGameNameTest : public PlayersTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(FindGameNameTest, MatchesTheKeyExactly) {
  WriteFileBytes(host.HostFile("namelist.dat"), "Someone Else ~Other\r\n" + GetParam().line + "\r\n");
  std::string found = "unset";
  RunBody([&] {
    FindGameName(Dir(), "Joe Caller");
    found = GameName;
  });
  EXPECT_EQ(found, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Lines, FindGameNameTest,
                         ::testing::Values(NameCase{"Joe Caller ~Joe", "Joe"}, NameCase{"Joe Caller=~Joe", "Joe"},
                                           NameCase{"joe caller ~Joe", ""}, NameCase{"Joe Caller~Joe", ""},
                                           NameCase{"Joe Caller Joe", ""}, NameCase{"Joe Caller ~", ""},
                                           NameCase{"Joe Caller ~Big ~Joe", "Big ~Joe"}));

TEST_F(PlayersTest, LoadFindsTheRecordWhateverTheCase) {
  host.WritePlayers({RecordBytes(SamplePlayer("ANN")), RecordBytes(SamplePlayer("JOE")),
                     RecordBytes(SamplePlayer("ZED"))});
  uint16_t number = 0;
  bool found = false;
  RunBody([&] {
    LoadPlayer("joe", Dir());
    number = PlayerRecordNumber;
    found = PlayerFound;
  });
  EXPECT_TRUE(found);
  EXPECT_EQ(number, 2);
  EXPECT_EQ(PlayerRecord[Field::Name], "JOE");
  EXPECT_EQ(PlayerRecord[Field::Bux], "500");
  EXPECT_FALSE(PathExists(Lock()));
}

TEST_F(PlayersTest, EmptyFileFindsNobody) {
  host.WritePlayers({});
  uint16_t number = 99;
  bool found = true;
  RunBody([&] {
    LoadPlayer("Joe", Dir());
    number = PlayerRecordNumber;
    found = PlayerFound;
  });
  EXPECT_FALSE(found);
  EXPECT_EQ(number, 0);
  EXPECT_TRUE(Shown("Player Not Found Error"));
  EXPECT_FALSE(PathExists(Lock()));
}

TEST_F(PlayersTest, CorruptedFileEndsWithCodeZeroAndNoLockLeft) {
  std::string bad = RecordBytes(SamplePlayer("Bad"));
  bad[55] = ' ';
  host.WritePlayers({RecordBytes(SamplePlayer("Ann")), bad, RecordBytes(SamplePlayer("Joe"))});
  ScriptLocalKeys("x");
  bool after = false;
  int code = RunBody([&] {
    PlayLocally();  // time to spare: the pause waits for its key
    LoadPlayer("Joe", Dir());
    after = true;
  });
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(after);
  EXPECT_TRUE(Shown("Player.dat is corrupted!"));
  EXPECT_EQ(ScriptedKeysLeft(), 0u);  // the pause took its key
  EXPECT_FALSE(PathExists(Lock()));
}

TEST_F(PlayersTest, MissingPlayerFileHaltsWithFileNotFound) {
  int code = RunBody([&] { LoadPlayer("Joe", Dir()); });
  EXPECT_EQ(code, 2);
  EXPECT_TRUE(Shown("Cannot open " + Dir() + "players.dat"));
  EXPECT_FALSE(PathExists(Lock()));
}

TEST_F(PlayersTest, MissingNamelistHaltsWithFileNotFound) {
  EXPECT_EQ(RunBody([&] { FindGameName(Dir(), "Joe"); }), 2);
  EXPECT_TRUE(Shown("namelist.dat"));
}

// A lock another node left behind is broken after 55 ticks, also when the
// wait runs across midnight and the tick counter restarts.
class StaleLockTest : public PlayersTest, public ::testing::WithParamInterface<int> {};

TEST_P(StaleLockTest, IsBrokenAfterFiftyFiveTicks) {
  UseFakeClock(GetParam(), 59, 58);
  host.WritePlayers({RecordBytes(SamplePlayer("Joe"))});
  WriteFileBytes(Lock(), "");
  uint32_t waited = 0;
  bool found = false;
  RunBody([&] {
    uint32_t before = BiosTicks();
    LoadPlayer("Joe", Dir());
    uint32_t after = BiosTicks();
    waited = after >= before ? after - before : after + TicksPerDay - before;
    found = PlayerFound;
  });
  EXPECT_TRUE(found);
  EXPECT_GE(waited, 55u);
  EXPECT_FALSE(PathExists(Lock()));
}

INSTANTIATE_TEST_SUITE_P(Hours, StaleLockTest, ::testing::Values(12, 23));

TEST_F(PlayersTest, LockIsTakenExclusivelyAndReleased) {
  std::string data = host.HostFile("players.dat");
  bool heldWhileLocked = false;
  RunBody([&] {
    LockFile(data);
    heldWhileLocked = PathExists(Lock());
    UnlockFile(data);
  });
  EXPECT_TRUE(heldWhileLocked);
  EXPECT_FALSE(PathExists(Lock()));
}

TEST_F(PlayersTest, SaveWritesOnlyTheCallersRecord) {
  std::string ann = RecordBytes(SamplePlayer("Ann"));
  std::string zed = RecordBytes(SamplePlayer("Zed"));
  host.WritePlayers({ann, RecordBytes(SamplePlayer("Joe")), zed});
  ScriptLocalKeys("x");
  int code = RunBody([&] {
    PlayLocally();  // time to spare: the pause waits for its key
    LoadPlayer("Joe", Dir());
    SetFieldNumber(Field::Bux, 123456789);  // wider than the field
    PlayerRecord[Field::Health] = "7";
    SavePlayer(Dir());
  });
  EXPECT_EQ(code, 0);
  FieldValues joe = SamplePlayer("Joe");
  joe[Field::Bux] = "99999999";
  joe[Field::Health] = "7";
  EXPECT_EQ(ReadFileBytes(host.HostFile("players.dat")), ann + RecordBytes(joe) + zed);
  EXPECT_EQ(ScriptedKeysLeft(), 0u);
  EXPECT_FALSE(PathExists(Lock()));
}

TEST_F(PlayersTest, SaveAfterNotFoundTouchesNothing) {
  std::string before = RecordBytes(SamplePlayer("Ann")) + RecordBytes(SamplePlayer("Zed"));
  WriteFileBytes(host.HostFile("players.dat"), before);
  RunBody([&] {
    LoadPlayer("Joe", Dir());
    PlayerRecord[Field::Bux] = "1";
    SavePlayer(Dir());
  });
  EXPECT_EQ(ReadFileBytes(host.HostFile("players.dat")), before);
}

TEST_F(PlayersTest, SetFieldNumberHoldsTheInt32Ends) {
  int32_t big = 0, small = 0;
  RunBody([&] {
    SetFieldNumber(Field::Bux, int64_t{INT32_MAX} + 5);
    big = FieldNumber(Field::Bux);
    SetFieldNumber(Field::Bux, int64_t{INT32_MIN} - 5);
    small = FieldNumber(Field::Bux);
  });
  EXPECT_EQ(big, INT32_MAX);
  EXPECT_EQ(small, INT32_MIN);
}

TEST_F(PlayersTest, DeleteIfExistsIgnoresAMissingFile) {
  WriteFileBytes(host.HostFile("gone.txt"), "x");
  EXPECT_EQ(RunBody([&] {
              DeleteIfExists(host.HostFile("gone.txt"));
              DeleteIfExists(host.HostFile("gone.txt"));
            }),
            0);
  EXPECT_FALSE(PathExists(host.HostFile("gone.txt")));
}

}  // namespace
