/*
 * Runs the location menu on scripted local keys and checks the command it returns, the prompts
 * shown and how an ending visit leaves it. Tests fill player fields where they matter, then call
 * Ask, which runs one menu inside RunBody and keeps the exit code. The last test runs its own
 * body, because it must mark the visit as ending first.
 */
#include <gtest/gtest.h>

#include "entry/run_state.h"
#include "game/menu.h"
#include "platform/console/test_seam.h"
#include "platform/runtime/random.h"
#include "support/game_harness.h"
#include "text/players.h"

namespace {

class MenuTest : public FakeClockTest {
 protected:
  void SetUp() override {
    FakeClockTest::SetUp();
    ScriptDraws(std::vector<uint32_t>(100, 0));
  }

  // Asks once in LocalMode with the keys given.
  char Ask(const std::string& allowed, char defaultCommand, const std::string& keys) {
    ScriptLocalKeys(keys);
    char answer = 0;
    // If the body ends before LocationMenu returns, answer stays 0, which matches no expected
    // command.
    code = RunBody([&] {
      PlayLocally();  // time to spare: the status update must not end the visit
      for (int f = 0; f < Field::Count; ++f) PlayerRecord[f] = fields[f];
      SetCommandMenu(allowed, defaultCommand);
      answer = LocationMenu(CommandMenu.Allowed);
    });
    return answer;
  }

  // Ask copies these into PlayerRecord inside the body, so a test must set them before calling it.
  std::array<std::string, Field::Count> fields{};
  int code = -1;
};

TEST_F(MenuTest, EnterGivesTheDefaultInCapitals) {
  EXPECT_EQ(Ask("RS", 'r', "\r"), 'R');
  EXPECT_EQ(code, 0);
}

TEST_F(MenuTest, ListsCommandsInOrderThenVAndQuestionMark) {
  EXPECT_EQ(Ask("JH*", '*', "h"), 'H');
  EXPECT_TRUE(Shown("Your command?  [*,H,J,V,?] h") || Shown("Your command?  [*,H,J,V,?] H"));
}

TEST_F(MenuTest, EmptySetListsOnlyVAndQuestionMark) {
  // The A is refused and the default X is not used in its place; the second prompt takes the
  // question mark, which needs no place in the set.
  EXPECT_EQ(Ask("", 'X', "A?"), '?');
  EXPECT_EQ(Count(Transcript(), "Your command?  [V,?]"), 2u);
}

TEST_F(MenuTest, RejectedKeysGiveFreshPrompts) {
  EXPECT_EQ(Ask("S", 'S', "xyzs"), 'S');
  // x, y and z are refused with one prompt each, and the fourth prompt takes s.
  EXPECT_EQ(Count(Transcript(), "Your command?"), 4u);
  EXPECT_EQ(ScriptedKeysLeft(), 0u);
}

TEST_F(MenuTest, SetMembersOutsideTheListedRangeAreAcceptedUnlisted) {
  EXPECT_EQ(Ask("!S", 'S', "!"), '!');
  EXPECT_TRUE(Shown("[S,V,?]"));
}

TEST_F(MenuTest, LowerCaseVShowsTheStatusScreen) {
  fields[Field::Name] = "Joe";
  fields[Field::Health] = "17";
  fields[Field::Bux] = "123";
  fields[Field::Sex] = "F";
  fields[Field::ShadowFights] = "9";
  EXPECT_EQ(Ask("S", 'S', "vx"), 'V');
  EXPECT_TRUE(Shown("Name........: Joe"));
  EXPECT_TRUE(Shown("Health......: 17"));
  EXPECT_TRUE(Shown("Sex.........: Female"));
  EXPECT_TRUE(Shown("Crazee Bux: 123"));
  EXPECT_TRUE(Shown("You have 9 Shadow Fights left."));
  EXPECT_EQ(ScriptedKeysLeft(), 0u);  // the pause took its key
}

struct StatusCase {
  std::string sex;
  std::string battles;
  std::string sexShown;
  bool battlesShown;
};

class StatusScreenTest : public MenuTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(StatusScreenTest, ShowsSexAndUserBattles) {
  fields[Field::Sex] = GetParam().sex;
  fields[Field::UserBattles] = GetParam().battles;
  Ask("", 'V', "Vx");
  EXPECT_TRUE(Shown("Sex.........: " + GetParam().sexShown));
  EXPECT_EQ(Shown("User Battles left."), GetParam().battlesShown);
  if (GetParam().battlesShown) {
    EXPECT_TRUE(Shown("You have " + GetParam().battles + " User Battles left."));
  }
}

// Just a capital F shows as Female; f, M and an empty field show as Male. The battles line appears
// for 3, but not for an empty field, 0 or x.
INSTANTIATE_TEST_SUITE_P(Players, StatusScreenTest,
                         ::testing::Values(StatusCase{"F", "3", "Female", true}, StatusCase{"f", "", "Male", false},
                                           StatusCase{"M", "0", "Male", false}, StatusCase{"", "x", "Male", false}));

TEST_F(MenuTest, EndRequestedEndsTheVisitBeforeThePrompt) {
  // The ending visit writes timeleft.3 to the current directory, named after NodeName, so the test
  // moves to a scratch one.
  TempDir cwd;
  ScopedCwd inside(cwd.Path());
  ScriptLocalKeys("");
  int result = RunBody([&] {
    LocalMode = true;
    NodeName = "3";
    EndRequested = true;
    LocationMenu(MakeCharSet("S"));
  });
  EXPECT_EQ(result, 1);
  EXPECT_FALSE(Shown("Your command?"));
  EXPECT_TRUE(PathExists(cwd.File("timeleft.3")));
}

}  // namespace
