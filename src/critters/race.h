#pragma once
// The race, with the stake prompt and the opponent roster shared with the
// high-card game.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// Display names of the computer opponents, with colour codes.
extern const std::array<const char*, 40> OpponentRoster;

// Most seats any critter game holds (the race: ten opponents and the caller).
constexpr int MaxSeats = 11;

// One race, alive only during PlayRace. Seats are 1-based; index 0 is unused.
struct RaceState {
  std::array<std::string, MaxSeats + 1> Names;
  std::array<int16_t, MaxSeats + 1> Positions{};
  int Racers{0};
  int Seat{0};       // whose turn it is
  int16_t Move{0};   // units of the move just made
};

void PlayRace();
// Shows the stake screen with the game's rule lines and reads a stake;
// false (after the refusal and a pause) when it is refused. refusedTooHigh
// tells which refusal it was. A visit that is to end refuses it silently.
bool AskStake(const std::vector<std::string>& ruleLines, int32_t& stake, bool& refusedTooHigh);
// Fills names[1..seatCount] (names[0] unused).
void SeatOpponents(int seatCount, int playerSeat, std::string* names);

// The caller's seat name: Name cut to the 60 characters a seat holds.
std::string CallerSeatName();
bool IsCallerSeat(const std::string& seatName);

// The movement styles, each for the seat whose turn it is: shows the lines,
// sets Move and adds it to that seat's position.
void SwimMove(RaceState& race);
void CrawlMove(RaceState& race);
void ShimmyMove(RaceState& race);
void FlyMove(RaceState& race);
void HopMove(RaceState& race);
