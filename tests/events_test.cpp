/*
 * Plays the game's random events (Smile, NursesStation, Jump and Fit) with scripted keys and
 * draws, and compares the whole player record before and after. Rows of EventCase go through
 * EventsTest::Check: Player builds the starting record, the first draw chooses what happens, later
 * draws set amounts, and the row names the fields that change. A row whose event ends the visit
 * expects exit code 1 and adds the draw in Bye. The gain formulas and NurseName are also called
 * directly, with no player loaded.
 */
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "door/setup.h"
#include "entry/run_state.h"
#include "entry/visit.h"
#include "game/events.h"
#include "game/lobby.h"
#include "platform/console/test_seam.h"
#include "platform/os/halt.h"
#include "platform/pc/clock.h"
#include "platform/runtime/random.h"
#include "platform/runtime/runtime.h"
#include "support/game_harness.h"
#include "text/players.h"

namespace {

using Record = std::array<std::string, Field::Count>;

// ShowLocation's interjection draw at the start of EndVisit.
const DrawPlan Bye = {0};

// The text as the caller reads it: colour codes gone.
std::string Plain(const std::string& text) {
  std::string plain;
  for (size_t i = 0; i < text.size(); ++i) {
    // A backtick and the character after it are both dropped, so "`4NEXT" becomes "NEXT". A
    // backtick at the very end only drops itself, since the extra step just ends the loop.
    if (text[i] == '`') {
      ++i;
    } else {
      plain += text[i];
    }
  }
  return plain;
}

// The changes are laid over the level-2 defaults last, so a case can override any of them. The
// expected results count on the sample's other values too: health starts at 20, which is why
// losing one leaves 19.
FieldValues Player(const FieldValues& changes = {}) {
  FieldValues values = SamplePlayer("Bob");
  values[Field::Level] = "2";
  values[Field::Bux] = "500";
  values[Field::Experience] = "150";
  // Both flags start set because the events under test blank them; starting blank, that change
  // could not be seen.
  values[Field::EscapeTried] = "Y";
  values[Field::CrazyUsed] = "Y";
  for (const auto& [field, value] : changes) values[field] = value;
  return values;
}

// One row of a table. After lists only the fields that end up different, so an empty After claims
// that the event leaves the record alone.
struct EventCase {
  const char* Name;
  FieldValues Start;  // changes to the level-2 player
  std::string Keys;
  DrawPlan Script;
  std::vector<std::string> Texts;  // game texts, colour codes allowed
  FieldValues After;               // fields the event changes
  int ExitCode{0};
};

class EventsTest : public HostGameTest {
 protected:
  // Runs one event for the player and checks the texts, the record after,
  // the exit code and that every scripted key and draw was used.
  void Check(void (*event)(), const EventCase& c) {
    SCOPED_TRACE(c.Name);
    Record before;
    int code = RunScripted(c.Keys, c.Script, [&] {
      PlayLocally();
      UseRecord(host, Player(), c.Start);
      // The copy has to be taken after the record is loaded and before the event runs. It is the
      // base of the expected record, and an event may end the visit without returning here.
      before = PlayerRecord;
      event();
    });
    EXPECT_EQ(code, c.ExitCode);
    for (const std::string& text : c.Texts) EXPECT_TRUE(Shown(Plain(text))) << Plain(text);
    Record expected = before;
    for (const auto& [field, value] : c.After) expected[size_t(field)] = value;
    // The whole record is compared, so a field that changes without being named in After fails the
    // case.
    EXPECT_EQ(PlayerRecord, expected);
  }
};

TEST_F(EventsTest, SmileRolls) {
  // The first draw selects the row's event. The amounts fit a level-2 scale of 100: the donation
  // plate pays half of it plus the draw (50 + 7 = 57), the strain pays all of it less the draw
  // (100 - 4 = 96). In the last strain row the money is kept although the same event takes the
  // final health point and ends the visit.
  const std::vector<EventCase> cases = {
      {"0: next stage", {}, "...", {0},
       {"You smile `?REAL `?REAL `%big`8!", "`0A nurse stops by and thinks you look `4REALLY `0cute`8.",
        "`0You can go on to the `4NEXT STAGE`8."},
       {{Field::Stage, "B"}}},
      {"1: donation plate", {}, "....", {1, 7},
       {"`0Somebody takes your mouth for a donation plate`8.",
        "`0At the end of the hour`8,`0 you`8'`0ve gained `%57`0 crazy bux`8."},
       {{Field::Bux, "557"}}},
      {"2: parakeet", {}, ".....", {2},
       {"`?An indoor parakeet mistakes your mouth for a newspaper`8.",
        "`?Maybe you ought to get those cavities filled by a `4PRO`8, `?next",
        "`?You lose one health`8... `?and you thought `4NOTHING `?could be worse"},
       {{Field::Health, "19"}}},
      {"2: parakeet knocks out", {{Field::Health, "1"}}, "......",
       Seq({{2}, Bye}),
       {"`?Sadly`8,`? it seems that that stain is going to put you out",
        "`?for the rest of the day`8...  `?That bird has been watching", "`?WAY too much Ambrose Thistlewick`8."},
       {{Field::Health, "0"}, {Field::Awake, " "}},
       1},
      {"3: strain", {}, "....", {3, 4},
       {"`0You strain a muscle in your mouth`8.", "`5A nurse gives you `%96`5 crayon`8-`5stained bills`8.",
        "`0You `%lose a hp`0 but gain `%96 crazy bux`8."},
       {{Field::Health, "19"}, {Field::Bux, "596"}}},
      {"3: strain knocks out, keeping the money", {{Field::Health, "1"}}, ".....",
       Seq({{3, 4}, Bye}),
       {"`0You `%lose a hp`0 but gain `%96 crazy bux`8.",
        "`5However`8, `5it seems that that strain is going to put you out", "`5for the rest of the day`8..."},
       {{Field::Health, "0"}, {Field::Bux, "596"}, {Field::Awake, " "}},
       1},
      {"5: crazy again", {}, "...", {5},
       {"`7The doctor stops noticing you for awhile`8....", "`7You can be crazy again`8!"},
       {{Field::CrazyUsed, " "}}},
      {"6: nothing", {}, "..", {6}, {"Nothing Happens..."}, {}},
  };
  for (const EventCase& c : cases) Check(Smile, c);
}

TEST_F(EventsTest, SmileStageWrapsAndStartsFromEmpty) {
  const DrawPlan script = {0};
  // The stage is a single byte raised by one: empty counts as 0 and gives 1, 0xff wraps to 0, and
  // of "Zq" only the Z is used, giving "[". The zero byte is built with a count because a plain
  // "\0" literal would turn into an empty string.
  const std::vector<std::pair<std::string, std::string>> stages = {
      {"", std::string(1, '\x01')}, {"\xff", std::string(1, '\0')}, {"Zq", "["}, {"@", "A"}};
  for (const auto& [from, to] : stages) {
    Check(Smile, {"stage", {{Field::Stage, from}}, "...", script, {}, {{Field::Stage, to}}});
  }
}

TEST_F(EventsTest, AutographAnswers) {
  const std::string ask = "`3A nurse mistakes you for a movie`8-`3star`8, `3and asks for your autograph`8.";
  // Draw 4 makes Smile ask for the autograph. After a refusal the next draw decides whether the
  // nurse offers money: 4 and 9 bring an offer, 3 does not. The price is the product of the last
  // two draws, so 1 and 37 give 37 while 0 and 37 give an offer of 0. A sold autograph adds the
  // price to the 500 bux, as in 500 + 37 = 537.
  const std::vector<EventCase> cases = {
      {"given, male", {}, ".Y.", {4},
       {ask, "You hastily scribble down `4Barnaby Quill `%in a really shaky hand`8."}, {}},
      {"given, female", {{Field::Sex, "F"}}, ".Y.", {4},
       {"You hastily scribble down `4Marla Vantree `%in a really shaky hand`8."}, {}},
      {"sold, male", {}, ".NY..", {4, 4, 1, 37},
       {"`7\"`4Will you sell it for `%37 `4crazy bucks`8?`7\"",
        "You scribble down `4Dorian Pell`% in a really shaky hand.",
        "`0The nurse thanks you and rushes away to show others`8."},
       {{Field::Bux, "537"}}},
      {"sold, neither M nor F", {{Field::Sex, "x"}}, ".NY..", {4, 9, 1, 99},
       {"You scribble down `4Opaline Quill`% in a really shaky hand."}, {{Field::Bux, "599"}}},
      {"offered for nothing, refused", {}, ".NN.", {4, 4, 0, 37},
       {"`7\"`4Will you sell it for `%0 `4crazy bucks`8?`7\"", "`2The nurse walks away`8,`2 dejectedly`8..."},
       {}},
      {"no offer", {}, ".N.", {4, 3}, {"`2The nurse walks away`8,`2 dejectedly`8..."}, {}},
  };
  for (const EventCase& c : cases) Check(Smile, c);
  EXPECT_FALSE(Shown("Will you sell it"));  // the last case never asks
}

TEST_F(EventsTest, NursesStationRolls) {
  const std::string hurt = "You lose 10 health!  That was one HEFTY nurse!";
  // Draws 4 and 9 cost 10 health, so 11 leaves 1 and the visit goes on, while 10 leaves 0 and ends
  // it with Awake blank. Draws 0 and 3 tie the shoes and add two further draws together: 30 + 44 =
  // 74, and 150 + 74 = 224 experience.
  const std::vector<EventCase> cases = {
      {"4: stepped on", {}, "...", {4},
       {"You stealthily crawl over to the nurses' station, and try to",
        "You scream out in pain as a nurse steps on your hand.", hurt},
       {{Field::Health, "10"}}},
      {"9: stepped on, one left", {{Field::Health, "11"}}, "...", {9}, {hurt},
       {{Field::Health, "1"}}},
      {"9: stepped on to 0", {{Field::Health, "10"}}, "....", Seq({{9}, Bye}),
       {"You don't realize how much that nurse REALLY weighed until you",
        "try to stand up.... Scheisse... you can't move!  It killed you!"},
       {{Field::Health, "0"}, {Field::Awake, " "}},
       1},
      {"0: tied shoes", {}, ".....", {0, 30, 44},
       {"`4Y`8ou stealthily manage to tie a nurses`7' `8shoes together`7,`8 and",
        "`7... `8and falls flat on her face`7!!!! `8hahahahahahaha`7.  `4E`8veryone",
        "`@You gain `%74`@ experience."},
       {{Field::Experience, "224"}}},
      {"3: tied shoes, top gain", {}, ".....", {3, 74, 74},
       {"`@You gain `%148`@ experience."}, {{Field::Experience, "298"}}},
  };
  for (const EventCase& c : cases) Check(NursesStation, c);
}

TEST_F(EventsTest, JumpRolls) {
  // The codes split this text almost letter by letter; Plain reduces it to "You jump into an
  // alternate reality....".
  const std::string alternate =
      "`?Y`?o`?u`? j`?u`?m`?p i`?n`?t`?o`? a`?n`? a`?l`?t`?e`?r`?n`?a`?t`?e`? r`?e`?a`?l`?i`?t`?y`7....";
  // Rows 0 and 1 end the visit only when the health point they take was the last. Row 2 turns a
  // roll of 20 into 12, a sixth of the level-2 scale of 75, but keeps a roll of 5. Fleeing in row
  // 3 also exits with 1, yet leaves Awake as it was. In row 9 only M becomes F; F and any unknown
  // value become M.
  const std::vector<EventCase> cases = {
      {"0: cloud", {}, "..", {0},
       {"`9Y`%ou start jumping up and down`7,`% having a real `?BLAST`8.", "`)OUCH`8!`7",
        "`4Y`8ou hit your head on a low`7-`8flying cloud`7!`4  T`8hat `4WAS NOT `8nice`7...",
        "`$You lose `!1`$ health`7."},
       {{Field::Health, "19"}}},
      {"0: cloud knocks out", {{Field::Health, "1"}}, "...", Seq({{0}, Bye}),
       {"`9A`8s you fall to the ground`7,`8 you lose consciousness`7.`9  T`8hat was",
        "`8one `9TOUGH `8cloud`7!  `9Y`8ou vow to come back and jump again when you"},
       {{Field::Health, "0"}, {Field::Awake, " "}},
       1},
      {"1: ankle", {}, "...", {1},
       {"`4Y`8ou twisted your ankle`7!`4  J`8ust if you could do that to your", "`$You lose `!1`$ health`7..."},
       {{Field::Health, "19"}}},
      {"1: ankle knocks out", {{Field::Health, "1"}}, "....", Seq({{1}, Bye}),
       {"`8is some `9TOUGH`8 ground`7...   `9Y`8ou vow to come back and jump again", "`8when you can`7..."},
       {{Field::Health, "0"}, {Field::Awake, " "}},
       1},
      {"2: dented cloud, big roll", {}, "....", {2, 20},
       {"`?A`8nd you dent it`7! `%(`8The cloud, not your head... that's another",
        "`#You gain `%12`# experience`8!`# hehehehe`8."},
       {{Field::Experience, "162"}}},
      {"2: dented cloud, small roll", {}, "....", {2, 5},
       {"`#You gain `%5`# experience`8!`# hehehehe`8."}, {{Field::Experience, "155"}}},
      {"3: cafeteria lady fought", {}, "..Y.", {3},
       {"`?Y`7ou land on an off`9-`7duty `?C`7afeteria lady`9'`7s foot`9!",
        "`?W`7hy isn`9'`7t she moving`1...`9?", "`?D`7o you fight her`9?",
        "Hmf!  A cardboard cutout... what are they tryin to do,",
        "are falling down before they make it inside..."},
       {}},
      {"3: cafeteria lady fled", {}, "..N.", Seq({{3}, Bye}),
       {"You turn and make a mad dash for the elevator.  It seems",
        "You make it to the elevator easily, you heart beating."},
       {},
       1},
      {"4: psycho", {}, ".", {4},
       {"A passing psycho mistakes you for Tweety-Bird, and tries to",
        "swipe at you, but hits his hand on a pipe, and runs away."},
       {}},
      {"5", {}, ".", {5}, {"It doesn't seem to help."}, {}},
      {"6", {}, ".", {6}, {"Or did the doctor say to LIE down.... oh well...."}, {}},
      {"7: nurse name", {}, "...", {7},
       {alternate, "Here, the nurses refer to you as `4Ana`%.",
        "You decide you don't like that name, however, and jump back..."},
       {}},
      {"8: no escape yet", {}, "..", {8},
       {"`2I`3n this one`4, `3you haven`4'`3t attempted to escape yet`4."}, {{Field::EscapeTried, " "}}},
      {"9: male to female", {}, "..", {9},
       {"`?Y`7ou always wondered what it would be like to be `)female`8..."}, {{Field::Sex, "F"}}},
      {"9: female to male", {{Field::Sex, "F"}}, "..", {9},
       {"`?Y`7ou always wondered what it would be like to be `7'`)one of those guys`7'`8..."},
       {{Field::Sex, "M"}}},
      {"9: neither counts as female", {{Field::Sex, "?"}}, "..", {9},
       {"be 'one of those guys'..."}, {{Field::Sex, "M"}}},
  };
  for (const EventCase& c : cases) Check(Jump, c);
}

TEST_F(EventsTest, FitRolls) {
  const std::string fun = "`9H`2eheheh`8!  `9T`2hat was fun`8! `9A`2gain`8! `9A`2gain`8!";
  // Draw 4 costs 10 health and still reaches the closing laugh. The gain of 74 is the second draw
  // divided by the scale of 75, rounded down: 5624 / 75 = 74.
  const std::vector<EventCase> cases = {
      {"4: head", {}, "....", {4},
       {"`9Y`2ou fall the ground spastically`7.... `2everyone starts to",
        "`9Y`2ou hit your head `9REALLY`2 hard on the floor`7...", "You lose 10 health.", fun},
       {{Field::Health, "10"}}},
      {"0: fun", {}, "...", {0, 5624}, {fun, "`9Y`2ou gain `%74`2 experience`7..."},
       {{Field::Experience, "224"}}},
      // No scale, no draw for the gain.
      {"3: fun outside the level table", {{Field::Level, "13"}}, "...", {3},
       {"`9Y`2ou gain `%0`2 experience`7..."}, {}},
  };
  for (const EventCase& c : cases) Check(Fit, c);
}

// The black-out ends the visit without putting the player out for the day.
TEST_F(EventsTest, FitBlackOutEndsTheVisitLeavingAwake) {
  // Draw 9 takes 10 health like draw 4, here from a player who has just 10. Awake is missing from
  // the expected changes on purpose, so the case fails if the event blanks it.
  Check(Fit, {"9: black out", {{Field::Health, "10"}}, "....", Seq({{9}, Bye}),
              {"`9Y`2a know something`7...`8?  `9T`2hat `9REALLY `2hurt`8!  `9Y`2ou black out`7."},
              {{Field::Health, "0"}},
              1});
  EXPECT_FALSE(Shown("That was fun"));
}

// Two jumps share one run because SexSwapped must be read between them, which Check has no way to
// do. Each jump uses two keys and one draw of 9.
TEST_F(EventsTest, SexFlippedTwiceIsBackAndNotSwapped) {
  ScriptLocalKeys("....");
  ScriptDraws({9, 9});
  bool swappedAfterOne = false;
  EXPECT_EQ(RunBody([&] {
              LocalMode = true;
      TimeLeft = 60;
      StartTime = GetTime();
              ParseRecord(RecordBytes(Player()));
              Jump();
              swappedAfterOne = SexSwapped;
              Jump();
            }),
            0);
  EXPECT_TRUE(swappedAfterOne);
  EXPECT_FALSE(SexSwapped);
  EXPECT_EQ(PlayerRecord[Field::Sex], "M");
  EXPECT_TRUE(Shown("be female..."));
  EXPECT_TRUE(Shown("be 'one of those guys'..."));
}

// Sums that would pass the largest 32-bit value stop there: 2147000000 + 899999 is too big, so
// 2147483647 is stored. The displayed gain is still the full one.
TEST_F(EventsTest, GainsHoldAtTheTopOfTheRange) {
  const std::vector<EventCase> cases = {
      {"smile money at level 12", {{Field::Level, "12"}, {Field::Bux, "2147000000"}}, "....",
       {1, 599999}, {"you've gained 899999 crazy bux."},
       {{Field::Bux, "2147483647"}}},
      {"strain money at level 12", {{Field::Level, "12"}, {Field::Bux, "2147483000"}}, "....",
       {3, 0}, {"You lose a hp but gain 600000 crazy bux."},
       {{Field::Bux, "2147483647"}, {Field::Health, "19"}}},
  };
  for (const EventCase& c : cases) Check(Smile, c);
  Check(NursesStation, {"experience at level 12", {{Field::Level, "12"}, {Field::Experience, "2147483000"}},
                        ".....", {0, 119999, 119999}, {"You gain 239998 experience."},
                        {{Field::Experience, "2147483647"}}});
  // Losing a point at the lowest 32-bit value must not wrap round to a large positive health.
  // Health is absent from the expected changes because it stays put, and the visit ends as for any
  // knock-out.
  Check(Jump, {"health at the bottom", {{Field::Health, "-2147483648"}}, "...", Seq({{0}, Bye}),
               {"one TOUGH cloud!"}, {{Field::Awake, " "}}, 1});
}

// Knocked out: the record reaches players.dat with Awake blank and the
// changes of the event in it.
TEST_F(EventsTest, KnockOutSavesTheRecord) {
  // One health point is enough for the strain (draw 3) to knock the player out.
  FieldValues joe = Player({{Field::Name, "Joe"}, {Field::Health, "1"}});
  host.WriteStandardHost(joe);
  ScriptLocalKeys("......");  // five in the event, one after the save
  ScriptPlan(Seq({{3, 4}, Bye}));
  int code = RunBody([&] {
    PlayLocally();
    LoadJoeFrom(host);
    Smile();
  });
  EXPECT_EQ(code, 1);
  FieldValues saved = joe;
  saved[Field::Health] = "0";
  saved[Field::Bux] = "596";
  saved[Field::Awake] = " ";
  // Records are 240 bytes long, so this reads the second one in the file. Its money is 500 + (100
  // - 4) = 596, which shows that the gain was made before the save.
  EXPECT_EQ(ReadFileBytes(host.HostFile("players.dat")).substr(240, 240), RecordBytes(saved));
  EXPECT_EQ(ScriptedKeysLeft(), 0u);
}

// A scale, the draws to feed in and the gain expected. An empty script means that the formula must
// not draw at all.
struct GainCase {
  int64_t Scale;
  DrawPlan Script;
  int64_t Gain;
};

TEST(EventGainsTest, JumpGainReplacesBigRollsAndKeepsZero) {
  // Rolls up to 10 are the gain itself; from 11 on it is a sixth of the scale, rounded down: 75 /
  // 6 = 12 and 120000 / 6 = 20000. Scales 1 and 0 give 0 without a draw.
  const std::vector<GainCase> cases = {
      {10, {0}, 0},          {10, {1}, 1},         {10, {4}, 4},
      {120000, {0}, 0},      {120000, {5}, 5},     {120000, {11}, 20000},
      {120000, {10}, 10},    {120000, {59999}, 20000}, {75, {10}, 10},
      {75, {11}, 12},
      {1, {}, 0},            {0, {}, 0},
  };
  for (const GainCase& c : cases) {
    SCOPED_TRACE(c.Scale);
    // The hooks are cleared for each case so that draws left over from a failed one cannot feed
    // the next.
    ResetTestHooks();
    ScriptPlan(c.Script);
    // No case expects -1, so a body that stops before the gain is set fails the comparison.
    int64_t gain = -1;
    RunBody([&] { gain = JumpGain(c.Scale); });
    EXPECT_EQ(gain, c.Gain);
    EXPECT_EQ(ScriptedDrawsLeft(), 0u);
  }
  ResetTestHooks();
}

TEST(EventGainsTest, FitGainShrinksWithTheScaleAndIsZeroWithoutOne) {
  // Up to a scale of 255 the draw is divided by the scale: 65024 / 255 = 254. At 256 the divisor
  // is a third of the scale, rounded down, so the gain jumps: 256 / 3 = 85 and 65534 / 85 = 770.
  // At 120000 the divisor is 40000, and 39999 falls just short of a gain of 1. Scale 1 still takes
  // a draw, scale 0 takes none.
  const std::vector<GainCase> cases = {
      {10, {99}, 9},        {10, {0}, 0},          {255, {65024}, 254}, {256, {65534}, 770},
      {120000, {65534}, 1}, {120000, {39999}, 0},  {1, {0}, 0},         {0, {}, 0},
  };
  for (const GainCase& c : cases) {
    SCOPED_TRACE(c.Scale);
    ResetTestHooks();
    ScriptPlan(c.Script);
    int64_t gain = -1;
    RunBody([&] { gain = FitGain(c.Scale); });
    EXPECT_EQ(gain, c.Gain);
    EXPECT_EQ(ScriptedDrawsLeft(), 0u);
  }
  // These tests have no fixture to tidy up after them, so the last script is cleared here.
  ResetTestHooks();
}

TEST(NurseNameTest, ShiftsLettersDownAndKeepsCodesBlanksAndA) {
  // Each character moves down by one, so "Bob" becomes "Ana", but A, a and blanks stay. A backtick
  // protects itself and the character after it: in "``b" the second backtick is the code, and only
  // the b changes. A zero byte wraps to 0xff.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Bob", "Ana"},
      {"`4Bob", "`4Ana"},
      {"Zed Alpha", "Ydc Akoga"},
      {"A a", "A a"},
      {"Ends`", "Dmcr`"},
      {std::string(1, '\0'), "\xff"},
      {"``b", "``a"},
      {"", ""},
  };
  for (const auto& [name, nurse] : cases) EXPECT_EQ(NurseName(name), nurse) << name;
}

}  // namespace
