// Whole visits on the fake line that end at the worst places: the caller
// hangs up in the middle of something, or the sysop ejects him. Whatever
// was already done is saved by EndVisit; a question the caller never
// answered decides nothing; a game already under way is played out on his
// behalf, so hanging up neither dodges a loss nor wins anything.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "door_fake_line.h"
#include "entry/run_state.h"
#include "game/elevator.h"
#include "game/lobby.h"
#include "game/slides.h"
#include "platform/console/test_seam.h"
#include "platform/runtime/random.h"
#include "support/game_harness.h"
#include "text/players.h"

namespace {

constexpr int Hearts = 0, Clubs = 13, Diamonds = 26, Spades = 39;
constexpr int Ten = 10, Jack = 11, Queen = 12, King = 13;

const DrawPlan Turn = {0};  // a location's interjection draw
const DrawPlan Bye = {0};   // the goodbye's
const std::string F2{char(0), char(60)};
const std::string F10{char(0), char(68)};

struct EndCase {
  const char* Name;
  void (*Place)();       // where the visit is when it ends
  std::string Typed;     // the caller's keys; he hangs up once they are read
  std::string Sysop;     // keys at the local keyboard
  bool Ejected;          // the sysop's F10: the caller's keys come during the eject, the line stays up
  DrawPlan Draws;
  FieldValues After;     // Joe's fields as the visit left them
  std::vector<std::string> ShownTexts;
  std::vector<std::string> NotShown;
};

class VisitEndTest : public HostGameTest, public ::testing::WithParamInterface<EndCase> {
 protected:
  void SetUp() override {
    HostGameTest::SetUp();
    host.WriteStandardHost(SampleWith("Joe", {}));
    InstallFakeLine();
  }

