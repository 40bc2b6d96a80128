#pragma once
// Dice with One-eye.

#include <cstdint>

void PlayDice();

// The blow One-eye deals a caller who cannot pay: 1 to 1.5 x Health
// (rounded, halves up); 1 when Health is 0 or less.
int64_t BlowDamage(int32_t health);
