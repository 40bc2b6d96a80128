/*
 * Checks the high card game from single cards up to whole stays, scripting random draws and key
 * presses so that outcomes are exact. A scripted draw of n gives card n + 1. The steps share a
 * table and a deck: points above zero mean a seat is in, and the deck remembers drawn cards until
 * it is shuffled. Step tests set up the table, run one step and read back the table and the
 * transcript; whole stays go through PlayHighCard, from the stake over the rounds to the
 * settlement against the caller's money.
 */
#include <gtest/gtest.h>

#include "critters/highcard.h"
#include "critters/race.h"
#include "door_fake_line.h"
#include "platform/console/test_seam.h"
#include "platform/runtime/random.h"
#include "support/game_harness.h"

namespace {

// A stay's seating: Joe in seat 1, the critters of roster rows 0 to 4.
const DrawPlan JoeFirst = {0, 0, 1, 2, 3, 4};

// A card is a suit offset plus a rank from 1 to 13, so Clubs + Ten is 23; with an offset of 0 for
// Hearts, a bare King is the King of Hearts.
constexpr int Ten = 10, Jack = 11, Queen = 12, King = 13;
constexpr int Hearts = 0, Clubs = 13, Diamonds = 26, Spades = 39;

size_t At(const std::string& text) {
  size_t at = Transcript().find(text);
  EXPECT_NE(at, std::string::npos) << text;
  return at;
}

class HighCardTest : public CritterTest {
 protected:
  // Joe in seat 1 and the first five roster rows, all with 20 points.
  static HighCardTable Table() {
    HighCardTable table;
    table.PlayerSeat = 1;
    table.Names[1] = "Joe";
    for (int seat = 2; seat <= HighCardSeats; ++seat) {
      table.Names[size_t(seat)] = std::string(OpponentRoster[size_t(seat - 2)]) + "`%";
    }
    table.Points.fill(20);
    table.Points[0] = 0;
    return table;
  }
};

// --- Cards and the deck ---

TEST(DescribeCardTest, SuitsAndRanks) {
  struct Case {
    int card;
    std::string suit;
    std::string rank;
    int value;
  };
  // The value is the card less its suit's offset: 46 - 39 is 7. Both sides of a suit's edge are
  // here, since 13 must still be a King of Hearts and 14 already an Ace of Clubs.
  const Case cases[] = {
      {1, "`@Hearts", "`2Ace`%", 1},      {13, "`@Hearts", "`2King`%", 13},
      {14, "`8Clubs", "`2Ace`%", 1},      {23, "`8Clubs", "`2Ten`%", 10},
      {27, "`@Diamonds", "`2Ace`%", 1},   {38, "`@Diamonds", "`2Queen`%", 12},
      {40, "`8Spades", "`2Ace`%", 1},     {52, "`8Spades", "`2King`%", 13},
      {46, "`8Spades", "`2Seven`%", 7},
  };
  for (const Case& c : cases) {
    CardText text = DescribeCard(c.card);
    EXPECT_EQ(text.Suit, c.suit) << c.card;
    EXPECT_EQ(text.Rank, c.rank) << c.card;
    EXPECT_EQ(text.Value, c.value) << c.card;
  }
}

TEST_F(HighCardTest, DrawCardSkipsDrawnCards) {
  Deck deck;
  int first = 0;
  int second = 0;
  // A draw of 4 means card 5. The second card hits 5 twice more, is drawn again each time, and
  // settles on 8; the repeats do not add to Count.
  ScriptDraws({4, 4, 4, 7});
  Run("0", [&] {
    first = DrawCard(deck);
    second = DrawCard(deck);
  });
  EXPECT_EQ(first, 5);
  EXPECT_EQ(second, 8);
  EXPECT_EQ(deck.Count, 2);
  EXPECT_TRUE(deck.Drawn[5]);
  EXPECT_TRUE(deck.Drawn[8]);
  EXPECT_EQ(ScriptedDrawsLeft(), 0u);
}

TEST_F(HighCardTest, FiftySecondDrawShufflesTheWholeDeck) {
  Deck deck;
  deck.Drawn.fill(true);
  deck.Drawn[0] = deck.Drawn[17] = false;
  deck.Count = 51;
  int card = 0;
  ScriptDraws({16});
  ScriptLocalKeys("x");
  Run("0", [&] { card = DrawCard(deck); });
  EXPECT_EQ(card, 17);
  // The shuffle comes with the 52nd draw and frees the drawn card too, so 17 is returned and yet
  // can be drawn again.
  EXPECT_EQ(deck.Count, 0);
  for (int n = 1; n <= 52; ++n) EXPECT_FALSE(deck.Drawn[size_t(n)]) << n;
  EXPECT_TRUE(Shown("The thing shuffles the deck."));
  EXPECT_EQ(ScriptedKeysLeft(), 0u);
}

// --- The steps of a round ---

TEST_F(HighCardTest, ShuffleInTheMiddleOfTheDrawStep) {
  // Three cards left: the third seat's draw is the 52nd, and the seats
  // after it draw from a full deck, even cards that others hold.
  Deck deck;
  deck.Drawn.fill(true);
  deck.Drawn[0] = deck.Drawn[1] = deck.Drawn[2] = deck.Drawn[3] = false;
  deck.Count = 49;
  HighCardTable table = Table();
  // The first three seats empty the deck; the next three draw 1, 52 and 3 from the full one, so 1
  // and 3 are on the table twice.
  ScriptPlan(DrawPlan().Cards({1, 2, 3, 1, 52, 3}));
  ScriptLocalKeys("xx");
  Run("0", [&] { DrawStep(table, deck); });

  EXPECT_EQ(table.Cards, (std::array<int, 7>{0, 1, 2, 3, 1, 52, 3}));
  size_t caller = At("You have drawn a Ace of Hearts.");
  size_t second = At("Slimy Sid draws a card.");
  size_t shuffle = At("The thing shuffles the deck.");
  size_t third = At("Wheezy draws a card.");
  size_t fourth = At("Lumpy draws a card.");
  EXPECT_LT(caller, second);
  EXPECT_LT(second, shuffle);
  EXPECT_LT(shuffle, third);
  EXPECT_LT(third, fourth);
  EXPECT_EQ(deck.Count, 3);
  EXPECT_TRUE(deck.Drawn[1] && deck.Drawn[52] && deck.Drawn[3]);
  EXPECT_EQ(ScriptedDrawsLeft(), 0u);
  EXPECT_EQ(ScriptedKeysLeft(), 0u);
}

struct TradeCase {
  int value;                     // the opponent's card, a heart
  std::vector<uint32_t> draws;   // random(13 - value), then the new card
  bool trades;
};

class OpponentTradeTest : public HighCardTest, public ::testing::WithParamInterface<TradeCase> {};

// In these rows an opponent holding 1 to 6 draws random(13 - value) and trades on more than 5. An
// Ace draws from 0 to 11, a Six from 0 to 6, so only a 6 trades the Six. The rows for Seven and
// King script no draw.
TEST_P(OpponentTradeTest, LowCardsAreTradedByChance) {
  const TradeCase& c = GetParam();
  HighCardTable table = Table();
  table.Points = {0, 0, 20, 0, 0, 0, 0};  // only Slimy Sid is in
  table.Cards[2] = c.value;
  Deck deck;
  ScriptDraws(c.draws);
  ScriptLocalKeys("x");
  Run("0", [&] { TradeStep(table, deck); });
  std::string rank = DescribeCard(c.value).Rank;
  // Cuts the two-character colour code off each end of the rank: "`2Ace`%" has 7 characters, and
  // the 3 from position 2 are "Ace".
  std::string oldCard = rank.substr(2, rank.size() - 4) + " of Hearts.";
  if (c.trades) {
    EXPECT_TRUE(Shown("Slimy Sid trades in a " + oldCard));
    EXPECT_EQ(table.Cards[2], 52);
  } else {
    EXPECT_TRUE(Shown("Slimy Sid doesn't swap."));
    EXPECT_EQ(table.Cards[2], c.value);
  }
  EXPECT_EQ(ScriptedDrawsLeft(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Values, OpponentTradeTest,
    ::testing::Values(TradeCase{1, {6, 51}, true}, TradeCase{1, {5}, false}, TradeCase{1, {11, 51}, true},
                      TradeCase{2, {6, 51}, true}, TradeCase{5, {7, 51}, true}, TradeCase{5, {5}, false},
                      TradeCase{6, {6, 51}, true}, TradeCase{6, {0}, false}, TradeCase{7, {}, false},
                      TradeCase{13, {}, false}));

TEST_F(HighCardTest, TradeStepNamesTheOldCardAndShowsTheCallersNewOne) {
  HighCardTable table = Table();
  table.Cards = {0, 2, 1, 7, 0, 0, 0};  // Joe a Two, Slimy Sid an Ace, Wheezy a Seven
  table.Points = {0, 20, 20, 20, 0, 0, 0};
  Deck deck;
  // 12 becomes card 13, 6 is enough for the Ace to be traded, and 25 becomes card 26, the King of
  // Clubs. Wheezy's Seven takes no draw.
  ScriptDraws({12, 6, 25});  // Joe's King, Slimy Sid's trade and new card
  ScriptLocalKeys("yx");
  Run("0", [&] { TradeStep(table, deck); });
  EXPECT_TRUE(Shown("Do you wish to trade in your Two of Hearts? [Y/N]"));
  EXPECT_TRUE(Shown("You now have a King of Hearts."));
  EXPECT_TRUE(Shown("Slimy Sid trades in a Ace of Hearts."));
  EXPECT_TRUE(Shown("Wheezy doesn't swap."));
  EXPECT_EQ(table.Cards, (std::array<int, 7>{0, 13, 26, 7, 0, 0, 0}));
  EXPECT_EQ(ScriptedDrawsLeft(), 0u);
}

TEST_F(HighCardTest, ShowdownFindsTheLowestOfTheSeatsIn) {
  HighCardTable table = Table();
  table.Points[4] = 0;  // Lumpy is out and holds the lowest card
  // The result is a value, not a card number: Clubs + 4 is card 17 and counts as 4, level with
  // Hearts + 4. Lumpy's Ace would give 1 if seats without points were looked at.
  table.Cards = {0, Hearts + 9, Clubs + 4, Spades + 13, Diamonds + 1, Hearts + 4, Clubs + 7};
  int lowest = 0;
  ScriptLocalKeys("x");
  Run("0", [&] { lowest = ShowdownStep(table); });
  EXPECT_EQ(lowest, 4);
  EXPECT_TRUE(Shown("You have your Nine of Hearts."));
  EXPECT_TRUE(Shown("Slimy Sid has a Four of Clubs."));
  EXPECT_FALSE(Shown("Lumpy has"));
}

TEST_F(HighCardTest, EverySeatWithTheLowestLosesItsValue) {
  HighCardTable table = Table();
  table.Points = {0, 20, 3, 20, 20, 20, 20};
  // Seats 1, 2 and 4 hold Fives of different suits and all lose 5. Slimy Sid has only 3 points,
  // which stop at 0 instead of going to -2.
  table.Cards = {0, Hearts + 5, Clubs + 5, Diamonds + 9, Spades + 5, King, Clubs + King};
  ScriptLocalKeys("x");
  Run("0", [&] { LossStep(table, 5); });
  EXPECT_EQ(table.Points, (std::array<int16_t, 7>{0, 15, 0, 20, 15, 20, 20}));
  EXPECT_EQ(table.Eliminated, 1);
  EXPECT_TRUE(Shown("You lose 5 points, and have 15 left."));
  EXPECT_TRUE(Shown("Slimy Sid loses 5 points, and has 0 left."));
  EXPECT_TRUE(Shown("Slimy Sid has been eliminated."));
  EXPECT_TRUE(Shown("Lumpy loses 5 points, and has 15 left."));
  EXPECT_FALSE(Shown("Wheezy loses"));
}

TEST_F(HighCardTest, AllKingsLoseThirteenEach) {
  HighCardTable table = Table();
  // Joe's 13 points fall to exactly 0, which already eliminates him. Seats 5 and 6 start at 0 and
  // must not be counted again, so Eliminated ends at 1.
  table.Points = {0, 13, 20, 20, 20, 0, 0};
  table.Cards = {0, King, Clubs + King, Diamonds + King, Spades + King, 0, 0};
  ScriptLocalKeys("x");
  Run("0", [&] { LossStep(table, 13); });
  EXPECT_EQ(table.Points, (std::array<int16_t, 7>{0, 0, 7, 7, 7, 0, 0}));
  EXPECT_TRUE(Shown("You lose 13 points, and have 0 left."));
  EXPECT_TRUE(Shown("You have been eliminated."));
  EXPECT_EQ(table.Eliminated, 1);
}

// --- The settlement ---

struct SettleCase {
  bool callerIn;
  int opponentsIn;
  int32_t stake;
  std::string bux;
  // With the caller out, the rows expect one fewer than the opponents still in, and 0 when none
  // is; the caller as the only seat in gives 1.
  int survivors;
  std::string rakeBack;
  std::string finalBux;
};

class SettlementTest : public HighCardTest, public ::testing::WithParamInterface<SettleCase> {};

TEST_P(SettlementTest, RakeBackBySurvivors) {
  const SettleCase& c = GetParam();
  HighCardTable table = Table();
  table.Points.fill(0);
  table.Points[1] = c.callerIn ? 4 : 0;
  for (int seat = 2; seat < 2 + c.opponentsIn; ++seat) table.Points[size_t(seat)] = 9;
  EXPECT_EQ(Survivors(table), c.survivors);
  Run(c.bux, [&] { SettleHighCard(table, c.stake); });
  EXPECT_TRUE(Shown("There were " + std::to_string(c.survivors) + " survivors at the end.\r\n"));
  EXPECT_TRUE(Shown("After paying up the ante, you rake back " + c.rakeBack + " bux.\r\n"));
  EXPECT_EQ(finalBux, c.finalBux);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SettlementTest,
    ::testing::Values(SettleCase{true, 0, 10, "100", 1, "30", "120"},   // the only seat left
                      SettleCase{false, 1, 10, "100", 0, "20", "110"},
                      SettleCase{false, 2, 10, "100", 1, "30", "120"},
                      SettleCase{false, 3, 10, "100", 2, "10", "100"},
                      SettleCase{false, 4, 10, "100", 3, "5", "95"},
                      SettleCase{false, 4, 7, "100", 3, "3", "96"},
                      SettleCase{false, 5, 10, "100", 4, "0", "90"},
                      // Out in the same round as the last of them: no survivors.
                      SettleCase{false, 0, 10, "100", 0, "20", "110"},
                      // Sums beyond 32 bits: shown whole, the money held at the top.
                      SettleCase{false, 2, 2147483647, "2147483647", 1, "6442450941", "2147483647"}));

TEST(RakeBackTest, EveryRow) {
  // No survivors pay double the stake, one triple, two the stake itself, three half rounded down
  // (9 gives 4), and four or five nothing.
  EXPECT_EQ(RakeBack(0, 9), 18);
  EXPECT_EQ(RakeBack(1, 9), 27);
  EXPECT_EQ(RakeBack(2, 9), 9);
  EXPECT_EQ(RakeBack(3, 9), 4);
  EXPECT_EQ(RakeBack(4, 9), 0);
  EXPECT_EQ(RakeBack(5, 9), 0);
}

// --- Whole stays ---

TEST_F(HighCardTest, CallerOutWithFourLeftPaysAndTheStayEnds) {
  // In both rounds Joe and Slimy Sid hold the lowest card, a Ten: 20 points go to 10 and then to
  // 0. Four opponents remain, so 3 survivors return half of 7, and 100 - 7 + 3 leaves 96. No
  // opponent holds less than a Ten, so trading takes no draw from the plan.
  DrawPlan plan = JoeFirst;
  plan.Cards({Hearts + Ten, Clubs + Ten, Hearts + Jack, Hearts + Queen, Hearts + King, Clubs + Jack});
  plan.Cards({Diamonds + Ten, Spades + Ten, Clubs + Queen, Clubs + King, Diamonds + Jack, Diamonds + Queen});
  ScriptPlan(plan);
  // The caller keeps his card both times and answers yes to another game,
  // which an eliminated caller does not get.
  ScriptLocalKeys("x7\rxnxxxxnxxxy");
  Run("100", [] { PlayHighCard(); });
  EXPECT_TRUE(Shown("You lose 10 points, and have 0 left."));
  EXPECT_TRUE(Shown("You have been eliminated."));
  EXPECT_TRUE(Shown("Slimy Sid has been eliminated."));
  EXPECT_TRUE(Shown("There were 3 survivors at the end."));
  EXPECT_TRUE(Shown("After paying up the ante, you rake back 3 bux."));
  EXPECT_TRUE(Shown("\"Yuh wanaa pway again???\""));
  EXPECT_EQ(Count(Transcript(), "How much ya wanta play for"), 1u);
  EXPECT_EQ(finalBux, "96");
  EXPECT_EQ(ScriptedDrawsLeft(), 0u);
  EXPECT_EQ(ScriptedKeysLeft(), 0u);
}

TEST_F(HighCardTest, TooHighAsksAgainAndNothingEndsTheStay) {
  // 500 is more than the 100 held and is refused; 0 ends the stay before a stake is taken, so the
  // money stays at 100.
  ScriptLocalKeys("x500\rx0\rx");
  Run("100", [] { PlayHighCard(); });
  EXPECT_TRUE(Shown("Ace is low, and King is high..."));
  EXPECT_TRUE(Shown(" and you want the high card,\" it whispers."));
  EXPECT_TRUE(Shown("\"U don't got dat meh-nee!\""));
  EXPECT_TRUE(Shown("\"Oh-kee Doe-kee, mishter.\""));
  EXPECT_EQ(Count(Transcript(), "How much ya wanta play for"), 2u);
  EXPECT_EQ(finalBux, "100");
  EXPECT_EQ(ScriptedKeysLeft(), 0u);
}

// The rake back of the last settlement shown.
int64_t LastRakeBack() {
  const std::string mark = "you rake back ";
  const std::string& all = Transcript();
  size_t at = all.rfind(mark);
  EXPECT_NE(at, std::string::npos);
  return at == std::string::npos ? -1 : std::stoll(all.substr(at + mark.size()));
}

TEST_F(HighCardTest, SecondGameDrawsFromTheSameDeckAndADropPlaysItOut) {
  InstallFakeLine();
  DrawPlan plan = JoeFirst;
  // Joe holds the Kings; four critters go out on the Tens and Jacks, the
  // fifth on the Queens.
  plan.Cards({Hearts + King, Hearts + Ten, Clubs + Ten, Diamonds + Ten, Spades + Ten, Hearts + Queen});
  plan.Cards({Clubs + King, Hearts + Jack, Clubs + Jack, Diamonds + Jack, Spades + Jack, Clubs + Queen});
  // Only Joe and the last critter are still in, so these rounds draw two cards each. The Queens
  // take the critter from 20 to 8 and then to 0, leaving Joe alone: he gets triple the 10 staked,
  // and 100 - 10 + 30 is 120.
  plan.Cards({Diamonds + King, Diamonds + Queen});
  plan.Cards({Spades + King, Spades + Queen});
  // The second game: the Ten of Hearts is still out of the deck.
  plan.Add(JoeFirst);
  // Seven entries for six seats: the Ten of Hearts is tried first, is found drawn, and Joe gets
  // the Nine instead.
  plan.Cards({Hearts + Ten, Hearts + 9, Hearts + 7, Hearts + 8, Clubs + 7, Clubs + 8, Clubs + 9});
  ScriptPlan(plan);
  // The line drops at the second game's first pause: the game is played on
  // to its settlement, Joe keeping every card, and no third one begins.
  TypeThenHangUp("x10\r" "xnxxx" "xnxxx" "xnxxx" "xnxxx" "y" "5\r");
  RunOnLine("100", [] { PlayHighCard(); });
  EXPECT_TRUE(Shown("There were 1 survivors at the end."));
  EXPECT_TRUE(Shown("After paying up the ante, you rake back 30 bux."));
  std::string transcript = Transcript();
  size_t secondStake = transcript.rfind("How much ya wanta play for");
  size_t nine = transcript.find("You have drawn a Nine of Hearts.");
  ASSERT_NE(nine, std::string::npos);
  EXPECT_LT(secondStake, nine);
  // No new deck for the second game (a shuffle may come later in it).
  EXPECT_GT(transcript.find("The thing shuffles the deck.", secondStake), nine);
  EXPECT_EQ(Count(transcript, "survivors at the end"), 2u);
  EXPECT_EQ(Count(transcript, "Yuh wanaa pway again???"), 1u);
  // The plan covers only this game's first round, which cannot finish it, since a seat with 20
  // points loses at most 13. The later rounds are unscripted, so the rake back is read from the
  // transcript.
  EXPECT_EQ(finalBux, std::to_string(120 - 5 + LastRakeBack()));
  EXPECT_EQ(ScriptedDrawsLeft(), 0u);
}

}  // namespace
