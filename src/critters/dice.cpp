#include "critters/dice.h"

#include <string>

#include "door/input.h"
#include "door/output.h"
#include "entry/visit.h"
#include "platform/runtime/random.h"
#include "text/colour.h"
#include "text/numbers.h"
#include "text/players.h"
#include "text/prompts.h"

namespace {

constexpr int32_t HouseLimit = 500;

struct Roll {
  int First;
  int Second;
  int Total() const { return First + Second; }
};

Roll RollDice() {
  int first = static_cast<int>(Random(6)) + 1;
  int second = static_cast<int>(Random(6)) + 1;
  return {first, second};
}

std::string RollText(const Roll& roll) {
  return "You roll a `0" + NumberToText(roll.First) + " `2and a `0" + NumberToText(roll.Second) + "`2.";
}

void AddBux(int64_t amount) { SetFieldNumber(Field::Bux, int64_t{FieldNumber(Field::Bux)} + amount); }

bool AnotherRound(const std::string& question) {
  ShowLine("`7\"`4'nuther round?`7\"");
  return AskYesNo(question);
}

// Reads a wager until it is within the house limit; -1 when the visit is
// to end first, so that no round begins.
int32_t AskWager(std::string& wagerText) {
  for (;;) {
    ShowLine(" ");
    ShowText(": ");
    wagerText = ReadLine();
    if (VisitEnding()) return -1;
    int32_t wager = TextToNumber(wagerText);
    if (wager >= 0 && wager <= HouseLimit) return wager;
    ShowLine("`7\"`4That ain't gon' cut it.`7\"");
  }
}

// True for the point made, false for a 7 or 11 first.
bool PointPhase(int point) {
  while (true) {
    Roll roll = RollDice();
    ShowText(RollText(roll));
    bool made = roll.Total() == point;
    bool bust = roll.Total() == 7 || roll.Total() == 11;
    if (made) {
      ShowText("   `7\"`4Gotz it!`7\"");
    } else if (bust) {
      ShowText("   `7\"`4Bomp! Wrong Answer!`7\"");
    } else {
      ShowText("   `7\"`4Got a " + NumberToText(roll.Total()) + ", lookin fer a " + NumberToText(point) + ".`7\"");
    }
    ShowLine(" ");
    if (made || bust) return made;
  }
}

[[noreturn]] void KnockedOut(bool comeOut) {
  ShowLine("With one shot, One-eye knocked you clean past the realm of");
  ShowLine(comeOut ? "the consciously crais-zee.  Catch ya tomorrow...."
                   : "the consciously loon-e.  Catch ya tomorrow....");
  PauseForKey();
  PlayerRecord[Field::Awake] = " ";
  EndVisit();
}

// One-eye's answer to a caller who cannot pay; returns only when the
// caller is still standing.
bool BeatCaller(bool comeOut) {
  ShowLine("One-eye grunts at you and holds out his hand.  You start to");
  ShowLine("back away slowly.  You know the brute will hurt you bad if you");
  ShowLine("don't pay up, but your pockets are empty and you just can't.");
  ShowLine("One-eye shrugs, stands up, and with a grin he plants his big");
  ShowLine("hairy fist right between your eyes.");
  ShowLine(" ");
  int64_t damage = BlowDamage(FieldNumber(Field::Health));
  ShowLine("One-eye hits you for `%" + std::to_string(damage) + "`2damage.");
  SetFieldNumber(Field::Health, int64_t{FieldNumber(Field::Health)} - damage);
  if (FieldNumber(Field::Health) < 1) KnockedOut(comeOut);
  ShowLine("One-eye blinks, and sits down, content.");
  return AnotherRound(comeOut ? "Yes or No" : " ");
}

bool Lost(int32_t wager, bool comeOut) {
  if (FieldNumber(Field::Bux) < wager) return BeatCaller(comeOut);
  ShowLine("`7\"`4Bad luck...`7\"");
  ShowLine("One-eye holds out his hand, and you hand him the gold.");
  AddBux(-int64_t{wager});
  return AnotherRound("Yes or No");
}

bool ComeOutWon(int32_t wager, const std::string& wagerText) {
  ShowLine("`7\"`4Ey, not bad...`7\"");
  ShowLine(" ");
  ShowLine("One-eye grunts at you, and pays out your " + wagerText + " gold.");
  AddBux(wager);
  return AnotherRound("Yes or No");
}

bool PointWon(int32_t wager, const std::string& wagerText) {
  ShowLine("One-eye grunts at you, and pays out your " + wagerText + " bux.");
  AddBux(wager);
  return AnotherRound("Yes or No");
}

// One round from the wager to the question; false when the game is over.
bool PlayRound() {
  ClearScreen();
  ShowLine("One-eye looks up at you and asks what you'd like to wager.");
  ShowLine("`$H`%ouse limit`7: `4500`3 cwa-z bux  `8enter 0 to quit.  ");
  std::string wagerText;
  int32_t wager = AskWager(wagerText);
  if (wager < 0) return false;
  if (wager == 0) {
    ShowLine("`7\"`4Next time you get some money, come round again.`7\"");
    PauseForKey();
    return false;
  }
  Roll comeOut = RollDice();
  int point = comeOut.Total();
  ShowLine(RollText(comeOut));
  if (point == 7 || point == 11) return ComeOutWon(wager, wagerText);
  if (point == 2 || point == 12) return Lost(wager, true);
  if (PointPhase(point)) return PointWon(wager, wagerText);
  return Lost(wager, false);
}

}  // namespace

int64_t BlowDamage(int32_t health) {
  if (health <= 0) return 1;
  // 1.5 x Health, halves rounded up; at most about 3.2 billion, which a
  // draw still covers.
  int64_t range = (3 * int64_t{health} + 1) / 2;
  return int64_t{Random(static_cast<uint32_t>(range))} + 1;
}

// A round whose wager is down has no question before its settlement; the
// next round is not begun once the visit is to end ("'nuther round?" is
// then answered no).
void PlayDice() {
  while (PlayRound()) {
  }
}
