/*
 * Plays the player's antics: Smile, NursesStation, Jump and Fit each print an opening, roll a
 * number and carry out one outcome on the shared PlayerRecord. Gains are drawn from BuxScale or
 * ExperienceScale, so SetLevelTable must have run for the player's level. Questions go through
 * AskYesNoOrEnd, which leaves an ending visit before the answer can change the record. LoseHealth
 * tells whether the loss puts the player out; the outcome then prints its closing text and calls
 * KnockOut, or EndVisit after a fit.
 */
#include "game/events.h"

#include <initializer_list>

#include "entry/visit.h"
#include "game/lobby.h"
#include "platform/runtime/random.h"
#include "text/colour.h"
#include "text/numbers.h"
#include "text/players.h"
#include "text/prompts.h"

namespace {

// The sum is made in 64 bits, so 2147483647 plus 1 reaches SetFieldNumber as 2147483648 instead of
// overflowing here.
void AddTo(int field, int64_t amount) {
  SetFieldNumber(field, int64_t{FieldNumber(field)} + amount);
}

// For display only: the text is limited to the 32-bit range, while the amount passed to AddTo is
// not.
std::string Amount(int64_t amount) { return NumberToText(ClampToInt32(amount)); }

// Any value other than M, an empty field included, takes the other branch.
bool IsMale() { return PlayerRecord[Field::Sex] == "M"; }

// ---- Smile ----

void NextStage() {
  // Moves the stage on by one character code, so 3 becomes 4. Only the first character counts and
  // the field is left one character long; an empty field counts as code 0 and becomes code 1, and
  // code 255 wraps to 0.
  std::string& stage = PlayerRecord[Field::Stage];
  unsigned char code = stage.empty() ? 0 : static_cast<unsigned char>(stage[0]);
  stage = std::string(1, static_cast<char>(static_cast<unsigned char>(code + 1)));
}

void SmileTooWidely() { ShowLineAndPause("`0You smile just a little `4TOO `0widely`8."); }

void SellAutograph() {
  // This factor is 0 or 1, so half of the offers are for nothing. Otherwise the price is a draw
  // below BuxScale, 0 to 14 at level 1. It is drawn before the question, so the sum offered is the
  // sum paid.
  int64_t half = Random(2);
  int64_t price = half * DrawBelow(BuxScale);
  if (!AskYesNoOrEnd("`7\"`4Will you sell it for `%" + Amount(price) + " `4crazy bucks`8?`7\"")) {
    ShowLineAndPause("`2The nurse walks away`8,`2 dejectedly`8...");
    return;
  }
  ShowLineAndPause(IsMale() ? "You scribble down `4Dorian Pell`% in a really shaky hand."
               : "You scribble down `4Opaline Quill`% in a really shaky hand.");
  ShowLineAndPause("`0The nurse thanks you and rushes away to show others`8.");
  AddTo(Field::Bux, price);
}

void Autograph() {
  ShowLine("`3A nurse mistakes you for a movie`8-`3star`8, `3and asks for your autograph`8.");
  if (AskYesNoOrEnd("`#Do you give it to her`8?")) {
    // A yes gives the autograph away for nothing. After a no, rolls of 4 to 9 lead to an offer of
    // money, six times in ten, and the rest send the nurse away.
    ShowLineAndPause(IsMale() ? "You hastily scribble down `4Barnaby Quill `%in a really shaky hand`8."
                 : "You hastily scribble down `4Marla Vantree `%in a really shaky hand`8.");
  } else if (Random(10) > 3) {
    SellAutograph();
  } else {
    ShowLineAndPause("`2The nurse walks away`8,`2 dejectedly`8...");
  }
}

void SmileDonationPlate() {
  SmileTooWidely();
  ShowLineAndPause("`0Somebody takes your mouth for a donation plate`8.");
  // Half the scale is certain and the draw comes on top: at level 1, with a scale of 15, that is 7
  // plus 0 to 14, so 7 to 21.
  int64_t gain = int64_t{BuxScale} / 2 + DrawBelow(BuxScale);
  ShowLine("`0At the end of the hour`8,`0 you`8'`0ve gained `%" + Amount(gain) + "`0 crazy bux`8.");
  AddTo(Field::Bux, gain);
  PauseForKey();
}

void SmileParakeet() {
  SmileTooWidely();
  ShowLineAndPause("`?An indoor parakeet mistakes your mouth for a newspaper`8.");
  ShowLines({"`?Maybe you ought to get those cavities filled by a `4PRO`8, `?next", "`?time`8..."});
  PauseForKey();
  ShowLines({"`?You lose one health`8... `?and you thought `4NOTHING `?could be worse",
             "`?than cafeteria food`8..."});
  // The health is taken before the pause and the result kept, so the player reads about the loss
  // first and the knock-out text follows only when the health is used up.
  bool out = LoseHealth(1);
  PauseForKey();
  if (!out) return;
  ShowLines({"`?Sadly`8,`? it seems that that stain is going to put you out",
             "`?for the rest of the day`8...  `?That bird has been watching",
             "`?WAY too much Ambrose Thistlewick`8."});
  PauseForKey();
  KnockOut();
}

void SmileStrain() {
  SmileTooWidely();
  ShowLineAndPause("`0You strain a muscle in your mouth`8.");
  // Takes up to a tenth off the full scale. At level 2 that is 100 less 0 to 9, so 91 to 100; at
  // level 1 the tenth is 1, whose only draw is 0, and the gain is always 15.
  int64_t gain = int64_t{BuxScale} - DrawBelow(BuxScale / 10);
  ShowLine("`5A nurse gives you `%" + Amount(gain) + "`5 crayon`8-`5stained bills`8.");
  // Credited before the health is taken, so a player who is knocked out by the strain still has
  // the money.
  AddTo(Field::Bux, gain);
  PauseForKey();
  ShowLine("`0You `%lose a hp`0 but gain `%" + Amount(gain) + " crazy bux`8.");
  if (!LoseHealth(1)) return;
  ShowLines({"`5However`8, `5it seems that that strain is going to put you out",
             "`5for the rest of the day`8..."});
  PauseForKey();
  KnockOut();
}

// ---- Jump ----

void AlternateReality() {
  ShowLineAndPause("`?Y`?o`?u`? j`?u`?m`?p i`?n`?t`?o`? a`?n`? a`?l`?t`?e`?r`?n`?a`?t`?e`? r`?e`?a`?l`?i`?t`?y`7....");
}

void JumpLowCloud() {
  ShowLineAndPause("`)OUCH`8!`7");
  ShowLineAndPause("`4Y`8ou hit your head on a low`7-`8flying cloud`7!`4  T`8hat `4WAS NOT `8nice`7...");
  ShowLine("`$You lose `!1`$ health`7.");
  // A player with health left is done here; the fall and KnockOut are for one whose last point
  // went.
  if (!LoseHealth(1)) return;
  ShowLines({"`9A`8s you fall to the ground`7,`8 you lose consciousness`7.`9  T`8hat was",
             "`8one `9TOUGH `8cloud`7!  `9Y`8ou vow to come back and jump again when you",
             "`8can`7..."});
  PauseForKey();
  KnockOut();
}

void JumpAnkle() {
  ShowLineAndPause("`)OUCH`8!`7");
  ShowLines({"`4Y`8ou twisted your ankle`7!`4  J`8ust if you could do that to your",
             "`8humour just by jumping`7!"});
  PauseForKey();
  ShowLine("`$You lose `!1`$ health`7...");
  bool out = LoseHealth(1);
  PauseForKey();
  if (!out) return;
  ShowLines({"`9A`8s you fall to the ground`7,`8 you lose consciousness`7.`9  T`8hat sure",
             "`8is some `9TOUGH`8 ground`7...   `9Y`8ou vow to come back and jump again",
             "`8when you can`7..."});
  PauseForKey();
  KnockOut();
}

void JumpDentedCloud() {
  ShowLineAndPause("`)OUCH`8!");
  ShowLineAndPause("`7`?Y`8ou hit a nasty`7-`8looking low`7-`8flying cloud with your head`7...");
  ShowLines({"`?A`8nd you dent it`7! `%(`8The cloud, not your head... that's another",
             "`8random selection...`%)"});
  PauseForKey();
  // Drawn once and kept, so the amount shown is the amount added.
  int64_t gain = JumpGain(ExperienceScale);
  ShowLine("`#You gain `%" + Amount(gain) + "`# experience`8!`# hehehehe`8.");
  AddTo(Field::Experience, gain);
  PauseForKey();
}

void CafeteriaLady() {
  ShowLineAndPause("`)OUCH`8!");
  ShowLineAndPause("`?Y`7ou land on an off`9-`7duty `?C`7afeteria lady`9'`7s foot`9!");
  ShowLines({"`?W`7hat`9'`7s she doing down here`9?  `?O`7ooh`9...`7 she looks mean`9!",
             "`?W`7hy isn`9'`7t she moving`1...`9?"});
  // Fighting is the harmless choice and returns to the caller of Jump. Running away ends the whole
  // visit through EndVisit, which saves the player first.
  if (AskYesNoOrEnd("`?D`7o you fight her`9?")) {
    ShowLines({"You wap her with your weapon and she falls over.",
               "Hmf!  A cardboard cutout... what are they tryin to do,",
               "scare away job applicants?  Maybe THAT'S why all the birds",
               "are falling down before they make it inside..."});
    PauseForKey();
    return;
  }
  ShowLines({"You turn and make a mad dash for the elevator.  It seems",
             "that you are just WAY TOO QUICK for the cardboard cutout..",
             "You make it to the elevator easily, you heart beating."});
  PauseForKey();
  EndVisit();
}

void JumpNurseName() {
  std::string name = NurseName(PlayerRecord[Field::Name]);
  AlternateReality();
  ShowLineAndPause(Cut255("Here, the nurses refer to you as `4" + name + "`%."));
  ShowLineAndPause("You decide you don't like that name, however, and jump back...");
}

void JumpNoEscapeYet() {
  AlternateReality();
  ShowLine("`2I`3n this one`4, `3you haven`4'`3t attempted to escape yet`4.");
  // A blank marks the attempt as not made, whatever the field held before, in line with the text
  // just shown.
  PlayerRecord[Field::EscapeTried] = " ";
  PauseForKey();
}

void JumpSexFlip() {
  AlternateReality();
  // Read once before the field changes, because both the text and the new value depend on the old
  // one. Anything but M becomes M.
  bool male = IsMale();
  ShowLine(male ? "`?Y`7ou always wondered what it would be like to be `)female`8..."
                : "`?Y`7ou always wondered what it would be like to be `7'`)one of those guys`7'`8...");
  PlayerRecord[Field::Sex] = male ? "F" : "M";
  // Toggled, not set, so a second flip in the same run brings it back to false along with the sex.
  SexSwapped = !SexSwapped;
  PauseForKey();
}

// ---- Fit ----

void FitHeadHit() {
  ShowLineAndPause("`9Y`2ou hit your head `9REALLY`2 hard on the floor`7...");
  ShowLine("You lose 10 health.");
  // The result is kept across the pause, as in the other outcomes, but a player put out here goes
  // to EndVisit and not to KnockOut.
  bool out = LoseHealth(10);
  PauseForKey();
  if (out) {
    ShowLineAndPause("`9Y`2a know something`7...`8?  `9T`2hat `9REALLY `2hurt`8!  `9Y`2ou black out`7.");
    EndVisit();
  }
  ShowLineAndPause("`9H`2eheheh`8!  `9T`2hat was fun`8! `9A`2gain`8! `9A`2gain`8!");
}

void FitFun() {
  ShowLineAndPause("`9H`2eheheh`8!  `9T`2hat was fun`8! `9A`2gain`8! `9A`2gain`8!");
  // FitGain turns the level's scale into the amount, which is then shown and added unchanged.
  int64_t gain = FitGain(ExperienceScale);
  ShowLine("`9Y`2ou gain `%" + Amount(gain) + "`2 experience`7...");
  AddTo(Field::Experience, gain);
  PauseForKey();
}

}  // namespace

