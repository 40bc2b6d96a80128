#include "game/slides.h"

#include "critters/dice.h"
#include "critters/highcard.h"
#include "critters/race.h"
#include "game/display.h"
#include "game/menu.h"
#include "platform/runtime.h"

namespace {

// One turn of a location: its section, then its command.
char AskAt(const char* section, const char* allowed, char defaultCommand) {
  ShowLocation(section);
  SetCommandMenu(allowed, defaultCommand);
  return LocationMenu(CommandMenu.Allowed);
}

}  // namespace

void FunSlide() {
  for (;;) {
    switch (AskAt("funslide", "DRU", 'R')) {
      case 'U': UpSlide(); break;
      case 'D': DownSlide(); break;
      case 'R': return;
      default: break;
    }
  }
}

void UpSlide() {
  for (;;) {
    switch (AskAt("upslide", "DU", 'D')) {
      case 'U': if (Random(2) == 1) TopSlide(); break;
      case 'D': return;
      default: break;
    }
  }
}

void DownSlide() {
  for (;;) {
    if (AskAt("downslide", "DU", 'D') == 'U') return;
  }
}

void TopSlide() {
  for (;;) {
    switch (AskAt("topslide", "AD", 'D')) {
      case 'A': BottomSlide(); break;
      case 'D': return;
      default: break;
    }
  }
}

void BottomSlide() {
  for (;;) {
    switch (AskAt("bottomslide", "BP", 'B')) {
      case 'P': CritterRoom(); break;
      case 'B': return;
      default: break;
    }
  }
}

void CritterRoom() {
  for (;;) {
    switch (AskAt("critters", "DERS", 'R')) {
      case 'S': PlayRace(); break;
      case 'E': PlayHighCard(); break;
      case 'D': PlayDice(); break;
      case 'R': return;
      default: break;
    }
  }
}
