/*
 * Plays the dice game with scripted keys and scripted draws, then checks the text shown, the
 * money, the health and how the visit ends. Most tests go through DiceTest::Run, which fills the
 * player record before the game and copies the results out after it; the dropped line and the
 * knockout set up their own visit with RunBody. Scripts have to match exactly: a key or draw left
 * over means that the game asked for less than expected. The parameterised suites cover a wager
 * won or lost, a loser who cannot pay and is hit, the strength of that blow, and a blow that ends
 * the program.
 */
#include <gtest/gtest.h>

#include <climits>

#include "critters/dice.h"
#include "door_fake_line.h"
#include "entry/run_state.h"
#include "platform/console/test_seam.h"
#include "platform/runtime/random.h"
#include "support/game_harness.h"
#include "text/players.h"

namespace {

DrawPlan Dice(std::initializer_list<int> dice) { return DrawPlan().Dice(dice); }

class DiceTest : public CritterTest {
 protected:
  // A game of Joe's with this much health, awake.
  int Run(const std::string& bux, const std::string& health, const std::function<void()>& body) {
    // The results are copied inside the body, after the game returns. If the game halts the
    // program, these lines are skipped and finalHealth and finalAwake keep their old values.
    return CritterTest::Run(bux, [&] {
      PlayerRecord[Field::Health] = health;
      PlayerRecord[Field::Awake] = "Y";
      body();
      finalHealth = PlayerRecord[Field::Health];
      finalAwake = PlayerRecord[Field::Awake];
    });
  }

