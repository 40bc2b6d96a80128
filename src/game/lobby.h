#pragma once
// The lobby: the hub of a visit, its paid events' shared rules, the escape
// run and leaving.

#include <cstdint>

// Flipped by each change of sex in the alternate reality; leaving the lobby
// offers the change back only when it stands flipped.
extern bool SexSwapped;

[[noreturn]] void Lobby();
void Voice();
// Charges one shadow fight and clears the screen; false (after the Voice)
// when none is left.
bool SpendShadowFight();
// Takes n health, written back at once; true when the player is now below 1.
bool LoseHealth(int n);
// Puts the player out for the rest of the day: Awake blank, then EndVisit.
[[noreturn]] void KnockOut();
void EscapeRun();
[[noreturn]] void LeaveLobby();

// random(n) for a game amount of any size: 0 without a draw when n < 1,
// and never more than the generator's 32-bit range.
int64_t DrawBelow(int64_t n);

void ResetLobby();
