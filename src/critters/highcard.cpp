/*
 * Plays a six-seat elimination card game, the caller in one seat, and settles the bet against Bux
 * at the end. PlayHighCard keeps one deck for the whole stay and builds a fresh table for each
 * accepted stake. PlayGame then repeats draw, trade, showdown and loss, in that order because each
 * step relies on the cards the earlier ones left. The lowest card costs its holders points, and
 * the number of seats left over decides the payout.
 */
#include "critters/highcard.h"

#include <algorithm>

#include "critters/race.h"
#include "door/output.h"
#include "platform/runtime/random.h"
#include "text/colour.h"
#include "text/numbers.h"
#include "text/players.h"
#include "text/prompts.h"

namespace {

constexpr int DeckSize = 52;
constexpr int StartPoints = 20;

void ShuffleLine() {
  ShowLine("`?The thing shuffles the deck.");
  PauseForKey();
}

// Having points left is the sole sign of being in the game, so the unused seat 0, which NewTable
// sets to 0 points, counts as out.
bool SeatIn(const HighCardTable& table, int seat) { return table.Points[seat] > 0; }

bool CallerIn(const HighCardTable& table) { return SeatIn(table, table.PlayerSeat); }

std::string CardName(int card) {
  CardText text = DescribeCard(card);
  return text.Rank + " of " + text.Suit;
}

int CardValue(int card) { return DescribeCard(card).Value; }

void TradeCallerCard(HighCardTable& table, Deck& deck, int seat) {
  if (!AskYesNo("Do you wish to trade in your " + CardName(table.Cards[seat]) + "?")) return;
  // The old card is not put back into the deck.
  table.Cards[seat] = DrawCard(deck);
  ShowLine("You now have a " + CardName(table.Cards[seat]) + ".");
}

// The critters keep a Seven or better and trade low cards by chance.
void TradeOpponentCard(HighCardTable& table, Deck& deck, int seat) {
  int value = CardValue(table.Cards[seat]);
  // Random(n) gives 0 to n - 1, so lower cards are likelier to go: an Ace draws from 12 values and
  // trades on 6 of them, one time in two, while a Six draws from 7 and trades on just one.
  if (value <= 6 && Random(static_cast<uint32_t>(13 - value)) >= 6) {
    ShowLine(table.Names[seat] + " trades in a " + CardName(table.Cards[seat]) + ".");
    table.Cards[seat] = DrawCard(deck);
  } else {
    ShowLine(table.Names[seat] + " doesn't swap.");
  }
}

HighCardTable NewTable() {
  HighCardTable table;
  table.PlayerSeat = static_cast<int>(Random(HighCardSeats)) + 1;
  table.Points.fill(StartPoints);
  table.Points[0] = 0;
  SeatOpponents(HighCardSeats, table.PlayerSeat, table.Names.data());
  return table;
}

// Rounds until five seats or the caller are out. A caller who leaves the
// seated table keeps every card he holds (AskYesNo answers no), so the game
// is still played to its settlement.
void PlayGame(HighCardTable& table, Deck& deck) {
  // Tied seats can go out together, so Eliminated may jump past 5; an equality test could miss the
  // end.
  while (table.Eliminated <= 4 && CallerIn(table)) {
    DrawStep(table, deck);
    TradeStep(table, deck);
    LossStep(table, ShowdownStep(table));
  }
}

}  // namespace

int DrawCard(Deck& deck) {
  int card = 0;
  // Cards already drawn are rejected and the draw repeated. This ends because Count is reset on
  // reaching 52, so at least one card is free on entry.
  do {
    card = static_cast<int>(Random(DeckSize)) + 1;
  } while (deck.Drawn[card]);
  deck.Drawn[card] = true;
  // The shuffle can fall in mid-round. It clears every mark, including those of the card being
  // returned and of cards held at the table.
  if (++deck.Count == DeckSize) {
    deck = Deck{};
    ShuffleLine();
  }
  return card;
}

CardText DescribeCard(int card) {
  static const char* const Suits[] = {"`@Hearts", "`8Clubs", "`@Diamonds", "`8Spades"};
  static const char* const Ranks[] = {"Ace", "Two", "Three", "Four", "Five", "Six", "Seven",
                                      "Eight", "Nine", "Ten", "Jack", "Queen", "King"};
  // Needs a card from 1 to 52. Card 27 gives suit 26 / 13 = 2, Diamonds, and value 27 - 26 = 1,
  // the Ace; taking 1 off first keeps card 13 in suit 0 as its King.
  int suit = (card - 1) / 13;
  int value = card - 13 * suit;
  return {Suits[suit], std::string("`2") + Ranks[value - 1] + "`%", value};
}