  std::string finalHealth;
  std::string finalAwake;
};

TEST_F(DiceTest, WagerOutsideTheHouseLimitIsAskedAgain) {
  // 501 is over the limit and -1 is below it, so both are refused and the question comes three
  // times in all. The 0 quits, and the last key answers the pause that follows.
  ScriptLocalKeys("501\r-1\r0\rx");
  Run("1000", "20", [] { PlayDice(); });
  EXPECT_TRUE(Shown("One-eye looks up at you and asks what you'd like to wager."));
  EXPECT_TRUE(Shown("House limit: 500 cwa-z bux  enter 0 to quit.  "));
  EXPECT_EQ(Count(Transcript(), "\"That ain't gon' cut it.\""), 2u);
  EXPECT_EQ(Count(Transcript(), " \r\n: "), 3u);
  EXPECT_TRUE(Shown("\"Next time you get some money, come round again.\""));
  EXPECT_EQ(finalBux, "1000");
  EXPECT_EQ(ScriptedKeysLeft(), 0u);
}

TEST_F(DiceTest, TextThatIsNoNumberQuits) {
  // Text without a number counts as a wager of 0, so the game ends before any dice are thrown.
  ScriptLocalKeys("lots\rx");
  Run("1000", "20", [] { PlayDice(); });
  EXPECT_TRUE(Shown("\"Next time you get some money, come round again.\""));
  EXPECT_FALSE(Shown("You roll"));
  EXPECT_EQ(ScriptedKeysLeft(), 0u);
}

struct RoundCase {
  std::string name;
  DrawPlan draws;
  std::string bux;
  std::string wager;  // as typed
  std::vector<std::string> lines;
  std::string finalBux;
};

class DiceRoundTest : public DiceTest, public ::testing::WithParamInterface<RoundCase> {};

TEST_P(DiceRoundTest, PaysOrTakesTheWager) {
  const RoundCase& c = GetParam();
  ScriptPlan(c.draws);
  // The answer to the question is a single key without Enter. An 'n' ends the game with no pause
  // after it, unlike a wager of 0, so no further key is scripted.
  ScriptLocalKeys(c.wager + "\rn");
  Run(c.bux, "20", [] { PlayDice(); });
  for (const std::string& line : c.lines) EXPECT_TRUE(Shown(line)) << line;
  EXPECT_TRUE(Shown("\"'nuther round?\"\r\n"));
  EXPECT_TRUE(Shown("  Yes or No [Y/N]  "));
  EXPECT_FALSE(Shown("hits you"));
  EXPECT_EQ(finalBux, c.finalBux);
  EXPECT_EQ(finalHealth, "20");
  EXPECT_EQ(ScriptedDrawsLeft(), 0u);
  EXPECT_EQ(ScriptedKeysLeft(), 0u);
}

// The payout line goes on with the wager and then "gold" after a win on the first roll, or "bux"
// after a point is made.
const std::string Won = "One-eye grunts at you, and pays out your ";
const std::string BadLuck = "\"Bad luck...\"\r\nOne-eye holds out his hand, and you hand him the gold.\r\n";

// A first roll of 7 or 11 wins and 2 or 12 loses, while other sums, even 3, become the point to
// roll again. With a point of 6, the 8 from 3 and 5 decides nothing, 3 and 3 wins, and both 7 and
// 11 lose. A wager may exceed the money held: 500 against 100 bux wins and gives 600.
INSTANTIATE_TEST_SUITE_P(
    Rounds, DiceRoundTest,
    ::testing::Values(
        RoundCase{"ComeOutSeven", Dice({3, 4}), "100", "50",
                  {"You roll a 3 and a 4.\r\n\"Ey, not bad...\"\r\n \r\n" + Won + "50 gold.\r\n"}, "150"},
        RoundCase{"ComeOutEleven", Dice({6, 5}), "100", "500", {"You roll a 6 and a 5.", Won + "500 gold."}, "600"},
        RoundCase{"ComeOutTwo", Dice({1, 1}), "100", "50", {"You roll a 1 and a 1.\r\n" + BadLuck}, "50"},
        RoundCase{"ComeOutTwelveTakesItAll", Dice({6, 6}), "50", "50", {BadLuck}, "0"},
        RoundCase{"PointSixLostOnEleven", Dice({2, 4, 3, 5, 5, 6}), "100", "50",
                  {"You roll a 2 and a 4.\r\n",
                   "You roll a 3 and a 5.   \"Got a 8, lookin fer a 6.\" \r\n",
                   "You roll a 5 and a 6.   \"Bomp! Wrong Answer!\" \r\n" + BadLuck},
                  "50"},
        RoundCase{"PointSixLostOnSeven", Dice({2, 4, 3, 4}), "100", "50", {"Bomp! Wrong Answer!"}, "50"},
        RoundCase{"PointSixMade", Dice({2, 4, 1, 4, 3, 3}), "100", "50",
                  {"You roll a 1 and a 4.   \"Got a 5, lookin fer a 6.\" \r\n",
                   "You roll a 3 and a 3.   \"Gotz it!\" \r\n" + Won + "50 bux.\r\n"},
                  "150"},
        // The payout names the wager exactly as it was typed.
        RoundCase{"PointThreeMade", Dice({1, 2, 2, 1}), "100", "  25", {Won + "  25 bux."}, "125"},
        // Sums beyond 32 bits hold at the top of the range.
        RoundCase{"WinAtTheTop", Dice({3, 4}), "2147483647", "500", {Won + "500 gold."}, "2147483647"}),
    [](const ::testing::TestParamInfo<RoundCase>& info) { return info.param.name; });

// The damage is one more than the scripted draw, so a draw of 4 takes 5 from a health of 10. The
// question differs as well: after a beating on a point roll, only a blank stands before the [Y/N].
struct BeatingCase {
  std::string name;
  DrawPlan draws;
  std::string health;
  std::string damage;
  std::string finalHealth;
  std::string question;
};

class BeatingTest : public DiceTest, public ::testing::WithParamInterface<BeatingCase> {};

TEST_P(BeatingTest, ACallerWhoCannotPayIsHitAndKeepsTheMoney) {
  const BeatingCase& c = GetParam();
  ScriptPlan(c.draws);
  // Yes to another round, then a wager of 0.
  ScriptLocalKeys("500\ry0\rx");
  Run("10", c.health, [] { PlayDice(); });
  EXPECT_TRUE(Shown("One-eye grunts at you and holds out his hand.  You start to\r\n"));
  EXPECT_TRUE(Shown("One-eye hits you for " + c.damage + "damage.\r\nOne-eye blinks, and sits down, content.\r\n"));
  EXPECT_TRUE(Shown("\"'nuther round?\"\r\n\r\n  " + c.question + " [Y/N]  "));
  // The second greeting shows that a beaten caller who answers yes is taken back to the wager.
  EXPECT_EQ(Count(Transcript(), "One-eye looks up at you"), 2u);
  EXPECT_FALSE(Shown("Bad luck"));
  EXPECT_EQ(finalBux, "10");
  EXPECT_EQ(finalHealth, c.finalHealth);
  EXPECT_EQ(finalAwake, "Y");
  EXPECT_EQ(ScriptedDrawsLeft(), 0u);
  EXPECT_EQ(ScriptedKeysLeft(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Beatings, BeatingTest,
    ::testing::Values(BeatingCase{"ComeOut", Dice({1, 1}).Add({4}), "10", "5", "5", "Yes or No"},
                      BeatingCase{"Point", Dice({2, 2, 3, 4}).Add({8}), "10", "9", "1", " "},
                      BeatingCase{"Huge", Dice({6, 6}).Add({0}), "2147483647", "1", "2147483646", "Yes or No"}),
    [](const ::testing::TestParamInfo<BeatingCase>& info) { return info.param.name; });

// The range is the number of values the draw can give, and also the greatest damage. It is
// unsigned because one and a half times the largest health does not fit in 32 signed bits.
struct BlowCase {
  int32_t health;
  uint32_t range;  // 0: no draw at all
};

class BlowTest : public DiceTest, public ::testing::WithParamInterface<BlowCase> {};

TEST_P(BlowTest, DrawsFromOneToOneAndAHalfTimesHealth) {
  const BlowCase& c = GetParam();
  int64_t damage = 0;
  if (c.range == 0) {
    // This draw is bait: without health the blow is 1 and takes no draw, so it must still be there
    // afterwards.
    ScriptDraws({0});
    Run("0", "0", [&] { damage = BlowDamage(c.health); });
    EXPECT_EQ(damage, 1);
    EXPECT_EQ(ScriptedDrawsLeft(), 1u);
    return;
  }
  // Draws count from 0, so the highest one is range - 1, and it must give a damage equal to the
  // range.
  ScriptDraws({c.range - 1});
  Run("0", "0", [&] { damage = BlowDamage(c.health); });
  EXPECT_EQ(damage, int64_t{c.range});
  // A draw of the range itself is out of it: the range is exactly that.
  ScriptDraws({c.range});
  EXPECT_EQ(Run("0", "0", [&] { BlowDamage(c.health); }), 250);
}

// Half of an odd health is rounded up: 3 gives 4.5 and so 5, and 1 gives 2. Zero and negative
// health take the path without a draw.
INSTANTIATE_TEST_SUITE_P(Ranges, BlowTest,
                         ::testing::Values(BlowCase{1, 2}, BlowCase{2, 3}, BlowCase{3, 5}, BlowCase{10, 15},
                                           BlowCase{50000, 75000}, BlowCase{INT_MAX, 3221225471u},
                                           BlowCase{0, 0}, BlowCase{-7, 0}, BlowCase{INT_MIN, 0}));

// A caller whose line drops at the question is not kept at the table.
TEST_F(DiceTest, DroppedLineLeavesAfterThePayout) {
  InstallFakeLine();
  ScriptPlan(Dice({3, 4}));
  // The line drops right after the wager, so the question about another round never gets an
  // answer. The 3 and 4 still win, and the 50 has to reach the record before PlayDice returns.
  TypeThenHangUp("50\r");
  bool returned = false;
  RunBody([&] {
    EnterSerialVisit();
    GiveTime();
    PlayerRecord[Field::Bux] = "100";
    PlayDice();
    returned = true;
    finalBux = PlayerRecord[Field::Bux];
  });
  EXPECT_TRUE(returned);
  EXPECT_EQ(finalBux, "150");
  EXPECT_EQ(Count(Transcript(), "One-eye looks up at you"), 1u);
}

// A knockout ends the whole visit: the record is saved with the caller put
// out for the day, and the program ends with exit code 1.
struct KnockoutCase {
  std::string name;
  DrawPlan draws;  // the dice and the blow
  std::string health;
  std::string finalHealth;
  std::string lastLine;
};

class KnockoutTest : public DiceTest, public ::testing::WithParamInterface<KnockoutCase> {};

TEST_P(KnockoutTest, EndsTheVisitWithTheRecordSaved) {
  const KnockoutCase& c = GetParam();
  HostFixture host;
  FieldValues joe = SamplePlayer("Joe");
  joe[Field::Bux] = "7";
  joe[Field::Health] = c.health;
  host.WriteStandardHost(joe);
  ScopedCwd cwd(host.NodeDir());
  // Then the goodbye screen's draw for the doctor's interjection: none.
  ScriptPlan(Seq({c.draws, {0}}));
  ScriptLocalKeys("100\rxx");
  bool returned = false;
  int code = RunBody([&] {
    PlayLocally();
    HostDir = host.HostDir() + "/";
    ModuleDir = host.ModuleDir();
    NodeName = "1";
    // This has to come before LoadPlayer, which looks up the record by the GameName found here.
    FindGameName(HostDir, "Joe Caller");
    LoadPlayer(GameName, HostDir);
    PlayDice();
    returned = true;
  });
  EXPECT_EQ(code, 1);
  EXPECT_FALSE(returned);
  EXPECT_TRUE(Shown("With one shot, One-eye knocked you clean past the realm of\r\n" + c.lastLine));
  EXPECT_TRUE(Shown("Location: bye"));
  // Records are 240 bytes long and Joe's is the second, so it starts at offset 240. Comparing all
  // its bytes shows that only the health and the awake mark changed and that the 7 bux stayed.
  std::string saved = ReadFileBytes(host.HostFile("players.dat")).substr(240, 240);
  EXPECT_EQ(saved, RecordBytes([&] {
              FieldValues after = joe;
              after[Field::Health] = c.finalHealth;
              after[Field::Awake] = "";
              return after;
            }()));
  EXPECT_TRUE(PathExists(host.NodeFile("timeleft.1")));
  EXPECT_EQ(ScriptedDrawsLeft(), 0u);
  EXPECT_EQ(ScriptedKeysLeft(), 0u);
}

// Health that falls to 0 is already a knockout: a draw of 9 is a blow of 10 against a health of
// 10. It may also go below zero, as 3 less 5 is saved as -2.
INSTANTIATE_TEST_SUITE_P(
    Knockouts, KnockoutTest,
    ::testing::Values(
        KnockoutCase{"ComeOut", Dice({1, 1}).Add({4}), "3", "-2", "the consciously crais-zee.  Catch ya tomorrow...."},
        KnockoutCase{"Point", Dice({1, 3, 3, 4}).Add({1}), "1", "-1", "the consciously loon-e.  Catch ya tomorrow...."},
        KnockoutCase{"ExactlyHealth", Dice({6, 6}).Add({9}), "10", "0", "the consciously crais-zee."},
        // Already down to nothing: a blow of 1 without a draw, and out.
        KnockoutCase{"NoHealthLeft", Dice({1, 1}), "0", "-1", "the consciously crais-zee."}),
    [](const ::testing::TestParamInfo<KnockoutCase>& info) { return info.param.name; });

}  // namespace
