/*
 * Links the slides by nested calls: each place loops over its own LocationTurn, going further
 * calls the next function, and returning lands in the place before it. The way to the critter room
 * is FunSlide, UpSlide, TopSlide, BottomSlide, and the same steps lead back.
 */
#include "game/slides.h"

#include "critters/dice.h"
#include "critters/highcard.h"
#include "critters/race.h"
#include "game/menu.h"
#include "platform/runtime/random.h"

void FunSlide() {
  for (;;) {
    switch (LocationTurn("funslide", "DRU", 'R')) {
      case 'U': UpSlide(); break;
      case 'D': DownSlide(); break;
      case 'R': return;
      default: break;
    }
  }
}

void UpSlide() {
  for (;;) {
    switch (LocationTurn("upslide", "DU", 'D')) {
      // A draw of 0 or 1 decides the climb, so about half the tries just show this slide again.
      case 'U': if (Random(2) == 1) TopSlide(); break;
      case 'D': return;
      default: break;
    }
  }
}

void DownSlide() {
  for (;;) {
    // Only U leaves; D, also the default on Enter, shows the same place again.
    if (LocationTurn("downslide", "DU", 'D') == 'U') return;
  }
}

void TopSlide() {
  for (;;) {
    switch (LocationTurn("topslide", "AD", 'D')) {
      case 'A': BottomSlide(); break;
      case 'D': return;
      default: break;
    }
  }
}

void BottomSlide() {
  for (;;) {
    switch (LocationTurn("bottomslide", "BP", 'B')) {
      case 'P': CritterRoom(); break;
      case 'B': return;
      default: break;
    }
  }
}

void CritterRoom() {
  for (;;) {
    switch (LocationTurn("critters", "DERS", 'R')) {
      case 'S': PlayRace(); break;
      case 'E': PlayHighCard(); break;
      case 'D': PlayDice(); break;
      case 'R': return;
      default: break;
    }
  }
}