// The comparison divides by the roll, so a roll of 0 (any scale below 4)
// keeps its gain of 0.
int64_t JumpGain(int64_t scale) {
  int64_t gain = DrawBelow(scale / 2);
  // Swaps a large draw for a sixth of the scale. With a scale of 200 the draw is 0 to 99: a draw
  // of 10 gives 20, which is not below 20, and stays; a draw of 11 gives 18 and becomes 200 / 6 =
  // 33. At a scale of 10 the draw is at most 4 and nothing is swapped.
  if (gain >= 1 && scale / gain < scale / 10) gain = scale / 6;
  return gain;
}

// A scale of 0 (a level outside 1 to 12) gains nothing instead of dividing
// by it.
int64_t FitGain(int64_t scale) {
  // The square needs 64 bits: 120000 squared is far beyond 32. From a scale of 256 up, the draw
  // stops growing while the divisor does not: 425 divides by 141 and gives 0 to 464, and 120000
  // divides by 40000 and gives 0 or 1.
  if (scale * scale > 65535) return DrawBelow(65535) / (scale / 3);
  // Below that limit the result spreads over 0 to scale - 1: a scale of 10 draws 0 to 99 and
  // divides by 10, giving 0 to 9.
  int64_t roll = DrawBelow(scale * scale);
  return scale == 0 ? 0 : roll / scale;
}

