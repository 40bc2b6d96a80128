/*
 * Rides the elevator with scripted keys and draws, then compares the disease list on disk, byte
 * for byte, with what the ride should have left. A test first writes a list through the host or
 * leaves it out, Ride plays the visit, and List and Lock look at the files afterwards. The first
 * draw picks the line to replace, counted from zero.
 */
#include <gtest/gtest.h>

#include <vector>

#include "entry/run_state.h"
#include "game/elevator.h"
#include "platform/pc/clock.h"
#include "support/game_harness.h"

namespace {

const std::vector<std::string> Diseases = StandardDiseases();

class ElevatorTest : public HostGameTest {
 protected:
  // ModuleDir is set before Elevator so that the ride works on this host's files. The ticks cover
  // Elevator alone, and the result is the exit code of the run.
  int Ride(const std::string& keys, const DrawPlan& draws) {
    return RunScripted(keys, draws, [&] {
      PlayLocally();
      ModuleDir = host.ModuleDir();
      uint32_t start = BiosTicks();
      Elevator();
      ticksTaken = BiosTicks() - start;
    });
  }

  std::string List() const { return ReadFileBytes(She()); }
  std::string She() const { return host.ModuleDir() + "/zot2.she"; }
  std::string Lock() const { return host.ModuleDir() + "/zot2.shX"; }

  uint32_t ticksTaken = 0;  // on the fake clock, which moves on at each read
};

TEST_F(ElevatorTest, EntryReplacesTheDrawnLine) {
  struct Case {
    uint32_t Draw;
    std::string Entry;
  };
  // An empty entry counts as well: draw 5 leaves the sixth line blank.
  for (const Case& c : {Case{0, "`4the wobbles"}, Case{3, "elbow flu"}, Case{9, "x"}, Case{5, ""}}) {
    SCOPED_TRACE(c.Draw);
    host.WriteDiseaseFile(Diseases);
    EXPECT_EQ(Ride(c.Entry + "\r", {c.Draw}), 0);
    std::vector<std::string> expected = Diseases;
    expected[c.Draw] = c.Entry;
    EXPECT_EQ(List(), CrLfLines(expected));
    EXPECT_FALSE(PathExists(Lock()));
  }
  EXPECT_TRUE(Shown("As you are riding the elevator up and down, you notice a slip"));
}

TEST_F(ElevatorTest, ShortListBecomesTenLines) {
  host.WriteDiseaseFile({"gout", "boils", "mumps"});
  EXPECT_EQ(Ride("new pox\r", {6}), 0);
  // Draw 6 is the seventh line, so empty lines fill the gap before it and the rest up to ten.
  EXPECT_EQ(List(), CrLfLines({"gout", "boils", "mumps", "", "", "", "new pox", "", "", ""}));
  EXPECT_LT(ticksTaken, 55u);  // no lock to wait for
}

TEST_F(ElevatorTest, LinesPastTheTenthAreDroppedAndLongLinesCut) {
  std::vector<std::string> lines = Diseases;
  lines[1] = std::string(300, 'q');
  lines.push_back("eleventh");
  host.WriteDiseaseFile(lines);
  EXPECT_EQ(Ride("rash\r", {0}), 0);
  std::vector<std::string> expected = Diseases;
  expected[0] = "rash";
  expected[1] = std::string(255, 'q');
  EXPECT_EQ(List(), CrLfLines(expected));
}

TEST_F(ElevatorTest, MissingListEndsTheVisitAfterOneKey) {
  EXPECT_EQ(Ride("flu\r.", {2, 0}), 1);  // the slot, then the goodbye location
  EXPECT_TRUE(Shown("ot2.she MISSING ERROR!  ALERT SYSOP!"));
  EXPECT_FALSE(Shown("zot2.she MISSING"));
  EXPECT_FALSE(PathExists(She()));
  EXPECT_FALSE(PathExists(Lock()));
}

// Another node's lock is waited for; one left behind by a node that died
// is broken after its three seconds, and the ride still writes its line.
TEST_F(ElevatorTest, WritesUnderTheListLock) {
  host.WriteDiseaseFile(Diseases);
  WriteFileBytes(Lock(), "");
  EXPECT_EQ(Ride("pox\r", {4}), 0);
  // The BIOS clock ticks about 18.2 times a second, so three seconds come to 55 ticks (3 * 18.2 =
  // 54.6).
  EXPECT_GE(ticksTaken, 55u);
  std::vector<std::string> expected = Diseases;
  expected[4] = "pox";
  EXPECT_EQ(List(), CrLfLines(expected));
  EXPECT_FALSE(PathExists(Lock()));
}

}  // namespace
