#pragma once
// Lucy, the lobby's dog.

#include <cstdint>

void Lucy();
void LucyName();
void LucyPlayDead();
void LucyShake();
void LucyBark();
// Sells health at price bux a point while the player can pay for it and is
// below MaxHealth; returns the points healed.
int64_t HealForFee(int64_t price);
