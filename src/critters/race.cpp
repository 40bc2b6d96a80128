/*
 * Runs a betting race over 100 units between the caller and one to ten opponents, and supplies the
 * stake prompt, seating and caller test that the high-card game also uses. PlayRace takes the
 * stake and opponent count, seats everybody, plays rounds until a seat reaches the finish, and
 * then settles Bux. RaceState carries the race between the steps: RunRound sets the seat whose
 * turn it is, TakeTurn picks one of five moves, and the move records its distance before showing
 * it. The caller is recognised by seat name, not by seat number.
 */
#include "critters/race.h"

#include "door/input.h"
#include "door/output.h"
#include "platform/runtime/random.h"
#include "text/colour.h"
#include "text/numbers.h"
#include "text/players.h"
#include "text/prompts.h"

// SeatOpponents indexes this with Random(40), so the size and that number must change together. It
// must also stay well above the ten opponents a race can have, since names are not repeated at a
// table.
const std::array<const char*, 40> OpponentRoster = {
    "`2Slimy Sid",                 // 0
    "`3Wheezy",                    // 1
    "`5Lumpy",                     // 2
    "`6Mudpuddle",                 // 3
    "`9Blue Bert",                 // 4
    "`0Snotrocket",                // 5
    "`!Twitchy",                   // 6
    "`#Madame Goo",                // 7
    "`$Old Yeller",                // 8
    "`4R`@ed `4L`@ips",            // 9
    "`%D`8r`7. `%H`8ammer",        // 10
    "`%O`8rderly `%O`8scar",       // 11
    "`3Bedpan Betty",              // 12
    "`%N`8urse `%T`8odd",          // 13
    "`%N`8urse `%K`8andy",         // 14
    "`2Fungus",                    // 15
    "`4Scabby",                    // 16
    "`5Gurgle",                    // 17
    "`6Crusty",                    // 18
    "`%D`8r`7. `%Q`8uack",         // 19
    "`6Me",                        // 20
    "`9Drippy",                    // 21
    "`0Sneezy Pete",               // 22
    "`!Mr. Squishy",               // 23
    "`@Hot Head",                  // 24
    "`@John Doe",                  // 25
    "`#Jane Doe",                  // 26
    "`$Mr. Smith",                 // 27
    "`%Mr. Johnson",               // 28
    "`#Pinky",                     // 29
    "`$Stinky Stu",                // 30
    "`2Goober",                    // 31
    "`3Lil' Germ",                 // 32
    "`%P`8atient `%Z`8ero",        // 33
    "`4Tick",                      // 34
    "`6Moldy Marge",               // 35
    "`7The Nameless One",          // 36
    "`8The Janitor",               // 37
    "`9Copyright Violation",       // 38
    "`?R`?a`?n`?d`?o`?m",          // 39
};