  std::string Saved() const { return ReadFileBytes(host.HostFile("players.dat")).substr(240, 240); }
};

TEST_P(VisitEndTest, SavesWhatWasDoneAndDecidesNothingMore) {
  const EndCase& c = GetParam();
  const std::string she = ReadFileBytes(host.ModuleDir() + "/zot2.she");
  const std::string others = ReadFileBytes(host.HostFile("players.dat"));
  if (c.Ejected) {
    std::string typed = c.Typed;
    FakeLine().OnIdle = [typed](uint64_t idle) {
      if (idle == 1) FakeLine().Incoming += typed;
    };
  } else {
    TypeThenHangUp(c.Typed);
  }
  if (!c.Sysop.empty()) ScriptLocalKeys(c.Sysop);
  ScriptPlan(c.Draws);
  int code = RunBody([&] {
    EnterSerialVisit();
    GiveTime();
    NodeName = "1";
    LoadJoeFrom(host);
    c.Place();
  });

  EXPECT_EQ(code, 1);
  EXPECT_TRUE(Shown("Location: bye"));
  EXPECT_TRUE(PathExists(host.NodeFile("timeleft.1")));
  EXPECT_EQ(Saved(), RecordBytes(SampleWith("Joe", c.After)));
  std::string whole = ReadFileBytes(host.HostFile("players.dat"));
  EXPECT_EQ(whole.substr(0, 240) + whole.substr(480), others.substr(0, 240) + others.substr(480));
  EXPECT_EQ(ReadFileBytes(host.ModuleDir() + "/zot2.she"), she);
  for (const std::string& text : c.ShownTexts) EXPECT_TRUE(Shown(text)) << text;
  for (const std::string& text : c.NotShown) EXPECT_FALSE(Shown(text)) << text;
  EXPECT_EQ(Count(Transcript(), "Carrier Dropped, returning to BBS."), c.Ejected ? 0u : 1u);
  // After the eject the caller's key stays unread; a caller who hung up
  // had every key read.
  EXPECT_EQ(FakeLine().Incoming, c.Ejected ? c.Typed : "");
  EXPECT_EQ(ScriptedDrawsLeft(), 0u);
  EXPECT_EQ(ScriptedKeysLeft(), 0u);
}

void DoctorsOffer() {
  SexSwapped = true;
  Lobby();
}

// The carrier drops as the come-out roll is shown: after the wager was
// taken, before anything is settled.
void DiceWithCarrierLostAtTheRoll() {
  InstallIntrAnswer([](uint8_t number, Registers& r) {
    if (number == 0x14 && r.ah() == 0x01 && FakeLine().Sent.find("You roll") != std::string::npos)
      FakeLine().Carrier = false;
    return false;  // the fake line takes the byte
  });
  CritterRoom();
}

INSTANTIATE_TEST_SUITE_P(
    Places, VisitEndTest,
    ::testing::Values(
        // The smile is paid and drawn: it plays on to its end without its
        // pauses, and its money is saved.
        EndCase{"SmilesPause", Lobby, "S", "", false, Seq({Turn, {1, 7}, Bye}),
                {{Field::ShadowFights, "9"}, {Field::Bux, "514"}},
                {"You smile REAL REAL big!", "Somebody takes your mouth for a donation plate.",
                 "you've gained 14 crazy bux."},
                {"Location: lobby\r\nWardwhistle"}},
        // Lucy's question unanswered: no wound.
        EndCase{"LucysQuestion", Lobby, "LA", "", false, Seq({Turn, Turn, Bye}), {},
                {"[Y] - Oui    ou    [N] - Non"}, {"Lucy slashes out", "Ca c'est un kestion"}},
        // The old doctor's offer unanswered: the sex stays as it is.
        EndCase{"OldDoctorsOffer", DoctorsOffer, "*", "", false, Seq({Turn, Bye}), {},
                {"As you the doors of the elevator shut and lock themselves,"},
                {"When you wake up", "He looks dejected"}},
        // Half a disease typed: nothing is written into zot2.she.
        EndCase{"ElevatorsLine", Elevator, "new po", "", false, Bye, {},
                {"riding the elevato"}, {"MISSING ERROR"}},
        // Half a stake typed: no race begins.
        EndCase{"RaceStake", CritterRoom, "S10", "", false, Seq({Turn, Bye}), {},
                {"How much ya wanta play for"}, {"How many thingies", "Oh-kee Doe-kee"}},
        // Seated, the race is under way: the caller swims on, the critter
        // flies past him and takes the stake.
        EndCase{"RaceUnderWay", CritterRoom, "S100\r1\r", "", false,
                Seq({Turn, {0, 0}, {4, 2, 0, 4, 29}, {4, 2, 0, 4, 29}, Bye}), {{Field::Bux, "400"}},
                {"You do the butterfly...", "Slimy Sid has won, and you lose 100 cra-z bux."}, {"You win!"}},
        // The table seated: Joe keeps his Tens and is out in two rounds.
        EndCase{"HighCardHand", CritterRoom, "Ex7\r", "", false,
                Seq({Turn, {0, 0, 1, 2, 3, 4},
                     DrawPlan().Cards({Hearts + Ten, Clubs + Ten, Hearts + Jack, Hearts + Queen, Hearts + King,
                                       Clubs + Jack}),
                     DrawPlan().Cards({Diamonds + Ten, Spades + Ten, Clubs + Queen, Clubs + King, Diamonds + Jack,
                                       Diamonds + Queen}),
                     Bye}),
                {{Field::Bux, "496"}},
                {"You have been eliminated.", "There were 3 survivors at the end.",
                 "After paying up the ante, you rake back 3 bux."},
                {"Do you wish to trade in", "Yuh wanaa pway again"}},
        // The wager down: the round is lost and paid; the caller hangs up
        // at "'nuther round?" and no other round begins.
        EndCase{"DiceRound", CritterRoom, "D50\r", "", false, Seq({Turn, DrawPlan().Dice({2, 4, 5, 6}), Bye}),
                {{Field::Bux, "450"}},
                {"\"Bomp! Wrong Answer!\"", "One-eye holds out his hand, and you hand him the gold.",
                 "Yes or No [Y/N]"},
                {"Next time you get some money"}},
        // The wager down, the carrier gone before the dice settle: the round
        // is still played out and paid, and no other round begins.
        EndCase{"DiceCarrierLostAfterTheWager", DiceWithCarrierLostAtTheRoll, "D50\r", "", false,
                Seq({Turn, DrawPlan().Dice({2, 4, 5, 6}), Bye}), {{Field::Bux, "450"}},
                {"You roll a 2 and a 4.", "\"Bomp! Wrong Answer!\"",
                 "One-eye holds out his hand, and you hand him the gold."},
                {"Next time you get some money"}},
        // The caller hangs up while the sysop chats with him.
        EndCase{"Chat", Lobby, "", F2 + "hi", false, Seq({Turn, Bye}), {}, {"Chat mode enabled. ESC exits.\r\nhi"},
                {}},
        // The caller's key after the eject is not carried out: no smile,
        // no shadow fight spent.
        EndCase{"EjectThenAKey", Lobby, "S", F10, true, Seq({Turn, Bye}), {},
                {"The SYSOP has terminated the game and is returning you to the BBS!"}, {"You smile"}}),
    [](const ::testing::TestParamInfo<EndCase>& info) { return std::string(info.param.Name); });

}  // namespace
