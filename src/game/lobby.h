#pragma once
// The lobby: the hub of a visit, its paid events' shared rules, the escape
// run and leaving.

extern bool SexSwapped;

[[noreturn]] void Lobby();
void Voice();
// Charges one shadow fight; false (after the Voice) when none is left.
bool SpendShadowFight();
// Takes n health; true when the player is now below 1.
bool LoseHealth(int n);
[[noreturn]] void KnockOut();

void ResetLobby();