// Moves each letter one code back, so Bob becomes Ana.
std::string NurseName(const std::string& name) {
  std::string result;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    // A backquote starts a colour code, so it and the character after it are copied unchanged;
    // shifting either would alter the colour. A backquote at the very end has nothing after it and
    // is copied alone.
    if (c == '`') {
      result += c;
      // The extra step of i keeps the loop from shifting the code character as if it were part of
      // the name.
      if (i + 1 < name.size()) result += name[++i];
    } else if (c == ' ' || c == 'A' || c == 'a') {
      // A lower-case a moved back would become a backquote and start a colour code, and a capital
      // A would become an at sign, so both stay, as do spaces.
      result += c;
    } else {
      result += static_cast<char>(static_cast<unsigned char>(c) - 1);
    }
  }
  return result;
}

void Smile() {
  ShowLineAndPause("You smile `?REAL `?REAL `%big`8!");
  // The roll runs from 0 to 6, so default stands for 6 alone and each outcome has one chance in
  // seven.
  switch (Random(7)) {
    case 0:
      ShowLineAndPause("`0A nurse stops by and thinks you look `4REALLY `0cute`8.");
      ShowLine("`0You can go on to the `4NEXT STAGE`8.");
      NextStage();
      PauseForKey();
      break;
    case 1: SmileDonationPlate(); break;
    case 2: SmileParakeet(); break;
    case 3: SmileStrain(); break;
    case 4: Autograph(); break;
    case 5:
      ShowLineAndPause("`7The doctor stops noticing you for awhile`8....");
      ShowLine("`7You can be crazy again`8!");
      // Blanking the field clears its used mark, which is what makes the line shown above true.
      PlayerRecord[Field::CrazyUsed] = " ";
      PauseForKey();
      break;
    default: ShowLineAndPause("`?N`?o`?t`?h`?i`?n`?g `?H`?a`?p`?p`?e`?n`?s`8..."); break;
  }
}

