/*
 * Plays the critter race with fixed random draws and typed keys, and checks the seating, the
 * stakes, the distance of the moves and the caller's money afterwards. A test usually scripts its
 * draws and keys, runs the code with a starting amount of bux, then reads the transcript and
 * finalBux. Draws must stand in the order in which the code asks for them: the caller's seat, the
 * opponents' roster rows, then the moves seat by seat. Counts of unused draws and keys reveal a
 * question or move that did not happen.
 */
#include <gtest/gtest.h>

#include <climits>
#include <set>

#include "critters/race.h"
#include "door_fake_line.h"
#include "entry/run_state.h"
#include "platform/console/test_seam.h"
#include "platform/runtime/random.h"
#include "support/game_harness.h"
#include "text/players.h"

namespace {

class RaceTest : public CritterTest {};

// --- The roster and the seating ---

TEST(RosterTest, FixedRowsAreTheGamesOwn) {
  const std::pair<int, const char*> fixed[] = {
      {9, "`4R`@ed `4L`@ips"},      {10, "`%D`8r`7. `%H`8ammer"}, {13, "`%N`8urse `%T`8odd"},
      {14, "`%N`8urse `%K`8andy"},  {20, "`6Me"},                 {25, "`@John Doe"},
      {26, "`#Jane Doe"},           {27, "`$Mr. Smith"},          {28, "`%Mr. Johnson"},
      {36, "`7The Nameless One"},   {38, "`9Copyright Violation"}, {39, "`?R`?a`?n`?d`?o`?m"},
  };
  for (const auto& [row, text] : fixed) EXPECT_STREQ(OpponentRoster[size_t(row)], text) << row;
}

TEST(RosterTest, RowsAreDistinctColouredNames) {
  std::set<std::string> rows;
  for (const char* row : OpponentRoster) {
    std::string text = row;
    ASSERT_GE(text.size(), 3u);
    EXPECT_EQ(text[0], '`') << text;
    rows.insert(text);
  }
  EXPECT_EQ(rows.size(), OpponentRoster.size());
}

// Seat 1 refuses 25, the caller's own name, and takes 3. Seat 2 is the caller's and draws nothing.
// Seat 3 finds 3 taken and takes 9; seat 4 refuses 9 and 25 and takes 10. That uses up all seven
// draws.
TEST_F(RaceTest, SeatingSkipsTheCallersNameAndRowsTaken) {
  std::array<std::string, MaxSeats + 1> names;
  ScriptDraws({25, 3, 3, 9, 9, 25, 10});
  Run("100", [&] {
    PlayerRecord[Field::Name] = "`@John Doe";  // the same text as row 25
    SeatOpponents(4, 2, names.data());
  });
  EXPECT_EQ(names[1], "`6Mudpuddle`%");
  EXPECT_EQ(names[2], "`@John Doe");
  EXPECT_EQ(names[3], std::string(OpponentRoster[9]) + "`%");
  EXPECT_EQ(names[4], std::string(OpponentRoster[10]) + "`%");
  EXPECT_EQ(ScriptedDrawsLeft(), 0u);
}

// An opponent's seat holds the roster row plus a closing "`%". Here the caller's name is already
// row 20 with that ending, so seating row 20 would put the same text in two seats, and
// IsCallerSeat, which is given only the text, could not tell them apart. Draw 20 is therefore
// refused and 21 used.
TEST_F(RaceTest, SeatingNeverGivesAnOpponentTheCallersSeatText) {
  std::array<std::string, MaxSeats + 1> names;
  ScriptDraws({20, 21});
  Run("100", [&] {
    PlayerRecord[Field::Name] = "`6Me`%";  // row 20 as a seat would hold it
    SeatOpponents(2, 1, names.data());
  });
  EXPECT_EQ(names[2], std::string(OpponentRoster[21]) + "`%");
  EXPECT_EQ(ScriptedDrawsLeft(), 0u);
}

TEST_F(RaceTest, EverySeatingHasOneCallerAndDistinctRows) {
  // No draws are scripted here, so the 300 games use the generator itself. The caller's seat
  // cycles from 1 to MaxSeats, and with all seats filled the set must hold MaxSeats different
  // texts.
  Run("100", [&] {
    PlayerRecord[Field::Name] = OpponentRoster[4];
    for (int game = 0; game < 300; ++game) {
      std::array<std::string, MaxSeats + 1> names;
      int playerSeat = game % MaxSeats + 1;
      SeatOpponents(MaxSeats, playerSeat, names.data());
      std::set<std::string> seen;
      for (int seat = 1; seat <= MaxSeats; ++seat) {
        EXPECT_EQ(IsCallerSeat(names[size_t(seat)]), seat == playerSeat);
        seen.insert(names[size_t(seat)]);
      }
      ASSERT_EQ(seen.size(), size_t(MaxSeats));
    }
  });
}

TEST_F(RaceTest, LongNameIsCutToSixtyAndStillTheCallers) {
  std::array<std::string, 3> names;
  std::string longName(80, 'j');
  Run("100", [&] {
    PlayerRecord[Field::Name] = longName;
    SeatOpponents(2, 1, names.data());
    // The seat holds 60 characters while the name in the record has 80, so the comparison has to
    // allow for the cut; a plain match against the full name would miss the caller's own seat.
    EXPECT_TRUE(IsCallerSeat(names[1]));
    EXPECT_FALSE(IsCallerSeat(names[2]));
  });
  EXPECT_EQ(names[1], longName.substr(0, 60));
}

// --- The stake ---

struct StakeCase {
  std::string typed;
  bool accepted;
  bool tooHigh;
  std::string message;
};

class StakeTest : public RaceTest, public ::testing::WithParamInterface<StakeCase> {};

TEST_P(StakeTest, AcceptsOneToAllTheMoney) {
  const StakeCase& c = GetParam();
  bool accepted = false;
  bool tooHigh = false;
  int32_t stake = 0;
  // A refusal waits for one more key after its message and an accepted stake does not, so "x" is
  // added only for refusals; otherwise the leftover check at the end would fail.
  ScriptLocalKeys(c.typed + "\r" + (c.accepted ? "" : "x"));
  Run("1000", [&] { accepted = AskStake({"`8A rule line"}, stake, tooHigh); });
  EXPECT_EQ(accepted, c.accepted);
  EXPECT_EQ(tooHigh, c.tooHigh);
  EXPECT_TRUE(Shown("Ya gots 1000 bux."));
  EXPECT_TRUE(Shown("A rule line"));
  if (!c.message.empty()) {
    EXPECT_TRUE(Shown(c.message));
  }
  if (c.accepted) {
    EXPECT_EQ(stake, 1000);
  }
  EXPECT_EQ(ScriptedKeysLeft(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Stakes, StakeTest,
    ::testing::Values(StakeCase{"1000", true, false, ""},
                      StakeCase{"1001", false, true, "\"U don't got dat meh-nee!\""},
                      StakeCase{"0", false, false, "\"Oh-kee Doe-kee, mishter.\""},
                      StakeCase{"-5", false, false, "\"Oh-kee Doe-kee, mishter.\""},
                      StakeCase{"lots", false, false, "\"Oh-kee Doe-kee, mishter.\""},
                      StakeCase{"", false, false, "\"Oh-kee Doe-kee, mishter.\""}));

TEST_F(RaceTest, RefusedStakeEndsTheRaceUnpaid) {
  ScriptLocalKeys("5000\rx");
  Run("1000", [] { PlayRace(); });
  EXPECT_TRUE(Shown("\"By the way, first pershun to the finish line wins,\" it whispers."));
  EXPECT_TRUE(Shown("\"U don't got dat meh-nee!\""));
  EXPECT_FALSE(Shown("How many thingies"));
  EXPECT_EQ(finalBux, "1000");
}

// --- Whole races ---

// The caller in seat 1 flies 78 units twice; every opponent crawls 5 in
// the first round and never moves in the second.
struct WonCase {
  int opponents;
  std::string opponentAnswers;  // what the caller types at the count question
  std::string bux;
  std::string stake;
  std::string winnings;
  std::string finalBux;
};

class WonRaceTest : public RaceTest, public ::testing::WithParamInterface<WonCase> {};

TEST_P(WonRaceTest, EveryOpponentPaysTheStake) {
  const WonCase& c = GetParam();
  // Draws count from 0 and seats from 1, so 0 puts the caller in seat 1. The opponents then take
  // rows 0, 1, 2 and so on, which are distinct, so no row has to be drawn again.
  DrawPlan plan = {0};  // the caller's seat
  for (uint32_t row = 0; row < uint32_t(c.opponents); ++row) plan.Add({row});
  // For the caller's flight 4 picks the outcome and 29 the distance, 20 + 2 * 29 = 78. The caller
  // picks the style by key, so none is drawn for him; each opponent's 2 is its style, the crawl,
  // which needs no further draw.
  plan.Add({4, 29}).Repeat(size_t(c.opponents), 2);  // the first round
  // 78 + 78 = 156 passes the finish at 100, so the race ends here and the opponents draw nothing
  // in this round.
  plan.Add({4, 29});                                 // the second
  ScriptPlan(plan);
  ScriptLocalKeys(c.stake + "\r" + c.opponentAnswers + "x4x" + "x4x" + "x");
  Run(c.bux, [] { PlayRace(); });

  std::string transcript = Transcript();
  EXPECT_TRUE(Shown("You win! You win!  With " + std::to_string(c.opponents) + " players and a bet"));
  EXPECT_TRUE(Shown("of " + c.stake + ", you win " + c.winnings + " bux!!!"));
  EXPECT_EQ(finalBux, c.finalBux);
  // Positions are shown at the start of a round: all at 0 before the first, then 78 and 5 before
  // the second. The race is over before a third showing.
  EXPECT_EQ(Count(transcript, "You are at 0 units."), 1u);
  EXPECT_EQ(Count(transcript, "You are at 78 units."), 1u);
  EXPECT_EQ(Count(transcript, " is at 0 units."), size_t(c.opponents));
  EXPECT_EQ(Count(transcript, " is at 5 units."), size_t(c.opponents));
  EXPECT_EQ(Count(transcript, "crawls forwards for 5 units.  What a surprise."), size_t(c.opponents));
  EXPECT_EQ(Count(transcript, "You FLY! You FLY! You FLY!"), 2u);
  EXPECT_EQ(ScriptedDrawsLeft(), 0u);
  EXPECT_EQ(ScriptedKeysLeft(), 0u);
}

// The winnings are the stake times the number of opponents, 100 * 10 = 1000, added to the money
// the caller had, 1000 + 1000 = 2000. The first case also types 0, 11 and "many", which are
// refused until 1 is accepted.
INSTANTIATE_TEST_SUITE_P(
    Races, WonRaceTest,
    ::testing::Values(WonCase{1, "0\r11\rmany\r1\r", "500", "50", "50", "550"},
                      WonCase{10, "10\r", "1000", "100", "1000", "2000"},
                      WonCase{10, "10\r", "1000", "1000", "10000", "11000"},
                      // Winnings beyond the 32-bit range: the money holds at its top.
                      WonCase{10, "10\r", "2147483647", "2147483647", "21474836470", "2147483647"}));

TEST_F(RaceTest, LostRaceTakesTheStakeAndLaterSeatsStandStill) {
  // Three opponents, the caller in seat 4. Seat 1 flies 78 twice and wins
  // in the second round, before seats 2 to 4 move again.
  ScriptDraws({3, 25, 26, 27,  // the seats
               0, 4, 29, 2, 2,  // seat 1 flies, 2 and 3 crawl; the caller draws nothing
               0, 4, 29});
  // The caller presses 7 and 0 (no style) before 2 (crawl).
  ScriptLocalKeys("50\r3\rx702xxxx");
  Run("1000", [] { PlayRace(); });

  std::string transcript = Transcript();
  EXPECT_TRUE(Shown("John Doe is at 78 units."));
  EXPECT_TRUE(Shown("Jane Doe is at 5 units."));
  EXPECT_TRUE(Shown("You are at 5 units."));
  EXPECT_TRUE(Shown("It is a sad day for you, today..."));
  EXPECT_TRUE(Shown("John Doe has won, and you lose 50 cra-z bux."));
  // A single crawl each shows that the second round broke off as soon as seat 1 passed the finish.
  EXPECT_EQ(Count(transcript, "Jane Doe crawls forwards"), 1u);
  EXPECT_EQ(Count(transcript, "Mr. Smith crawls forwards"), 1u);
  EXPECT_EQ(Count(transcript, "You crawl forwards for 5 units... how original..."), 1u);
  EXPECT_EQ(Count(transcript, "Would you like to 1)Swim 2)Crawl 3)Shimmy 4)Fly 5)hop ?"), 3u);
  EXPECT_FALSE(Shown("You win!"));
  EXPECT_EQ(finalBux, "950");
  EXPECT_EQ(ScriptedDrawsLeft(), 0u);
  EXPECT_EQ(ScriptedKeysLeft(), 0u);
}

// 95 must not finish and 100 must. The first draw, 1, seats the caller second; he crawls in rounds
// one to three and gets no turn in the fourth.
TEST_F(RaceTest, ExactlyOneHundredFinishes) {
  // One opponent in seat 1 reaches exactly 100 in the fourth round
  // (78 + 12 + 5 + 5) while the caller crawls behind.
  ScriptDraws({1, 29,     // the seats
               0, 4, 29,  // 78
               0, 3, 2,   // 90
               2,         // 95
               2});       // 100
  ScriptLocalKeys("10\r1\rx2xx2xx2xxxx");
  Run("10", [] { PlayRace(); });
  EXPECT_TRUE(Shown("Pinky is at 95 units."));
  EXPECT_TRUE(Shown("Pinky has won, and you lose 10 cra-z bux."));
  EXPECT_EQ(Count(Transcript(), "You crawl forwards"), 3u);
  EXPECT_EQ(finalBux, "0");
  EXPECT_EQ(ScriptedDrawsLeft(), 0u);
  EXPECT_EQ(ScriptedKeysLeft(), 0u);
}

// --- The moves ---

struct MoveCase {
  void (*move)(RaceState&);
  bool caller;
  std::vector<uint32_t> draws;
  int units;
  std::vector<std::string> lines;
};

class MoveTest : public RaceTest, public ::testing::WithParamInterface<MoveCase> {};

TEST_P(MoveTest, ShowsTheOutcomeAndMoves) {
  const MoveCase& c = GetParam();
  RaceState race;
  race.Racers = 2;
  race.Names[1] = "Joe";
  race.Names[2] = "`4R`@ed `4L`@ips`%";
  race.Positions = {0, 10, 30};
  race.Seat = c.caller ? 1 : 2;
  ScriptDraws(c.draws);
  Run("0", [&] { c.move(race); });
  EXPECT_EQ(race.Move, c.units);
  EXPECT_EQ(race.Positions[size_t(race.Seat)], (c.caller ? 10 : 30) + c.units);
  EXPECT_EQ(race.Positions[size_t(3 - race.Seat)], c.caller ? 30 : 10);
  for (const std::string& line : c.lines) EXPECT_TRUE(Shown(line + "\r\n")) << line;
  EXPECT_EQ(ScriptedDrawsLeft(), 0u);
}

const std::string Shoelaces1 = "Someone tied your shoelaces together!";
const std::string Shoelaces2 = "  You fall flat on your face!";
const std::string OppShoelaces1 = "Someone tied Red Lips's showlaces together!";
const std::string OppShoelaces2 = "  Red Lips falls flat on Red Lips's face!";

// The first draw picks the outcome, and 0 and 3 end without a distance. The Australian Crawl fits
// 2 + 2 * draw, so 2 gives 6, and the butterfly 12 + 4 * draw, so 2 gives 20. The backstroke takes
// two more draws: 1, 0 gives 4 and 1, 1 gives 8.
INSTANTIATE_TEST_SUITE_P(
    Swim, MoveTest,
    ::testing::Values(
        MoveCase{SwimMove, true, {0}, 0, {"You stop and stare at the clowds..."}},
        MoveCase{SwimMove, false, {0}, 0, {"Red Lipsstops and stares at the clouds..."}},
        MoveCase{SwimMove, true, {1, 1, 0}, 4, {"You do a backstroke...", "  You make it 4 units."}},
        MoveCase{SwimMove, false, {1, 1, 1}, 8, {"Red Lips does the backstroke...", "  Red Lips makes it 8 units."}},
        MoveCase{SwimMove, true, {1, 0, 0}, 2, {"  You make it 2 units."}},
        MoveCase{SwimMove, true, {2, 2}, 6, {"You do the Australian Crawl...", "  You make it 6 units."}},
        MoveCase{SwimMove, false, {2, 0}, 2, {"Red Lips does the Australian Crawl...", "  Red Lips makes it 2 units."}},
        MoveCase{SwimMove, true, {3}, 0, {"You hop a little bit...", "Then you remember you were supposed to swim this round."}},
        MoveCase{SwimMove, false, {3}, 0, {"Red Lips hops a little bit.", "  and then remembers they were going to swim... *oops*"}},
        MoveCase{SwimMove, true, {4, 2}, 20, {"You do the butterfly...", "  You make it 20 units!"}},
        MoveCase{SwimMove, false, {4, 0}, 12, {"Red Lips does the butterfly.", "  Red Lips makes it 12 units!"}}));

// The crawl takes no draw and is 5 units for caller and opponent alike. For the shimmy, first
// draws 1 and 4 both lead to the wriggle, with two more draws for the distance.
INSTANTIATE_TEST_SUITE_P(
    CrawlAndShimmy, MoveTest,
    ::testing::Values(
        MoveCase{CrawlMove, true, {}, 5, {"You crawl forwards for 5 units... how original..."}},
        MoveCase{CrawlMove, false, {}, 5, {"Red Lips crawls forwards for 5 units.  What a surprise."}},
        MoveCase{ShimmyMove, true, {0}, 0, {"You start to wriggle like a worm...", "  A little birdie attacks you!"}},
        MoveCase{ShimmyMove, false, {0}, 0, {"Red Lipswriggles like a worm...", "  A little birdie attacks Red Lips"}},
        MoveCase{ShimmyMove, true, {1, 0, 0}, 2, {"You wriggle on the ground...", "  You make it 2 units."}},
        MoveCase{ShimmyMove, false, {4, 1, 1}, 8, {"Red Lips wriggles on the ground...", "  Red Lips makes it 8 units."}}));

// First draws 0 to 2 leave the racer in place. A 3 fits 4 + 4 * draw, so 2 gives 12; a 4 fits 20 +
// 2 * draw, so 29 gives 78, the distance the whole races above rely on.
INSTANTIATE_TEST_SUITE_P(
    Fly, MoveTest,
    ::testing::Values(
        MoveCase{FlyMove, true, {0}, 0, {Shoelaces1, Shoelaces2}},
        MoveCase{FlyMove, false, {0}, 0, {OppShoelaces1, OppShoelaces2}},
        MoveCase{FlyMove, true, {1}, 0, {"You strain with ALL your might to fly, but don't move!"}},
        MoveCase{FlyMove, false, {1}, 0, {"Red Lips strains to fly as if they were constipated!"}},
        MoveCase{FlyMove, true, {2}, 0, {"You sorta levitate but don't go forwards..."}},
        MoveCase{FlyMove, false, {2}, 0, {"Red Lips sorta just hovers in the air."}},
        MoveCase{FlyMove, true, {3, 2}, 12, {"You sputteringly make it off the ground...", "  You make it 12 units."}},
        MoveCase{FlyMove, false, {3, 0}, 4, {"Red Lips kinda glides through the air sorta.", "  Red Lips makes it 4 units."}},
        MoveCase{FlyMove, true, {4, 0}, 20, {"You FLY! You FLY! You FLY!", "  You zoom 20 units."}},
        MoveCase{FlyMove, false, {4, 29}, 78, {"Red Lips actually FLIES!!!", "  Red Lips zooms 78 units."}}));

// The same draws 1, 2, 2 carry the caller 27 units, 3 * 3 * 3, but an opponent 36, 3 * 3 * 4. The
// caller's 1, 0, 1 fits the same pattern, 1 * 2 * 3 = 6. First draws 2 and 4 both lead to the
// little hop, which fits 4 + 4 * draw.
INSTANTIATE_TEST_SUITE_P(
    Hop, MoveTest,
    ::testing::Values(
        MoveCase{HopMove, true, {0}, 0, {Shoelaces1, Shoelaces2}},
        MoveCase{HopMove, false, {0}, 0, {OppShoelaces1, OppShoelaces2}},
        MoveCase{HopMove, true, {1, 2, 2}, 27, {"You hop with ALL your might!", "  You make it 27 units."}},
        MoveCase{HopMove, false, {1, 2, 2}, 36, {"Red Lips hops with ALL Red Lips's might!", "  Red Lips makes it 36 units."}},
        MoveCase{HopMove, true, {1, 0, 1}, 6, {"  You make it 6 units."}},
        MoveCase{HopMove, true, {2, 0}, 4, {"You hop a little bit...", "  You make it 4 units."}},
        MoveCase{HopMove, false, {4, 2}, 12, {"Red Lips hops a little bit.", "  Red Lips makes it 12 units."}}));

// --- A caller who is gone ---

class RaceCarrierTest : public RaceTest {
 protected:
  void SetUp() override {
    // The base set-up goes first, so nothing it resets can undo the fake line installed after it.
    RaceTest::SetUp();
    InstallFakeLine();
  }
  // A serial race where the line drops once the typed keys are used up.
  void RunSerial(const std::string& keys) {
    TypeThenHangUp(keys);
    RunOnLine("1000", [&] {
      PlayRace();
      endRequested = EndRequested;
    });
  }
  bool endRequested = false;
};

// Only the stake is typed, so the line drops while the number of opponents is awaited. No race has
// begun, and the 100 bux stay with the caller.
TEST_F(RaceCarrierTest, DropAtTheCountQuestionLeavesUnpaid) {
  RunSerial("100\r");
  EXPECT_EQ(finalBux, "1000");
  EXPECT_TRUE(endRequested);
  EXPECT_NE(FakeLine().Sent.find("How many thingies"), std::string::npos);
}

// Seated, the race is under way: the caller who leaves swims on, and the
// critter who flies past him takes the stake.
TEST_F(RaceCarrierTest, DropAtTheStyleQuestionRunsTheRaceToItsEnd) {
  ScriptDraws({0, 0,          // the caller in seat 1, Slimy Sid in seat 2
               4, 2, 0, 4, 29,  // a butterfly of 20, a flight of 78
               4, 2, 0, 4, 29});
  RunSerial("100\r1\rx");
  EXPECT_TRUE(endRequested);
  // The question goes out once but the butterfly comes twice: after the drop the style falls to
  // swimming, without a draw for it and without asking again.
  EXPECT_EQ(Count(FakeLine().Sent, "Would you like to"), 1u);
  EXPECT_EQ(Count(Transcript(), "You do the butterfly..."), 2u);
  EXPECT_TRUE(Shown("Slimy Sid has won, and you lose 100 cra-z bux."));
  EXPECT_EQ(finalBux, "900");
  EXPECT_EQ(ScriptedDrawsLeft(), 0u);
}

}  // namespace
