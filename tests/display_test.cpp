/*
 * Checks what ShowLocation prints for a named section of the display file, and the interjection
 * that can come before it. A test prepares its files and scripted keys first, then calls Show,
 * which scripts the random draws and runs the location in LocalMode inside RunBody. What came out
 * is judged afterwards by searching the console transcript with Shown, by the returned code and by
 * the number of scripted keys left over.
 */
#include <gtest/gtest.h>

#include "entry/run_state.h"
#include "game/display.h"
#include "platform/console/test_seam.h"
#include "platform/pc/clock.h"
#include "platform/runtime/random.h"
#include "platform/runtime/runtime.h"
#include "support/game_harness.h"
#include "support/harness.h"
#include "support/host_fixture.h"

namespace {

class DisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetTestHooks();
    UseFakeClock(12, 0, 0);
    // The list is picked from by a draw counted from zero: 1 gives "the vapours", and 9 lies past
    // the end.
    host.WriteDiseaseFile({"gout", "the vapours", "a cold"});
  }
  void TearDown() override { ResetTestHooks(); }

  // Shows one location in LocalMode; the first draw decides the interjection.
  int Show(const std::string& name, std::vector<uint32_t> draws = {0}) {
    ScriptDraws(draws);
    return RunBody([&] {
      PlayLocally();  // time to spare: the interjection's pause waits for its key
      ModuleDir = host.ModuleDir();
      ShowLocation(name);
    });
  }

  HostFixture host;
};

// LUCY's header is followed at once by another, and no header closes BYE, so one text serves the
// ordinary, the empty and the end-of-file case.
const char* const TwoSections =
    "@#LOBBY\r\n"
    "lobby one\r\n"
    "lobby two\r\n"
    "@#LUCY\r\n"
    "@#BYE\r\n"
    "bye one\r\n"
    "bye two\r\n"
    "bye last\r\n";

TEST_F(DisplayTest, ShowsTheHeaderAndTheSection) {
  host.WriteDisplayFile(TwoSections);
  EXPECT_EQ(Show("Lobby"), 0);
  EXPECT_TRUE(Shown("Wardwhistle v2.5 -- Location: lobby"));
  EXPECT_TRUE(Shown("lobby one"));
  EXPECT_TRUE(Shown("lobby two"));
  EXPECT_FALSE(Shown("bye one"));
  EXPECT_FALSE(Shown("not found"));
}

TEST_F(DisplayTest, SectionFollowedByAHeaderShowsNoLines) {
  host.WriteDisplayFile(TwoSections);
  Show("lucy");
  EXPECT_TRUE(Shown("Location: lucy"));
  EXPECT_FALSE(Shown("bye one"));
  EXPECT_FALSE(Shown("lobby"));
  EXPECT_FALSE(Shown("not found"));
}

TEST_F(DisplayTest, SectionToTheEndOfTheFileLeavesOutTheLastLine) {
  host.WriteDisplayFile(TwoSections);
  Show("bye");
  EXPECT_TRUE(Shown("bye one"));
  EXPECT_TRUE(Shown("bye two"));
  // Only a section with no header after it loses its last line; texts elsewhere end in @#END to
  // keep theirs.
  EXPECT_FALSE(Shown("bye last"));
}

class MissingHeaderTest : public DisplayTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(MissingHeaderTest, NamesTheSectionInCapitalsAndThePath) {
  host.WriteDisplayFile(GetParam());
  Show("lobby");
  EXPECT_FALSE(Shown("lobby one"));
  EXPECT_TRUE(Shown("LOBBY display not found in " + host.ModuleDir() + "\\zot2.PHE"));
}

// A header must match the whole line exactly: a trailing blank, small letters, a longer name and
// an empty file all count as not found.
INSTANTIATE_TEST_SUITE_P(Headers, MissingHeaderTest,
                         ::testing::Values("@#LOBBY \r\nlobby one\r\n@#END\r\n",
                                           "@#lobby\r\nlobby one\r\n@#END\r\n",
                                           "@#LOBBYX\r\nlobby one\r\n@#END\r\n", ""));

TEST_F(DisplayTest, LocalKeyStopsTheSectionAndStaysWaiting) {
  host.WriteDisplayFile(TwoSections);
  ScriptLocalKeys("k");
  Show("lobby");
  EXPECT_TRUE(Shown("Location: lobby"));
  EXPECT_FALSE(Shown("lobby one"));
  // The waiting key stops the section before its first line but is not read.
  EXPECT_EQ(ScriptedKeysLeft(), 1u);
}

TEST_F(DisplayTest, SecondSectionOfTheSameNameIsShownToo) {
  host.WriteDisplayFile("@#BYE\r\nfirst\r\n@#LUCY\r\nl\r\n@#BYE\r\nsecond\r\n@#END\r\n");
  Show("bye");
  EXPECT_TRUE(Shown("first"));
  EXPECT_TRUE(Shown("second"));
  // A bare "l" would also match the title line, so the carriage return is part of the search.
  EXPECT_FALSE(Shown("l\r"));
}

TEST_F(DisplayTest, MissingDisplayFileIsReportedInTheGameText) {
  EXPECT_EQ(Show("lobby"), 0);
  EXPECT_TRUE(Shown(host.ModuleDir() + "\\zot2.PHE MISSING ERROR!  ALERT SYSOP!"));
  EXPECT_FALSE(Shown("Location:"));
}

// Draw 42 brings Dr. Hammer; the next draw picks the diagnosis line.
TEST_F(DisplayTest, InterjectionComesFirstWithTheDrawnDiagnosis) {
  host.WriteDisplayFile(TwoSections);
  ScriptLocalKeys("x");
  EXPECT_EQ(Show("lobby", {42, 1}), 0);
  std::string shown = Transcript();
  size_t doctor = shown.find("Hammer.  He examines you");
  size_t header = shown.find("Location: lobby");
  // npos is the largest size_t, so without these checks a missing header would pass the order
  // comparison below.
  ASSERT_NE(doctor, std::string::npos);
  ASSERT_NE(header, std::string::npos);
  EXPECT_LT(doctor, header);
  EXPECT_TRUE(Shown("the vapours"));
  EXPECT_EQ(ScriptedKeysLeft(), 0u);
}

TEST_F(DisplayTest, ShortDiseaseListGivesAnEmptyDiagnosis) {
  host.WriteDisplayFile(TwoSections);
  ScriptLocalKeys("x");
  EXPECT_EQ(Show("lobby", {42, 9}), 0);
  EXPECT_TRUE(Shown("Hammer"));
  EXPECT_FALSE(Shown("gout"));
  EXPECT_FALSE(Shown("a cold"));
}

TEST_F(DisplayTest, MissingDiseaseListEndsTheProgram) {
  host.WriteDisplayFile(TwoSections);
  std::remove((host.ModuleDir() + "/zot2.she").c_str());
  // Unlike a missing display file, which is reported and still returns 0, this ends with code 2.
  EXPECT_EQ(Show("lobby", {42, 0}), 2);
}

}  // namespace