void NursesStation() {
  ShowLines({"You stealthily crawl over to the nurses' station, and try to", "edge near their shoes..."});
  PauseForKey();
  // Rolls of 4 to 9 fail, six in ten. The other four go on to the prank and its experience.
  if (Random(10) >= 4) {
    ShowLineAndPause("You scream out in pain as a nurse steps on your hand.");
    ShowLine("You lose 10 health!  That was one HEFTY nurse!");
    // Taken before the pause, with the result kept; a player who still has health leaves here
    // without any gain.
    bool out = LoseHealth(10);
    PauseForKey();
    if (!out) return;
    ShowLines({"You don't realize how much that nurse REALLY weighed until you",
               "try to stand up.... Scheisse... you can't move!  It killed you!"});
    PauseForKey();
    KnockOut();
  }
  ShowLines({"`4Y`8ou stealthily manage to tie a nurses`7' `8shoes together`7,`8 and",
             "`8maneuver out of the area`7."});
  PauseForKey();
  ShowLines({"`4D`8uring the next commercial break`7,`8 your special nurse stands",
             "`8up to get a twinkie`7..."});
  PauseForKey();
  ShowLines({"`7... `8and falls flat on her face`7!!!! `8hahahahahahaha`7.  `4E`8veryone",
             "`8laughs at her`7."});
  PauseForKey();
  int64_t gain = DrawBelow(ExperienceScale);
  // Two separate draws make middling sums likelier than one draw of twice the size would. At level
  // 1, with a scale of 10, each gives 0 to 9 and the sum is 0 to 18.
  gain += DrawBelow(ExperienceScale);
  ShowLine("`@You gain `%" + Amount(gain) + "`@ experience.");
  AddTo(Field::Experience, gain);
  PauseForKey();
}

void Jump() {
  ShowLine("`9Y`%ou start jumping up and down`7,`% having a real `?BLAST`8.");
  // Ten outcomes with equal chances; default stands for a roll of 9. Adding a case means raising
  // the bound as well, or the new one is never rolled.
  switch (Random(10)) {
    case 0: JumpLowCloud(); break;
    case 1: JumpAnkle(); break;
    case 2: JumpDentedCloud(); break;
    case 3: CafeteriaLady(); break;
    case 4:
      ShowLines({"A passing psycho mistakes you for Tweety-Bird, and tries to",
                 "swipe at you, but hits his hand on a pipe, and runs away."});
      PauseForKey();
      break;
    case 5: ShowLineAndPause("It doesn't seem to help."); break;
    case 6: ShowLineAndPause("Or did the doctor say to LIE down.... oh well...."); break;
    case 7: JumpNurseName(); break;
    case 8: JumpNoEscapeYet(); break;
    default: JumpSexFlip(); break;
  }
}

void Fit() {
  ShowLines({"`9Y`2ou fall the ground spastically`7.... `2everyone starts to", "`2laugh at you`7."});
  PauseForKey();
  // Six fits in ten hurt, for rolls of 4 to 9, and can end the visit; the other four bring
  // experience.
  if (Random(10) >= 4) {
    FitHeadHit();
  } else {
    FitFun();
  }
}
