#pragma once
// The high-card game.

#include <string>

void PlayHighCard();