void DrawStep(HighCardTable& table, Deck& deck) {
  ClearScreen();
  for (int seat = 1; seat <= HighCardSeats; ++seat) {
    if (!SeatIn(table, seat)) continue;
    table.Cards[seat] = DrawCard(deck);
    if (IsCallerSeat(table.Names[seat])) {
      ShowLine("You have drawn a " + CardName(table.Cards[seat]) + ".");
    } else {
      ShowLine(table.Names[seat] + " draws a card.");
    }
  }
  PauseForKey();
}

void TradeStep(HighCardTable& table, Deck& deck) {
  ClearScreen();
  for (int seat = 1; seat <= HighCardSeats; ++seat) {
    if (!SeatIn(table, seat)) continue;
    if (IsCallerSeat(table.Names[seat])) {
      TradeCallerCard(table, deck, seat);
    } else {
      TradeOpponentCard(table, deck, seat);
    }
  }
  PauseForKey();
}

int ShowdownStep(const HighCardTable& table) {
  ClearScreen();
  int lowest = 13;
  for (int seat = 1; seat <= HighCardSeats; ++seat) {
    if (!SeatIn(table, seat)) continue;
    if (IsCallerSeat(table.Names[seat])) {
      ShowLine("You have your " + CardName(table.Cards[seat]) + ".");
    } else {
      ShowLine(table.Names[seat] + " has a " + CardName(table.Cards[seat]) + ".");
    }
    lowest = std::min(lowest, CardValue(table.Cards[seat]));
  }
  PauseForKey();
  return lowest;
}

void LossStep(HighCardTable& table, int lowest) {
  ClearScreen();
  for (int seat = 1; seat <= HighCardSeats; ++seat) {
    // Seats tied for the lowest card all lose. With 2 points left, a lowest Five leaves 0, not -3,
    // and the seat is skipped from then on, so Eliminated counts it once.
    if (!SeatIn(table, seat) || CardValue(table.Cards[seat]) != lowest) continue;
    table.Points[seat] = static_cast<int16_t>(std::max(table.Points[seat] - lowest, 0));
    std::string value = NumberToText(lowest);
    std::string left = NumberToText(table.Points[seat]);
    bool caller = IsCallerSeat(table.Names[seat]);
    if (caller) {
      ShowLine("You lose " + value + " points, and have " + left + " left.");
    } else {
      ShowLine(table.Names[seat] + " loses " + value + " points, and has " + left + " left.");
    }
    if (table.Points[seat] > 0) continue;
    ShowLine(caller ? std::string("You have been eliminated.") : table.Names[seat] + " has been eliminated.");
    ++table.Eliminated;
  }
  PauseForKey();
  ClearScreen();
}

int Survivors(const HighCardTable& table) {
  int survivors = 0;
  for (int seat = 1; seat <= HighCardSeats; ++seat) survivors += SeatIn(table, seat) ? 1 : 0;
  // A caller who is out with three critters still in gives 2; a caller who alone remains gives 1.
  if (!CallerIn(table)) --survivors;
  // The caller went down in the same round as the last of them: nobody
  // outlasted the caller, so it counts as no survivors.
  return std::max(survivors, 0);
}

// The gross payout, before the stake comes off. A stake of 100 brings 200, 300, 100 or 50 for 0 to
// 3 survivors and nothing for more; halving drops the fraction, so 5 brings 2.
int64_t RakeBack(int survivors, int32_t stake) {
  switch (survivors) {
    case 0: return 2 * int64_t{stake};
    case 1: return 3 * int64_t{stake};
    case 2: return stake;
    case 3: return stake / 2;
    default: return 0;
  }
}

void SettleHighCard(const HighCardTable& table, int32_t stake) {
  int survivors = Survivors(table);
  ShowLine("`7There were " + NumberToText(survivors) + " survivors at the end.");
  int64_t rakeBack = RakeBack(survivors, stake);
  // The stake was only promised until now, so it is taken here together with the payout: 100
  // staked with one survivor changes Bux by +200.
  SetFieldNumber(Field::Bux, int64_t{FieldNumber(Field::Bux)} - stake + rakeBack);
  ShowLine("After paying up the ante, you rake back " + std::to_string(rakeBack) + " bux.");
}

void PlayHighCard() {
  // Declared outside the loop so that cards drawn in one game stay drawn in the next.
  Deck deck;
  ClearScreen();
  ShuffleLine();
  while (true) {
    int32_t stake = 0;
    bool tooHigh = false;
    if (!AskStake({"`7\"`8By the way`4,`8 Ace is low`4,`8 and King is high`4...",
                   " `8and you want the high card`4,`7\"`9 it whispers`%."},
                  stake, tooHigh)) {
      // Only a stake above the caller's Bux is asked for again; any other refusal leaves the
      // table.
      if (tooHigh) continue;
      return;
    }
    HighCardTable table = NewTable();
    PlayGame(table, deck);
    SettleHighCard(table, stake);
    bool again = AskYesNo("`7\"`4Yuh wanaa pway again`8???`7\"");
    // An eliminated caller is asked too, but leaves whatever the answer.
    if (!again || !CallerIn(table)) return;
  }
}
