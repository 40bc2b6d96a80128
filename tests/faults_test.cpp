// Whole visits whose disease list zot2.she is missing or short, reached
// through scripted draws: the elevator at the start and Dr. Hammer's
// interjection, the two places that read the list.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/console/test_seam.h"
#include "platform/os/halt.h"
#include "support/game_harness.h"

namespace {

// Draws of a visit up to the intro's location: the elevator's random(100),
// then the intro's random(100), where 42 brings the interjection; then
// these, and no interjection after them.
DrawPlan VisitDraws(uint32_t elevator, uint32_t intro, const DrawPlan& then) {
  return Seq({{elevator, intro}, then}).Repeat(500, 0);
}

enum class SheFile { Missing, ThreeLines };

struct FaultCase {
  const char* Name;
  SheFile She;
  DrawPlan Draws;
  const char* Keys;
  int ExitCode;
  const char* ShownText;      // on the local screen
  bool TimeLeftWritten;
  std::vector<std::string> SheAfter;  // empty: the file must still be missing
};

class FaultsTest : public FakeClockTest, public ::testing::WithParamInterface<FaultCase> {
 protected:
  void SetUp() override {
    FakeClockTest::SetUp();
    host.WriteStandardHost(SamplePlayer("Joe"));
    // Leading blanks read as the same number but are never written back:
    // the file shows whether the visit rewrote it.
    NodeFiles files;
    files.TimeLeftText = "  30";
    host.WriteNodeFiles("1", files);
  }

  std::string She() const { return host.ModuleDir() + "/zot2.she"; }
  std::vector<std::string> ModuleFiles() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(host.ModuleDir()))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  HostFixture host;
};

TEST_P(FaultsTest, VisitEndsAsItShouldAndLeavesTheFilesWhole) {
  const FaultCase& c = GetParam();
  if (c.She == SheFile::Missing) std::remove(She().c_str());
  else host.WriteDiseaseFile({"gout", "the vapours", "a cold"});
  std::string players = ReadFileBytes(host.HostFile("players.dat"));
  std::string timeleft = ReadFileBytes(host.NodeFile("timeleft.1"));

  ScriptPlan(c.Draws);
  ScriptLocalKeys(c.Keys);
  EXPECT_EQ(host.Visit("1"), c.ExitCode);

  EXPECT_TRUE(Shown(c.ShownText)) << Transcript();
  EXPECT_EQ(ScriptedKeysLeft(), 0u);
  // The record was not changed by the visit: saved or not, the same bytes.
  EXPECT_EQ(ReadFileBytes(host.HostFile("players.dat")), players);
  EXPECT_FALSE(PathExists(host.HostFile("players.daX")));
  EXPECT_EQ(ReadFileBytes(host.NodeFile("timeleft.1")), c.TimeLeftWritten ? "30\r\n 0\r\n" : timeleft);
  if (c.SheAfter.empty()) {
    EXPECT_FALSE(PathExists(She()));
    EXPECT_EQ(ModuleFiles(), std::vector<std::string>{"zot2.PHE"});
  } else {
    std::string expected;
    for (const auto& line : c.SheAfter) expected += line + "\r\n";
    EXPECT_EQ(ReadFileBytes(She()), expected);
    // The rewrite went through a temporary name that is gone again.
    EXPECT_EQ(ModuleFiles(), (std::vector<std::string>{"zot2.PHE", "zot2.she"}));
  }
}

const std::vector<std::string> NoFile;

INSTANTIATE_TEST_SUITE_P(
    Cases, FaultsTest,
    ::testing::Values(
        // The ride asks for a disease, finds no list, waits one key, ends the visit.
        FaultCase{"ElevatorWithoutList", SheFile::Missing, VisitDraws(99, 0, {}), "x" "flu\r" "x" "x", 1,
                  "ot2.she MISSING ERROR!  ALERT SYSOP!", true, NoFile},
        // Slot 1 (draw 0) gets the entry; the short list grows to ten lines.
        FaultCase{"ElevatorWithShortList", SheFile::ThreeLines, VisitDraws(99, 0, {}), "x" "flu\r" "x" "*" "x", 1,
                  "Location: introroom", true,
                  {"flu", "the vapours", "a cold", "", "", "", "", "", "", ""}},
        // The interjection cannot open the list: the program ends with the
        // file error, before any save and without a time-left file.
        FaultCase{"InterjectionWithoutList", SheFile::Missing, VisitDraws(0, 42, {}), "x", 2,
                  "Version 10:01...12/31/96...v2.50", false, NoFile},
        // Line 10 of a three-line list is empty: an empty diagnosis, and on.
        FaultCase{"InterjectionWithShortList", SheFile::ThreeLines, VisitDraws(0, 42, {9}), "x" "x" "x" "*" "x", 1,
                  "From out of nowhere comes Dr. Hammer.  He examines you", true,
                  {"gout", "the vapours", "a cold"}}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.Name); });

}  // namespace
