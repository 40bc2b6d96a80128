#pragma once
// The race, with the stake prompt and the opponent roster shared with the
// high-card game.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

extern const std::array<const char*, 40> OpponentRoster;

void PlayRace();
// Shows the stake screen with the game's rule lines and reads a stake;
// false (after the refusal and a pause) when it is refused. refusedTooHigh
// tells which refusal it was.
bool AskStake(const std::vector<std::string>& ruleLines, int32_t& stake, bool& refusedTooHigh);
// Fills names[1..seatCount] (names[0] unused).
void SeatOpponents(int seatCount, int playerSeat, std::string* names);
