#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>

#include "door_fake_line.h"
#include "entry/run_state.h"
#include "platform/console/test_seam.h"
#include "platform/files/dos_path.h"
#include "platform/pc/clock.h"
#include "platform/runtime/runtime.h"
#include "support/game_harness.h"
#include "support/harness.h"
#include "support/host_fixture.h"
#include "support/os_calls.h"
#include "text/players.h"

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

struct SearchCase {
  std::vector<std::string> Names;  // the file's records, in order
  const char* Wanted;
  bool Found;
  uint16_t Number;         // PlayerRecordNumber afterwards
  const char* RecordName;  // PlayerRecord's name afterwards
};

// The name is compared upper-cased with its trailing blanks dropped, whole;
// a search that finds nobody stops at the file's end with its last record.
TEST_F(PlayersTest, SearchComparesTheWholeTrimmedNameUpperCased) {
  const SearchCase cases[] = {
      {{"ANN", "JOE", "ZED"}, "zed", true, 3, "ZED"},
      {{"JOEY", "JOE"}, "joe", true, 2, "JOE"},
      {{" JOE", "JOE"}, "JOE", true, 2, "JOE"},
      {{"joe"}, "JOE", true, 1, "joe"},
      {{"", "ANN"}, "", true, 1, ""},
      {{"ANN", "ZED"}, "BOB", false, 2, "ZED"},
      {{"ANNABELLE LOWRY"}, "ANNABELLE LOWRY2", false, 1, "ANNABELLE LOWRY"},
  };
  for (const SearchCase& c : cases) {
    std::vector<std::string> records;
    for (const std::string& name : c.Names) records.push_back(RecordBytes(SamplePlayer(name)));
    host.WritePlayers(records);
    bool found = !c.Found;
    uint16_t number = 0;
    LoadOutcome loaded = LoadOutcome::Locked;
    RunBody([&] {
      loaded = LoadPlayer(c.Wanted, Dir());
      found = PlayerFound;
      number = uint16_t(PlayerRecordNumber);
    });
    EXPECT_EQ(found, c.Found) << c.Wanted;
    EXPECT_EQ(loaded, c.Found ? LoadOutcome::Loaded : LoadOutcome::NotFound) << c.Wanted;
    EXPECT_EQ(number, c.Number) << c.Wanted;
    EXPECT_EQ(PlayerRecord[Field::Name], c.RecordName) << c.Wanted;
  }
}

TEST_F(PlayersTest, RecordsAfterTheCallersAreNotRead) {
  std::string bad = RecordBytes(SamplePlayer("Bad"));
  bad[55] = ' ';
  host.WritePlayers({RecordBytes(SamplePlayer("Joe")), bad});
  bool found = false;
  int code = RunBody([&] {
    LoadPlayer("Joe", Dir());
    found = PlayerFound;
  });
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(found);
  EXPECT_FALSE(Shown("Player.dat is corrupted!"));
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
  bool taken = false, heldWhileLocked = false;
  uint32_t before = 0, after = 0;
  RunBody([&] {
    before = BiosTicks();
    taken = LockFile(data);
    heldWhileLocked = PathExists(Lock());
    UnlockFile(data);
    after = BiosTicks();
  });
  EXPECT_TRUE(taken);
  EXPECT_TRUE(heldWhileLocked);
  EXPECT_FALSE(PathExists(Lock()));
  // A free lock is taken without a look at the clock: a read there would
  // have repeated the tick and so moved the fake clock on one more.
  EXPECT_EQ(after, before + 1);
}

TEST_F(PlayersTest, UnlockNeverDeletesALockItDoesNotHold) {
  std::string data = host.HostFile("players.dat");
  WriteFileBytes(Lock(), "");
  EXPECT_EQ(RunBody([&] { UnlockFile(data); }), 0);
  EXPECT_TRUE(PathExists(Lock()));
}

