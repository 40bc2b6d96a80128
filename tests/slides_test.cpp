#include <gtest/gtest.h>

#include <vector>

#include "entry/run_state.h"
#include "game/lobby.h"
#include "game/slides.h"
#include "platform/console/test_seam.h"
#include "platform/runtime/random.h"
#include "support/game_harness.h"
#include "text/players.h"

namespace {

// The locations shown, in order, read from their header lines.
std::vector<std::string> LocationsShown() {
  const std::string all = Transcript();
  const std::string mark = "Location: ";
  std::vector<std::string> shown;
  for (size_t at = all.find(mark); at != std::string::npos; at = all.find(mark, at + 1)) {
    size_t start = at + mark.size();
    shown.push_back(all.substr(start, all.find('\r', start) - start));
  }
  return shown;
}

class SlidesTest : public HostGameTest {
 protected:

  // Runs a location with these keys; every location shown draws its
  // interjection roll (0 here), the up slide's U one more draw.
  int Run(void (*location)(), const std::string& keys, const DrawPlan& draws) {
    return RunScripted(keys, draws, [&] {
      PlayLocally();
      ModuleDir = host.ModuleDir();
      ParseRecord(RecordBytes(SamplePlayer("Bob")));
      location();
    });
  }
};

TEST_F(SlidesTest, WayDownToTheCrittersAndBack) {
  // P U U(fails) U(succeeds) A P, then R B D D R.
  EXPECT_EQ(Run(FunSlide, "UUUAPRBDDR", {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}), 0);
  const std::vector<std::string> expected = {"funslide", "upslide",     "upslide",     "topslide", "bottomslide",
                                             "critters", "bottomslide", "topslide",    "upslide",  "funslide"};
  EXPECT_EQ(LocationsShown(), expected);
  EXPECT_EQ(PlayerRecord[Field::Bux], "500");
}

TEST_F(SlidesTest, EnterTakesEachDefault) {
  // Enter leaves every location but the down slide, where it stays.
  EXPECT_EQ(Run(FunSlide, "D\r\rU\r", {0, 0, 0, 0, 0}), 0);
  const std::vector<std::string> expected = {"funslide", "downslide", "downslide", "downslide", "funslide"};
  EXPECT_EQ(LocationsShown(), expected);
}

TEST_F(SlidesTest, UpSlideFailsOnADrawOfZero) {
  EXPECT_EQ(Run(UpSlide, "UUD", {0, 0, 0, 0, 0}), 0);
  EXPECT_EQ(LocationsShown(), (std::vector<std::string>{"upslide", "upslide", "upslide"}));
}

TEST_F(SlidesTest, OtherKeysOnlyShowTheLocationAgain) {
  EXPECT_EQ(Run(TopSlide, "?\r", {0, 0}), 0);
  EXPECT_EQ(Run(BottomSlide, "?b", {0, 0}), 0);
  EXPECT_EQ(LocationsShown(), (std::vector<std::string>{"bottomslide", "bottomslide"}));
  EXPECT_EQ(Run(CritterRoom, "?\r", {0, 0}), 0);
  EXPECT_EQ(LocationsShown(), (std::vector<std::string>{"critters", "critters"}));
}

TEST_F(SlidesTest, CritterRoomShowsItselfAgainAfterAGame) {
  // The race, declined with a stake of 0.
  EXPECT_EQ(Run(CritterRoom, "S0\r.R", {0, 0}), 0);
  EXPECT_TRUE(Shown("\"How much ya wanta play for, mishter?"));
  EXPECT_EQ(LocationsShown(), (std::vector<std::string>{"critters", "critters"}));
}

TEST_F(SlidesTest, LobbyReachesTheChainWithP) {
  ScriptLocalKeys("PR*");
  ScriptDraws({0, 0, 0, 0});
  EXPECT_EQ(RunBody([&] {
              PlayLocally();
              ModuleDir = host.ModuleDir();
              Lobby();
            }),
            1);
  EXPECT_EQ(LocationsShown(), (std::vector<std::string>{"lobby", "funslide", "lobby", "bye"}));
}

}  // namespace
