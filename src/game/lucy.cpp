/*
 * Runs the dog's own menu inside the lobby: Lucy loops over LocationTurn, calls one scene for each
 * command, and goes back to its caller on R. The scenes share no state but the player's record,
 * where LucyName can lower health and LucyPlayDead can raise it for bux. Playing dead at exactly
 * MaxHealth is the exception to the loop, as it ends the visit. HealForFee does the selling and is
 * also open to other code.
 */
#include "game/lucy.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <limits>
#include <string>

#include "door/input.h"
#include "door/output.h"
#include "entry/visit.h"
#include "game/lobby.h"
#include "game/menu.h"
#include "platform/runtime/random.h"
#include "text/colour.h"
#include "text/players.h"
#include "text/prompts.h"

namespace {

// EndsLine picks ShowLine over ShowText, so barks run on along one line until an entry with the
// flag set closes it.
struct Bark {
  const char* Text;
  bool EndsLine;
};

const std::array<Bark, 9> Barks{{
    {"`5bark ", false},
    {"`%arf ", false},
    {"`7rowgh ", false},
    {"`8grr... ", true},
    {"`$!", true},
    {"`2.  ", false},
    {"`6bark ", false},
    {"`3bow wow ", false},
    {"`5ruff ", false},
}};

void LucyAsksName() {
  ShowLine("");
  ShowLine("`7\"`4Ca c`8'`4est un kestion rhetorical`8.`7\"");
  ShowLine("`7\"`4Comment t`8'`4appelle`8-`4tu`8?  `4Je ne sais pas de tu`8.`7\"");
  std::string name = ReadLine();
  ShowLineAndPause(Cut255("`7\"`4Eh Oui`8?`4  " + name + " `4est une prenom bonne`8!`7\""));
  ShowLineAndPause("`7\"`4Aaah`8... `4Alors`8.... `4au revoir`8....`7\"");
}

void LucyWounds() {
  ShowLines({"`7\"`4Eh`8?  `4Bien sur pas`8!`4  Tu ne me dire pas le vrait`8. `4Je ne",
             "`4t`8'`4aime pas`8....`7\""});
  PauseForKey();
  ShowLineAndPause("Lucy slashes out with her foreleg, and slices your clothes....");
  int64_t health = FieldNumber(Field::Health);
  // The draw lies between 0 and health - 1, so a living player keeps at least 1: from 20 health
  // the worst draw, 19, leaves 1. At 0 or below DrawBelow gives 0 and nothing changes.
  SetFieldNumber(Field::Health, health - DrawBelow(health));
  ShowLineAndPause(Cut255("Emotional damage takes you down to " + PlayerRecord[Field::Health] + " health."));
}

void LucyHealingOffer() {
  ClearScreen();
  ShowLines({"`4L`7ucy notices your ploy`9, `7and in a fit of sympathy`9,`7 offers to heal",
             "`7you`9... `7for a fee`9...."});
  if (!AskYesNoOrEnd(Cut255("`7\"`4I'll heal as much as I can for " + PlayerRecord[Field::Level] +
                       " crazy bux per health.`7\""))) {
    ShowLineAndPause("`7\"`4Eh well... c'est la vie.`7\"");
    return;
  }
  // The player's level is the price of one point. The count healed is not used, since the message
  // reads the new health from the record.
  HealForFee(FieldNumber(Field::Level));
  ShowLineAndPause(Cut255("Compassionately`?,`% Lucy smilez.  `7\"`4You are now at " + PlayerRecord[Field::Health] +
             " health.`7\""));
}

}  // namespace

// One point at a time while Bux - price > 0 and Health < MaxHealth, counted
// at once so that a record far below MaxHealth cannot keep the caller
// waiting through billions of steps.
int64_t HealForFee(int64_t price) {
  int64_t bux = FieldNumber(Field::Bux);
  int64_t health = FieldNumber(Field::Health);
  // Health above MaxHealth gives 0 here; a negative count would take health away and pay bux back.
  int64_t wanted = std::max<int64_t>(0, int64_t{MaxHealth} - health);
  int64_t affordable = 0;
  if (bux - price > 0) {
    // The buyer must keep at least 1 bux, hence bux - 1: 10 bux at price 3 buy 3 points and leave
    // 1, while 9 bux buy only 2 and leave 3. The test on price also avoids dividing by zero; a
    // free point has no limit but wanted.
    affordable = price > 0 ? (bux - 1) / price : std::numeric_limits<int64_t>::max();
  }
  int64_t healed = std::min(wanted, affordable);
  SetFieldNumber(Field::Bux, bux - healed * price);
  SetFieldNumber(Field::Health, health + healed);
  return healed;
}

void LucyName() {
  ClearScreen();
  ShowLine("`7\"`4Je m`8'`4appelle Lucy`8...`4 Je suis une belle chienne`8,`4 non`8?`7\"");
  if (AskYesNoOrEnd("`8[`?Y`8] `7- `%Oui    `8ou    [`?N`8]`7 - `%Non")) {
    LucyAsksName();
  } else {
    LucyWounds();
  }
}

void LucyPlayDead() {
  // Anything but exactly MaxHealth brings the offer, so the fatal dream below is reached only at
  // full health.
  if (FieldNumber(Field::Health) != MaxHealth) {
    LucyHealingOffer();
    return;
  }
  ClearScreen();
  ShowLines({"You roll over and begin to play dead.  Soon, you find yourself",
             "lulled to sleep.  You have a dream about the next president",
             "and mickey mouse... or was the next president mickey mouse...?"});
  PauseForKey();
  ShowLines({"When you wake up, you are cuffed to your bed.  You must have been", "found sleeping..."});
  PauseForKey();
  // Both fields are set before EndVisit, which does not come back. Unlike KnockOut, this also has
  // to zero the health, because the player was at full strength until now.
  PlayerRecord[Field::Awake] = " ";
  PlayerRecord[Field::Health] = "0";
  EndVisit();
}

void LucyShake() {
  ClearScreen();
  ShowLineAndPause("`7\"`4Well met dear sir.`7\"  `9L`2ucy holds out her paw for you to shake`7.");
}

void LucyBark() {
  ClearScreen();
  uint32_t first = Random(5) + 3;
  // Both factors run from 3 to 7, giving 9 to 49 barks; draws of 0 and 4 make 3 * 7 = 21.
  uint32_t count = first * (Random(5) + 3);
  for (uint32_t i = 0; i < count; ++i) {
    const Bark& bark = Barks[Random(Barks.size())];
    if (bark.EndsLine) {
      ShowLine(bark.Text);
    } else {
      ShowText(bark.Text);
    }
  }
  // Closes a line the last bark may have left open, so that the pause starts on a fresh one.
  ShowLine("");
  PauseForKey();
}

void Lucy() {
  for (;;) {
    switch (LocationTurn("lucy", "ABPRS", 'R')) {
      case 'A': LucyName(); break;
      case 'P': LucyPlayDead(); break;
      case 'S': LucyShake(); break;
      case 'B': LucyBark(); break;
      case 'R': return;
      default: break;
    }
  }
}