// A queue of nodes: the lock changes hands every 30 ticks, 300 ticks in
// all. None is held for 55 ticks, so none may be broken, however long the
// whole wait is.
TEST_F(PlayersTest, ALockThatChangesHandsIsNeverTakenForStale) {
  host.WritePlayers({RecordBytes(SamplePlayer("Joe"))});
  WriteFileBytes(Lock(), "");
  int tick = 0, brokenUnderItsHolder = 0;
  SetFakeTickHook([&] {
    if (++tick % 30 != 0 || tick > 300) return;
    if (!std::filesystem::remove(Lock())) ++brokenUnderItsHolder;
    if (tick < 300) WriteFileBytes(Lock(), "");  // the next holder
  });
  bool found = false;
  RunBody([&] {
    LoadPlayer("Joe", Dir());
    found = PlayerFound;
  });
  EXPECT_TRUE(found);
  EXPECT_EQ(brokenUnderItsHolder, 0);
  EXPECT_GE(tick, 300);
  EXPECT_FALSE(PathExists(Lock()));
}

// A live lock, let go by its holder after 40 ticks, while the system clock
// is stepped: the wait lasts the 40 ticks and breaks nothing.
class LockClockStepTest : public PlayersTest, public ::testing::WithParamInterface<int64_t> {};

TEST_P(LockClockStepTest, NeitherBreaksNorFreezesTheWait) {
  host.WritePlayers({RecordBytes(SamplePlayer("Joe"))});
  WriteFileBytes(Lock(), "");
  int tick = 0;
  bool letGoByItsHolder = false;
  SetFakeTickHook([&] {
    ++tick;
    if (tick == 2) StepFakeSystemClock(GetParam());
    if (tick == 40) letGoByItsHolder = std::filesystem::remove(Lock());
  });
  bool found = false;
  RunBody([&] {
    LoadPlayer("Joe", Dir());
    found = PlayerFound;
  });
  EXPECT_TRUE(found);
  EXPECT_TRUE(letGoByItsHolder);
  EXPECT_LT(tick, 45);
}

INSTANTIATE_TEST_SUITE_P(Steps, LockClockStepTest, ::testing::Values(5000, -60000, 3600000, -3600000));

// What stands at the lock's name is not always an empty file.
struct OddLockCase {
  const char* what;
  std::function<void(const std::string&)> plant;
  int code;
  bool found;
  const char* shown;
};

class OddLockTest : public PlayersTest, public ::testing::WithParamInterface<OddLockCase> {};

TEST_P(OddLockTest, EndsTheWait) {
  const OddLockCase& c = GetParam();
  host.WritePlayers({RecordBytes(SamplePlayer("Joe"))});
  c.plant(Lock());
  bool found = false;
  int code = RunBody([&] {
    LoadPlayer("Joe", Dir());
    found = PlayerFound;
  });
  EXPECT_EQ(code, c.code);
  EXPECT_EQ(found, c.found);
  EXPECT_TRUE(Shown(c.shown)) << Transcript();
}

INSTANTIATE_TEST_SUITE_P(
    Locks, OddLockTest,
    ::testing::Values(
        OddLockCase{"a directory cannot be deleted", [](const std::string& p) { std::filesystem::create_directory(p); },
                    DosError::AccessDenied, false, "players.daX: Is a directory"},
        OddLockCase{"a link to nowhere is deleted itself",
                    [](const std::string& p) { std::filesystem::create_symlink("nowhere", p); }, 0, true, ""}));