namespace {

constexpr int FinishLine = 100;

// Wide sums are shown as computed, never as a wrapped 32-bit value.
std::string Wide(int64_t number) { return std::to_string(number); }

// Valid only while Seat is a real seat, that is during a turn; RunRound's loop leaves Seat one
// past the last mover.
const std::string& TurnName(const RaceState& race) { return race.Names[race.Seat]; }

bool CallersTurn(const RaceState& race) { return IsCallerSeat(TurnName(race)); }

// Moves call this before their text, because UnitsLine prints Move. A standstill passes 0, which
// also replaces the previous racer's Move.
void Advance(RaceState& race, int units) {
  race.Move = static_cast<int16_t>(units);
  race.Positions[race.Seat] = static_cast<int16_t>(race.Positions[race.Seat] + units);
}

// The butterfly ends its line with "!", every other move with ".".
void UnitsLine(const RaceState& race, const char* mark = ".") {
  if (CallersTurn(race)) {
    ShowLine("  You make it " + NumberToText(race.Move) + " units" + mark);
  } else {
    ShowLine("  " + TurnName(race) + " makes it " + NumberToText(race.Move) + " units" + mark);
  }
}

// a x 2b with a, b = random(2) + 1, drawn in that order.
int DoublingUnits() {
  // Separate statements fix the order of the two draws, which a single expression would not. The
  // four equally likely results are 2, 4, 4 and 8.
  int a = static_cast<int>(Random(2)) + 1;
  int b = static_cast<int>(Random(2)) + 1;
  return a * 2 * b;
}

// Gives 4, 8 or 12 with equal chance.
int FourTimesOneToThree() { return 4 * (static_cast<int>(Random(3)) + 1); }

void ShoelaceLines(const RaceState& race) {
  if (CallersTurn(race)) {
    ShowLine("Someone tied your shoelaces together!");
    ShowLine("  You fall flat on your face!");
  } else {
    const std::string& name = TurnName(race);
    ShowLine("Someone tied " + name + "'s showlaces together!");
    ShowLine("  " + name + " falls flat on " + name + "'s face!");
  }
}

// The caller's line, or the opponent's line after the seat's name.
void Say(const RaceState& race, const std::string& callerLine, const std::string& opponentLine) {
  // The opponent's text is appended directly to the name, with nothing put between them.
  ShowLine(CallersTurn(race) ? callerLine : TurnName(race) + opponentLine);
}

void ShowPositions(const RaceState& race) {
  ClearScreen();
  for (int seat = 1; seat <= race.Racers; ++seat) {
    std::string units = NumberToText(race.Positions[seat]);
    if (IsCallerSeat(race.Names[seat])) {
      ShowLine("`0You `2are at `?" + units + "`2 units`%.");
    } else {
      ShowLine(race.Names[seat] + "`2 is at `?" + units + "`2 units`%.");
    }
  }
  PauseForKey();
}

// The caller's style, 1 to 5. Once the visit is to end the caller's moves
// are made on his behalf with the first style, so that the race runs to its
// settlement.
int AskStyle() {
  for (;;) {
    // Tested before the prompt so that a caller who is gone is not asked again, and once more
    // after the key: a key read as the visit ends is dropped and the loop comes back here to
    // return 1.
    if (VisitEnding()) return 1;
    ShowLine("`7\"`4Would you like to `?1`8)`4Swim `?2`8)`4Crawl `?3`8)`4Shimmy `?4`8)`4Fly `?5`8)`4hop `8?`7\"");
    int32_t style = TextToNumber(std::string(1, ReadPromptKey()));
    if (style >= 1 && style <= 5 && !VisitEnding()) return style;
  }
}

// Moves the seat whose turn it is.
void TakeTurn(RaceState& race) {
  using MoveProc = void (*)(RaceState&);
  // In the order of the menu in AskStyle, so that key 1 picks entry 0, Swim. Reordering one means
  // reordering the other.
  static constexpr MoveProc CallerStyles[] = {SwimMove, CrawlMove, ShimmyMove, FlyMove, HopMove};
  // The order differs from the caller's table, but each move still has one chance in five.
  static constexpr MoveProc OpponentStyles[] = {FlyMove, SwimMove, CrawlMove, ShimmyMove, HopMove};
  if (CallersTurn(race)) {
    CallerStyles[AskStyle() - 1](race);
  } else {
    OpponentStyles[Random(5)](race);
  }
}

// One round of moves; the winner's seat, 0 while nobody has finished.
int RunRound(RaceState& race) {
  ClearScreen();
  int winner = 0;
  // The race stops at the first seat to reach 100, and later seats get no turn in that round. With
  // seat 2 at 95, a crawl of 5 wins before seat 3 moves, even if seat 3 stood at 99.
  for (race.Seat = 1; race.Seat <= race.Racers && winner == 0; ++race.Seat) {
    TakeTurn(race);
    if (race.Positions[race.Seat] >= FinishLine) winner = race.Seat;
  }
  PauseForKey();
  return winner;
}

// Reads the opponent count until it is 1 to 10; 0 when the visit is to end
// first, so that no race begins.
int AskOpponents() {
  ShowLine("`7\"`4How many thingies ya wanta chellenge`8... `4member`8, only furst");
  ShowLine(" `4pwace winz`8.`4  First getz all de money fwum evewy`8-`4wun`8.`7\"");
  ShowLine("`7\"`8You can have from one to ten other pwayerz`4,`7\" `9whispers the creature`%.");
  ShowLine("");
  for (;;) {
    // The line is read before the visit is checked, so an answer cut short by the end of the visit
    // is never used. A number out of range is read again without a message.
    int32_t opponents = TextToNumber(ReadLine());
    if (VisitEnding()) return 0;
    if (opponents >= 1 && opponents <= 10) return opponents;
  }
}

void SettleRace(const RaceState& race, int winner, int32_t stake) {
  int opponents = race.Racers - 1;
  if (IsCallerSeat(race.Names[winner])) {
    // Widened before multiplying, since ten times a large stake can exceed 32 bits. Four opponents
    // and a stake of 50 win 200.
    int64_t winnings = int64_t{opponents} * stake;
    ShowLine("You win! You win!  With " + NumberToText(opponents) + " players and a bet");
    ShowLine("of " + NumberToText(stake) + ", you win " + Wide(winnings) + " bux!!!");
    PauseForKey();
    ClearScreen();
    SetFieldNumber(Field::Bux, int64_t{FieldNumber(Field::Bux)} + winnings);
  } else {
    ShowLine("It is a sad day for you, today...");
    ShowLine(race.Names[winner] + " has won, and you lose " + NumberToText(stake) + " cra-z bux.");
    // Nothing was taken when the bet was made, so a loser pays here and a winner's stake needs no
    // refund.
    SetFieldNumber(Field::Bux, int64_t{FieldNumber(Field::Bux)} - stake);
    PauseForKey();
    ClearScreen();
  }
}

}  // namespace

