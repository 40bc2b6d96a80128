#pragma once
// The high-card game.

#include <array>
#include <cstdint>
#include <string>

constexpr int HighCardSeats = 6;

// The deck of one stay at the table; card numbers 1 to 52, index 0 unused.
struct Deck {
  std::array<bool, 53> Drawn{};  // drawn since the last shuffle
  int Count{0};
};

struct CardText {
  std::string Suit;
  std::string Rank;
  int Value{0};  // Ace 1 to King 13
};

// One game at the table; seats 1 to 6, index 0 unused.
struct HighCardTable {
  std::array<std::string, HighCardSeats + 1> Names;
  std::array<int16_t, HighCardSeats + 1> Points{};
  std::array<int, HighCardSeats + 1> Cards{};
  int PlayerSeat{0};
  int Eliminated{0};
};

void PlayHighCard();

// An undrawn card; the 52nd draw since the last shuffle shuffles again.
int DrawCard(Deck& deck);
CardText DescribeCard(int card);

// The four steps of a round.
void DrawStep(HighCardTable& table, Deck& deck);
void TradeStep(HighCardTable& table, Deck& deck);
int ShowdownStep(const HighCardTable& table);  // the lowest value
void LossStep(HighCardTable& table, int lowest);

// Survivors as the settlement counts them, never below 0.
int Survivors(const HighCardTable& table);
int64_t RakeBack(int survivors, int32_t stake);
// Shows the survivors and the rake back and settles Bux.
void SettleHighCard(const HighCardTable& table, int32_t stake);