TEST_F(PlayersTest, AHangupEndsTheLoadsWaitWithNothingLoaded) {
  host.WritePlayers({RecordBytes(SamplePlayer("Joe"))});
  WriteFileBytes(Lock(), "");
  int tick = 0;
  // SIGTERM, as a BBS sends its door when the caller hangs up.
  SetFakeTickHook([&tick] {
    if (++tick == 10) std::raise(SIGTERM);
  });
  bool found = true, ending = false;
  LoadOutcome loaded = LoadOutcome::NotFound;
  int code = RunBody([&] {
    loaded = LoadPlayer("Joe", Dir());
    found = PlayerFound;
    ending = EndRequested;
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(loaded, LoadOutcome::Locked);
  EXPECT_FALSE(found);
  EXPECT_TRUE(ending);
  EXPECT_LE(tick, 11);
  EXPECT_TRUE(PathExists(Lock()));  // still its holder's
  EXPECT_FALSE(Shown("Player Not Found Error"));
}

// The save's wait, gone caller or not, goes on until the lock is had or
// for 30 s (547 ticks) in all: a lock kept by one holder is still broken
// after its 55 ticks, one that keeps changing hands never. A save that
// takes the lock only to lose it waits again within the same 30 s.
struct SaveWaitCase {
  const char* what;
  int hangupAtTick;  // 0: no hang-up; the lock appeared at tick 0
  int changesHandsEvery;  // ticks, 0: one holder keeps it
  int letGoAtTick;        // its holders let go for good, 0: never
  bool saved;
  int lastTickAtMost;     // when the save's wait is over
  // The lock the save takes is broken under it (as stale) and taken by
  // another node at the save's look for the record; the holders go on
  // taking turns from then.
  bool lostOnce;
};

class SaveWaitTest : public PlayersTest, public ::testing::WithParamInterface<SaveWaitCase> {};

TEST_P(SaveWaitTest, SavesAsSoonAsTheLockIsHadOrGivesUpAtTheBound) {
  const SaveWaitCase& c = GetParam();
  std::string joe = RecordBytes(SamplePlayer("Joe"));
  host.WritePlayers({joe});
  ScriptLocalKeys("x");
  int tick = 0, lastTick = 0, brokenUnderItsHolder = 0;
  bool saving = false, lost = false;
  ScopedOsCall<&OsCallTable::pread> read([&](int fd, void* buffer, size_t size, off_t offset) {
    if (c.lostOnce && saving && !lost) {
      lost = std::filesystem::remove(Lock());
      WriteFileBytes(Lock(), "");
    }
    return OsRealCalls().pread(fd, buffer, size, offset);
  });
  testing::internal::CaptureStderr();
  int code = RunBody([&] {
    LocalMode = true;
    LoadPlayer("Joe", Dir());
    PlayerRecord[Field::Health] = "7";
    WriteFileBytes(Lock(), "");  // another's, from now on
    SetFakeTickHook([&] {
      ++tick;
      if (tick == c.hangupAtTick) std::raise(SIGTERM);
      bool holding = c.letGoAtTick == 0 || tick < c.letGoAtTick || lost;
      if (c.changesHandsEvery != 0 && tick % c.changesHandsEvery == 0 && holding) {
        if (!std::filesystem::remove(Lock())) ++brokenUnderItsHolder;
        WriteFileBytes(Lock(), "");  // the next holder
      }
      if (tick == c.letGoAtTick && !std::filesystem::remove(Lock())) ++brokenUnderItsHolder;
    });
    saving = true;
    SavePlayer(Dir());
    lastTick = tick;
    SetFakeTickHook(nullptr);
  });
  std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 0) << c.what;
  EXPECT_EQ(lost, c.lostOnce) << c.what;
  FieldValues changed = SamplePlayer("Joe");
  changed[Field::Health] = "7";
  EXPECT_EQ(ReadFileBytes(host.HostFile("players.dat")), c.saved ? RecordBytes(changed) : joe) << c.what;
  EXPECT_EQ(brokenUnderItsHolder, 0) << c.what;
  EXPECT_LE(lastTick, c.lastTickAtMost) << c.what;
  std::string notSaved = "Player record not saved: " + Dir() + "players.daX stayed locked for 30 s";
  EXPECT_EQ(Shown(notSaved), !c.saved) << c.what << Transcript();
  EXPECT_EQ(said.find(notSaved + "\n") != std::string::npos, !c.saved) << c.what << said;
  if (!c.saved) {
    EXPECT_GE(lastTick, 547) << c.what;
    EXPECT_TRUE(PathExists(Lock())) << c.what;  // still its holder's
  }
}

INSTANTIATE_TEST_SUITE_P(
    Locks, SaveWaitTest,
    ::testing::Values(SaveWaitCase{"a hang-up, one holder: broken when stale", 5, 0, 0, true, 60, false},
                      SaveWaitCase{"a hang-up, holders taking turns for ever", 5, 30, 0, false, 550, false},
                      SaveWaitCase{"holders taking turns for ever, the caller still there", 0, 30, 0, false, 550,
                                   false},
                      SaveWaitCase{"a hang-up, the last holder lets go at 300", 5, 30, 300, true, 302, false},
                      // A bound per wait would end this one past tick 840.
                      SaveWaitCase{"the lock taken at 300 and lost, holders taking turns again", 0, 30, 300,
                                   false, 550, true}));

// A caller who hangs up while the load waits for a lock that changes hands
// is let go at once: nothing loaded, the visit ending, the lock its
// holder's.
TEST_F(PlayersTest, ACarrierDropEndsTheLoadsWait) {
  InstallFakeLine();
  host.WritePlayers({RecordBytes(SamplePlayer("Joe"))});
  WriteFileBytes(Lock(), "");
  int tick = 0;
  SetFakeTickHook([&] {
    if (++tick % 20 == 0) {
      std::filesystem::remove(Lock());
      WriteFileBytes(Lock(), "");
    }
    if (tick == 50) FakeLine().Carrier = false;
  });
  LoadOutcome loaded = LoadOutcome::NotFound;
  bool ending = false;
  int code = RunBody([&] {
    EnterSerialVisit();
    loaded = LoadPlayer("Joe", Dir());
    ending = EndRequested;
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(loaded, LoadOutcome::Locked);
  EXPECT_TRUE(ending);
  EXPECT_LE(tick, 51);
  EXPECT_TRUE(PathExists(Lock()));
  EXPECT_TRUE(Shown("Carrier Dropped, returning to BBS."));
  ClearIntrAnswers();
}

// The host game removes, inserts and moves records while the caller plays:
// the save writes where the caller's name now stands, or nowhere.
struct MovedCase {
  const char* what;
  std::vector<std::string> during;  // players.dat by name when the save comes
};

class SaveFindsTheRecordTest : public PlayersTest, public ::testing::WithParamInterface<MovedCase> {};

TEST_P(SaveFindsTheRecordTest, NeverOverwritesAnotherPlayer) {
  host.WritePlayers({RecordBytes(SamplePlayer("Ann")), RecordBytes(SamplePlayer("Joe")),
                     RecordBytes(SamplePlayer("Zed"))});
  FieldValues changed = SamplePlayer("Joe");
  changed[Field::Health] = "7";
  std::string before, expected;
  bool joeThere = false;
  for (const std::string& name : GetParam().during) {
    before += RecordBytes(SamplePlayer(name));
    expected += RecordBytes(name == "Joe" ? changed : SamplePlayer(name));
    joeThere = joeThere || name == "Joe";
  }
  ScriptLocalKeys("x");
  int code = RunBody([&] {
    LocalMode = true;
    LoadPlayer("Joe", Dir());
    PlayerRecord[Field::Health] = "7";
    WriteFileBytes(host.HostFile("players.dat"), before);
    SavePlayer(Dir());
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(ReadFileBytes(host.HostFile("players.dat")), expected);
  EXPECT_EQ(Shown("Player record no longer in " + Dir() + "players.dat"), !joeThere);
  EXPECT_FALSE(PathExists(Lock()));
}

INSTANTIATE_TEST_SUITE_P(
    Moves, SaveFindsTheRecordTest,
    ::testing::Values(MovedCase{"unchanged", {"Ann", "Joe", "Zed"}},
                      MovedCase{"a player added before him", {"New", "Ann", "Joe", "Zed"}},
                      MovedCase{"the one before him removed", {"Joe", "Zed"}},
                      MovedCase{"another in his place, he at the end", {"Ann", "Zed", "Joe"}},
                      MovedCase{"he was removed", {"Ann", "Zed", "New"}},
                      MovedCase{"the file cut short before him", {"Ann"}}));

TEST_F(PlayersTest, AFailedSaveLetsGoOfTheLockAndKeepsTheRecord) {
  std::string before = RecordBytes(SamplePlayer("Ann")) + RecordBytes(SamplePlayer("Joe"));
  WriteFileBytes(host.HostFile("players.dat"), before);
  int code = RunBody([&] {
    LocalMode = true;
    LoadPlayer("Joe", Dir());
    PlayerRecord[Field::Health] = "7";
    // The file size limit runs through the middle of Joe's record.
    ScopedFileSizeLimit limit(300);
    SavePlayer(Dir());
  });
  EXPECT_EQ(code, DosError::DiskWriteError);
  EXPECT_EQ(ReadFileBytes(host.HostFile("players.dat")), before);
  EXPECT_FALSE(PathExists(Lock()));
  EXPECT_TRUE(Shown("Cannot write " + host.HostFile("players.dat") + ": File too large")) << Transcript();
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
