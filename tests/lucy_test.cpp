/*
 * Runs Lucy's actions one at a time on a prepared record and checks the text shown and the fields
 * left in PlayerRecord, not the saved file. Run gives 0 when the action returns to its caller and
 * 1 when it ends the visit, as playing dead at full health does. The last test runs her whole
 * location with its menu.
 */
#include <gtest/gtest.h>

#include <vector>

#include "game/lucy.h"
#include "support/game_harness.h"
#include "text/players.h"

namespace {

class LucyTest : public HostGameTest {
 protected:

  // Runs one of Lucy's actions for a level-1 player with these changes.
  int Run(void (*action)(), const FieldValues& changes, const std::string& keys, const DrawPlan& draws) {
    return RunScripted(keys, draws, [&] {
      PlayLocally();
      // Fields not named in changes keep the sample's values, such as 20 health and 500 bux, which
      // some tests rely on.
      UseRecord(host, SamplePlayer("Bob"), changes);
      action();
    });
  }
};

TEST_F(LucyTest, NameAskedBackAndNothingStored) {
  // Y answers the question, then the name is typed up to Enter. It is only echoed back, so the
  // record must still say Bob.
  EXPECT_EQ(Run(LucyName, {}, "YPierre le Grand\r..", {}), 0);
  EXPECT_TRUE(Shown("\"Je m'appelle Lucy... Je suis une belle chienne, non?\""));
  EXPECT_TRUE(Shown("[Y] - Oui    ou    [N] - Non"));
  EXPECT_TRUE(Shown("\"Ca c'est un kestion rhetorical.\""));
  EXPECT_TRUE(Shown("\"Comment t'appelle-tu?  Je ne sais pas de tu.\""));
  EXPECT_TRUE(Shown("\"Eh Oui?  Pierre le Grand est une prenom bonne!\""));
  EXPECT_TRUE(Shown("\"Aaah... Alors.... au revoir....\""));
  EXPECT_EQ(PlayerRecord[Field::Health], "20");
  EXPECT_EQ(PlayerRecord[Field::Name], "Bob");
}

TEST_F(LucyTest, WrongAnswerWoundsButNeverKnocksOut) {
  struct Case {
    const char* Health;
    DrawPlan Wound;
    const char* After;
  };
  // The draw is the health lost and stays below the current health: 20 with a draw of 19 leaves 1,
  // and 1 can only draw 0. At 0 or less there is no draw and the health stays as it is.
  const std::vector<Case> cases = {
      {"20", {19}, "1"}, {"20", {0}, "20"}, {"20", {7}, "13"}, {"1", {0}, "1"}, {"0", {}, "0"}, {"-5", {}, "-5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Health);
    EXPECT_EQ(Run(LucyName, {{Field::Health, c.Health}}, "N...", c.Wound), 0);
    EXPECT_TRUE(Shown("\"Eh?  Bien sur pas!  Tu ne me dire pas le vrait. Je ne"));
    EXPECT_TRUE(Shown("Lucy slashes out with her foreleg, and slices your clothes...."));
    EXPECT_TRUE(Shown(std::string("Emotional damage takes you down to ") + c.After + " health."));
    EXPECT_EQ(PlayerRecord[Field::Health], c.After);
    EXPECT_EQ(PlayerRecord[Field::Awake], "Y");
  }
}

TEST_F(LucyTest, PlayingDeadAtFullHealthEndsTheDay) {
  // At exactly the maximum, 20 for level 1, no healing is offered, so neither key is an answer to
  // it.
  EXPECT_EQ(Run(LucyPlayDead, {{Field::Health, "20"}}, "..", {0}), 1);  // the goodbye's draw
  EXPECT_TRUE(Shown("and mickey mouse... or was the next president mickey mouse...?"));
  EXPECT_TRUE(Shown("When you wake up, you are cuffed to your bed.  You must have been"));
  EXPECT_EQ(PlayerRecord[Field::Health], "0");
  EXPECT_EQ(PlayerRecord[Field::Awake], " ");
}

struct HealCase {
  const char* Level;
  const char* Health;
  const char* Bux;
  const char* HealthAfter;
  const char* BuxAfter;
};

TEST_F(LucyTest, HealingStopsAtMaxHealthOrWhileMoneyIsLeft) {
  // A point costs Level bux and at least one bux must remain, so the gain is the smaller of the
  // missing health and (bux - 1) / level. At level 1, 8 bux heal 7 points, 5 to 12, and leave 1;
  // at level 3, 4 bux heal one point and 3 heal none. Health of 25, above the maximum, still gets
  // the offer but doesn't change.
  const std::vector<HealCase> cases = {
      {"1", "19", "2", "20", "1"},      {"1", "19", "1", "19", "1"},     {"1", "5", "100", "20", "85"},
      {"1", "5", "8", "12", "1"},       {"1", "25", "100", "25", "100"}, {"1", "19", "-4", "19", "-4"},
      {"3", "10", "4", "11", "1"},      {"3", "10", "3", "10", "3"},     {"3", "39", "1000", "40", "997"},
      {"12", "0", "2147483647", "700", "2147475247"},
      {"1", "-2147483648", "2147483647", "-2", "1"},
  };
  for (const HealCase& c : cases) {
    SCOPED_TRACE(std::string(c.Level) + "/" + c.Health + "/" + c.Bux);
    EXPECT_EQ(Run(LucyPlayDead, {{Field::Level, c.Level}, {Field::Health, c.Health}, {Field::Bux, c.Bux}}, "Y.", {}),
              0);
    EXPECT_TRUE(Shown("Lucy notices your ploy, and in a fit of sympathy, offers to heal"));
    EXPECT_TRUE(Shown(std::string("\"I'll heal as much as I can for ") + c.Level + " crazy bux per health.\""));
    EXPECT_TRUE(Shown(std::string("Compassionately, Lucy smilez.  \"You are now at ") + c.HealthAfter +
                      " health.\""));
    EXPECT_EQ(PlayerRecord[Field::Health], c.HealthAfter);
    EXPECT_EQ(PlayerRecord[Field::Bux], c.BuxAfter);
  }
}

TEST_F(LucyTest, HealingRefusedChangesNothing) {
  EXPECT_EQ(Run(LucyPlayDead, {{Field::Health, "19"}}, "N.", {}), 0);
  EXPECT_TRUE(Shown("\"Eh well... c'est la vie.\""));
  EXPECT_EQ(PlayerRecord[Field::Health], "19");
  EXPECT_EQ(PlayerRecord[Field::Bux], "500");
}

TEST_F(LucyTest, ShakeHoldsOutHerPaw) {
  EXPECT_EQ(Run(LucyShake, {}, ".", {}), 0);
  EXPECT_TRUE(Shown("\"Well met dear sir.\"  Lucy holds out her paw for you to shake."));
}

TEST_F(LucyTest, BarksRunOnExceptGrowlAndBang) {
  // Two draws of 0 give 3 * 3 = 9 barks, and the nine draws after them pick each kind once.
  EXPECT_EQ(Run(LucyBark, {}, ".", Seq({{0, 0}, {0, 1, 2, 3, 4, 5, 6, 7, 8}})), 0);
  for (const char* bark : {"bark ", "arf ", "rowgh ", "grr... \r\n", "!\r\n", ".  ", "bow wow ", "ruff "}) {
    EXPECT_TRUE(Shown(bark)) << bark;
  }
  EXPECT_FALSE(Shown("bark \r\n"));
}

TEST_F(LucyTest, BarkCountIsTheProductOfTwoDraws) {
  // Each of the two draws counts with 3 added, so 4 and 4 give 7 * 7 = 49 barks. The 49 further
  // draws of 4 all pick the bang.
  EXPECT_EQ(Run(LucyBark, {}, ".", DrawPlan{4, 4}.Repeat(49, 4)), 0);
  EXPECT_EQ(TimesShown("!\r\n"), 49u);
}

TEST_F(LucyTest, LucyLeavesOnRAndEnter) {
  // Lucy is shown on entry, after the handshake and after "?", with one draw each time; Enter then
  // leaves.
  EXPECT_EQ(Run(Lucy, {}, "S.?\r", {0, 0, 0}), 0);
  EXPECT_EQ(TimesShown("Location: lucy"), 3u);
  EXPECT_TRUE(Shown("Lucy holds out her paw"));
  EXPECT_EQ(Run(Lucy, {}, "r", {0}), 0);
  EXPECT_EQ(TimesShown("Location: lucy"), 1u);
}

}  // namespace
