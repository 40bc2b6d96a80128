#pragma once
// Dice with One-eye.

void PlayDice();