// Cut to 60 characters; a shorter name is kept whole. Seating and recognition both go through this
// function, so a longer name still matches itself.
std::string CallerSeatName() { return PlayerRecord[Field::Name].substr(0, 60); }

// Works because SeatOpponents refuses an opponent whose seat text equals the caller's.
bool IsCallerSeat(const std::string& seatName) { return seatName == CallerSeatName(); }

// Returns true only for a stake from 1 to the caller's Bux. On false, refusedTooHigh tells a stake
// beyond his means from a wish to leave, and stake may still hold the refused number.
bool AskStake(const std::vector<std::string>& ruleLines, int32_t& stake, bool& refusedTooHigh) {
  ClearScreen();
  ShowLine("`7\"`4How much ya wanta play for`8,`4 mishter`8?");
  ShowLine("`4Ya gots `?" + PlayerRecord[Field::Bux] + "`4 bux`8.`7\"");
  ShowLine("`7\"`8Bet `40`8 if you want to do uther stuffs`4,`7\" `9whispers the creature`%.");
  for (const std::string& line : ruleLines) ShowLine(line);
  ShowLine("");
  stake = TextToNumber(ReadLine());
  // Cleared ahead of the early return below, so a caller's loop cannot act on a value left from an
  // earlier call.
  refusedTooHigh = false;
  // A stake typed as the visit ends starts no game: refused without a word.
  if (VisitEnding()) return false;
  // Checked first, so 0 always means leaving, even for a caller with no Bux, for whom a stake of 1
  // is too high.
  if (stake < 1) {
    ShowLine("`7\"`4Oh`8-`4kee Doe`8-`4kee`8,`4 mishter`8.`7\"");
  } else if (stake > FieldNumber(Field::Bux)) {
    refusedTooHigh = true;
    ShowLine("`7\"`4U don`8'`4t got dat meh`8-`4nee`8!`7\"");
  } else {
    return true;
  }
  PauseForKey();
  return false;
}

// Fills names[1] to names[seatCount] and leaves names[0] alone, so the array needs seatCount + 1
// entries.
void SeatOpponents(int seatCount, int playerSeat, std::string* names) {
  const std::string caller = CallerSeatName();
  for (int seat = 1; seat <= seatCount; ++seat) {
    if (seat == playerSeat) {
      names[seat] = caller;
      continue;
    }
    std::string name;
    bool taken = true;
    // Draws until a name is free, which ends because the roster is far larger than either game's
    // table.
    while (taken) {
      std::string row = OpponentRoster[Random(40)];
      // The row is compared with the full player name and the finished text with the caller's seat
      // text. Both are needed here because the caller may sit at a later seat, which the loop over
      // earlier seats does not reach.
      name = row + "`%";
      // A name that already ends in "`%" could match the seat text itself.
      taken = row == PlayerRecord[Field::Name] || name == caller;
      for (int other = 1; other < seat && !taken; ++other) taken = names[other] == name;
    }
    names[seat] = name;
  }
}

void SwimMove(RaceState& race) {
  // Five equal chances: two stand still, one gives 2, 4 or 8 units, one 2, 4 or 6, and the
  // butterfly 12, 16 or 20. That averages 4.9 units a turn, just under the crawl's steady 5.
  switch (Random(5)) {
    case 0:
      Advance(race, 0);
      Say(race, "You stop and stare at the clowds...", "stops and stares at the clouds...");
      break;
    case 1:
      Advance(race, DoublingUnits());
      Say(race, "You do a backstroke...", " does the backstroke...");
      UnitsLine(race);
      break;
    case 2:
      Advance(race, 2 * (static_cast<int>(Random(3)) + 1));
      Say(race, "You do the Australian Crawl...", " does the Australian Crawl...");
      UnitsLine(race);
      break;
    case 3:
      Advance(race, 0);
      Say(race, "You hop a little bit...", " hops a little bit.");
      ShowLine(CallersTurn(race) ? "Then you remember you were supposed to swim this round."
                                 : "  and then remembers they were going to swim... *oops*");
      break;
    default:
      Advance(race, 4 * (static_cast<int>(Random(3)) + 3));
      Say(race, "You do the butterfly...", " does the butterfly.");
      UnitsLine(race, "!");
      break;
  }
}

