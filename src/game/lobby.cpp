/*
 * Runs the hub of a visit as an endless loop: Lobby asks for one command through LocationTurn,
 * calls the matching scene, and shows the place again once the scene returns. The S, O, J and H
 * events start only after SpendShadowFight has taken a fight from the player's record. Lobby
 * itself never returns; control leaves it through EndVisit, for instance by way of LeaveLobby or
 * KnockOut. Scenes write their changes to the record before that call, since nothing after it
 * runs.
 */
#include "game/lobby.h"

#include <initializer_list>
#include <string>

#include "door/output.h"
#include "entry/visit.h"
#include "game/events.h"
#include "game/lucy.h"
#include "game/menu.h"
#include "game/slides.h"
#include "platform/runtime/random.h"
#include "text/colour.h"
#include "text/players.h"
#include "text/prompts.h"

bool SexSwapped = false;

namespace {

// The menu offers V and ? by itself. A letter added here also needs a case in Lobby, or choosing
// it merely shows the lobby again.
const char* const LobbyCommands = "*HJLOPRS";

// The old doctor's scene after a change of sex, up to his question.
void ShowDoctorsOffer() {
  ClearScreen();
  ShowLines({
      "As you the doors of the elevator shut and lock themselves,",
      "a voice whispers from somewhere behind the buttons...",
      "",
      "`7\"`4Psst`8... `4want to be what you were before`8?  `4It can be arranged`8...`7\"",
      "",
      "You turn to find the voice and trip over a scruffy little dog,",
      "bearing no resemblance whatsoever to Lucy.  It yips once, takes a",
      "corner of a green curtain you never noticed in its teeth, and pulls.",
      "",
      "Behind the curtain sits an old doctor with a shaky stethoscope.",
      "`7\"`4I can change you back`8,`7\" `%he wheezes`8, `7\"`4but nothing in this",
      "`4hospital comes free`8.  `4All I ask is a little favour`8... `4of a personal nature`8.`7\"",
      "",
      "He winks.  The dog winks.  The elevator music gets a little louder.",
      "He waits for your answer...",
  });
}

}  // namespace

int64_t DrawBelow(int64_t n) {
  if (n < 1) return 0;
  // Without this cap the cast would keep only the low 32 bits, turning 4294967296 into 0.
  if (n > UINT32_MAX) n = UINT32_MAX;
  return Random(static_cast<uint32_t>(n));
}

void Voice() {
  ClearScreen();
  ShowLine("A voice comes out of nowhere and speaks into your mind.");
  ShowLine("However, as opposed to the usual, you stop and listen....");
  PauseForKey();
  ShowLine("`7\"`4You don`8'`4t have that meh`8-`4nee shadows left`8...`7\"");
  PauseForKey();
}

bool SpendShadowFight() {
  int64_t left = FieldNumber(Field::ShadowFights);
  if (left < 1) {
    Voice();
    return false;
  }
  // Paid before the event starts, so an event that ends the visit has been charged for too. With 1
  // left this writes 0, and the next try meets the Voice.
  SetFieldNumber(Field::ShadowFights, left - 1);
  ClearScreen();
  return true;
}

bool LoseHealth(int n) {
  // Widened to 64 bits so the subtraction cannot overflow a narrower type. No floor is applied
  // here: 3 health less 5 gives -2, which still counts as below 1.
  SetFieldNumber(Field::Health, int64_t{FieldNumber(Field::Health)} - n);
  return FieldNumber(Field::Health) < 1;
}

void KnockOut() {
  PlayerRecord[Field::Awake] = " ";
  EndVisit();
}

void EscapeRun() {
  ClearScreen();
  ShowLines({
      "`?Run`8! `?Run like the wind`8! `?Hahahahaha`8!  `?Noone can catch you now`8!",
      "`?Dr`8. `?Hammer is as slow as the U`8.`?S`8. `?Postal Service hehehehe`8... ",
      "`?And Nurse Red Lips hears as well as a Secret Service wiretap`8..",
      "`?You`8'`?re home free`8!!! `?Hehehehhehe`8.... ",
  });
  PauseForKey();
  ShowLine("`?And you see as well as a myopic kindergardener`8....");
  PauseForKey();
  ShowLine("`?You slam heavily into the glass doors`8.");
  PauseForKey();
  // A player with 2 health is left with 1 and returns to the lobby; one with 1 drops to 0 and goes
  // on to KnockOut.
  if (!LoseHealth(1)) return;
  ShowLines({
      "`?Disgrace`8! `? Defeated by a cowardly pane of bullet`8-`?proof glass`8!",
      "`?if only you`8'`?d thought to notice all the flopping birds on",
      "`?ground`8... `?oops`8...",
  });
  PauseForKey();
  KnockOut();
}

void LeaveLobby() {
  // EndVisit does not return, so the doctor appears only when the flag stands flipped. Whatever
  // the answer to him, the visit then ends at the bottom.
  if (!SexSwapped) EndVisit();
  ShowDoctorsOffer();
  if (!AskYesNoOrEnd("`8[`?Y`8] `7- `%Deal    `8or    [`?N`8]`7 - `%No way")) {
    ShowLines({
        "\"Very well....\"  He looks dejected, puts the curtain back in place,",
        "drags the dog in afterwards.  As you're looking at the elevator",
        "buttons you realise you have no clue where the curtain is, or was.",
    });
    PauseForKey();
  } else if (PlayerRecord[Field::Sex] == "M") {
    ShowLines({
        "The doctor blows a pinch of glittering magic dust into your face.",
        "You faint, and when you wake up you are alone in the elevator.",
    });
    PauseForKey();
    PlayerRecord[Field::Sex] = "F";
  } else {
    ShowLines({
        "Before you can think twice the dog has your sleeve and the doctor",
        "waves a bottle of ether under your nose.  You faint on the spot.",
        "When you wake up, you're male again.",
    });
    PauseForKey();
    PlayerRecord[Field::Sex] = "M";
  }
  EndVisit();
}

void Lobby() {
  for (;;) {
    switch (LocationTurn("lobby", LobbyCommands, '*')) {
      case 'P': FunSlide(); break;
      case 'R': EscapeRun(); break;
      case 'S': if (SpendShadowFight()) Smile(); break;
      case 'O': if (SpendShadowFight()) NursesStation(); break;
      case 'J': if (SpendShadowFight()) Jump(); break;
      case 'H': if (SpendShadowFight()) Fit(); break;
      case 'L': Lucy(); break;
      // Needs no break because LeaveLobby never returns. Enter leads here as well, '*' being the
      // default command.
      case '*': LeaveLobby();
      default: break;
    }
  }
}

void ResetLobby() { SexSwapped = false; }