void CrawlMove(RaceState& race) {
  Advance(race, 5);
  Say(race, "You crawl forwards for 5 units... how original...",
      " crawls forwards for 5 units.  What a surprise.");
}

void ShimmyMove(RaceState& race) {
  // One time in five the seat stays put and no units line is shown; otherwise it gains 2, 4 or 8,
  // an average of 3.6 over all turns.
  if (Random(5) == 0) {
    Advance(race, 0);
    Say(race, "You start to wriggle like a worm...", "wriggles like a worm...");
    ShowLine(CallersTurn(race) ? std::string("  A little birdie attacks you!")
                               : "  A little birdie attacks " + TurnName(race));
    return;
  }
  Advance(race, DoublingUnits());
  Say(race, "You wriggle on the ground...", " wriggles on the ground...");
  UnitsLine(race);
}

void FlyMove(RaceState& race) {
  // Three of the five outcomes gain nothing and one gains 4, 8 or 12, so the style lives on the
  // last one.
  switch (Random(5)) {
    case 0:
      Advance(race, 0);
      ShoelaceLines(race);
      break;
    case 1:
      Advance(race, 0);
      Say(race, "You strain with ALL your might to fly, but don't move!",
          " strains to fly as if they were constipated!");
      break;
    case 2:
      Advance(race, 0);
      Say(race, "You sorta levitate but don't go forwards...", " sorta just hovers in the air.");
      break;
    case 3:
      Advance(race, FourTimesOneToThree());
      Say(race, "You sputteringly make it off the ground...", " kinda glides through the air sorta.");
      UnitsLine(race);
      break;
    default:
      // Random(30) + 10 is 10 to 39, so a real flight covers 20 to 78 even units. From 99, the
      // furthest a racer can stand without having won, that reaches 177, well within int16_t.
      Advance(race, 2 * (static_cast<int>(Random(30)) + 10));
      if (CallersTurn(race)) {
        ShowLine("You FLY! You FLY! You FLY!");
        ShowLine("  You zoom " + NumberToText(race.Move) + " units.");
      } else {
        ShowLine(TurnName(race) + " actually FLIES!!!");
        ShowLine("  " + TurnName(race) + " zooms " + NumberToText(race.Move) + " units.");
      }
      break;
  }
}

void HopMove(RaceState& race) {
  uint32_t outcome = Random(5);
  if (outcome == 0) {
    Advance(race, 0);
    ShoelaceLines(race);
    return;
  }
  if (outcome == 1) {
    // Two draws of 1 to 3 multiply to between 1 and 9, so the big hop is 3 to 27 units for the
    // caller and 4 to 36 for a critter.
    int a = static_cast<int>(Random(3)) + 1;
    int b = static_cast<int>(Random(3)) + 1;
    // The critters hop a third further than the caller.
    Advance(race, a * b * (CallersTurn(race) ? 3 : 4));
    Say(race, "You hop with ALL your might!", " hops with ALL " + TurnName(race) + "'s might!");
  } else {
    // The remaining three outcomes in five: 4, 8 or 12 units, the same for caller and critters.
    Advance(race, FourTimesOneToThree());
    Say(race, "You hop a little bit...", " hops a little bit.");
  }
  UnitsLine(race);
}

void PlayRace() {
  int32_t stake = 0;
  bool tooHigh = false;
  // Any refusal ends the visit to the race, too high or not; tooHigh is only there because
  // AskStake wants it.
  if (!AskStake({"`7\"`8By the way`4,`8 first pershun to the finish line wins`4,`7\"`9 it whispers`%."},
                stake, tooHigh)) {
    return;
  }
  RaceState race;
  int opponents = AskOpponents();
  // No race has begun and Bux is untouched, so the stake is simply forgotten.
  if (opponents == 0) return;
  // The caller counts as a racer, so seats run from 1 to at most 11.
  race.Racers = opponents + 1;
  int playerSeat = static_cast<int>(Random(race.Racers)) + 1;
  SeatOpponents(race.Racers, playerSeat, race.Names.data());
  // From here the race is under way: a caller who leaves now still wins or
  // loses his stake.
  int winner = 0;
  while (winner == 0) {
    // Shown before each round, so the standings after the winning move are not listed.
    ShowPositions(race);
    winner = RunRound(race);
  }
  SettleRace(race, winner, stake);
}
