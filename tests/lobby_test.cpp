/*
 * Plays whole lobby visits from a key string and a plan of random draws, then compares the shown
 * text and the saved bytes of Joe's record with what the visit should leave. Keys and draws must
 * match the path taken: each showing of a location uses one draw, and a "." answers a pause. Play
 * returns 1 in these tests because the visit ends inside the lobby instead of returning from it.
 * The last three tests skip the visit and call the swap reset and two helpers directly.
 */
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "entry/visit.h"
#include "game/lobby.h"
#include "platform/runtime/random.h"
#include "platform/runtime/runtime.h"
#include "support/game_harness.h"
#include "text/players.h"

namespace {

const DrawPlan Turn = {0};  // a location's interjection draw
const DrawPlan End = {0};   // EndVisit: the interjection draw of "bye"

const char* const OfferFirstLine = "As you the doors of the elevator shut and lock themselves,";
const char* const VoiceLine = "\"You don't have that meh-nee shadows left...\"";

class LobbyTest : public HostGameTest {
 protected:
  FieldValues Joe(const FieldValues& changes = {}) const { return SampleWith("Joe", changes); }

  // A lobby visit of Joe's from the lobby on; every visit ends in EndVisit,
  // whose save is followed by one more key.
  int Play(const FieldValues& joe, const std::string& keys, const DrawPlan& draws,
           const std::function<void()>& before = {}) {
    // The host is written afresh on each call, so the cases of a loop don't inherit each other's
    // saved record.
    host.WriteStandardHost(joe);
    return RunScripted(keys, draws, [&] {
      PlayLocally();
      LoadJoeFrom(host);
      // Runs after Joe is loaded and before the lobby starts, so a test can set game state that
      // isn't in the record.
      if (before) before();
      Lobby();
    });
  }

  // Records are 240 bytes long and Joe's is the second, so it starts at offset 240.
  std::string Saved() const { return ReadFileBytes(host.HostFile("players.dat")).substr(240, 240); }
};

TEST_F(LobbyTest, StarAndEnterLeave) {
  for (const char* key : {"*.", "\r."}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(Play(Joe(), key, Seq({Turn, End})), 1);
    EXPECT_TRUE(Shown("Location: lobby"));
    EXPECT_TRUE(Shown("Location: bye"));
    EXPECT_FALSE(Shown(OfferFirstLine));
    EXPECT_EQ(Saved(), RecordBytes(Joe()));
  }
}

TEST_F(LobbyTest, LastShadowFightIsSpentThenTheVoiceCostsNothing) {
  // The first S takes this draw and the only fight. The second S is refused without a draw of its
  // own, so just the next Turn follows it.
  const DrawPlan nothingHappens = {6};
  EXPECT_EQ(Play(Joe({{Field::ShadowFights, "1"}}), "S..S..*.",
                 Seq({Turn, nothingHappens, Turn, Turn, End})),
            1);
  EXPECT_EQ(TimesShown("You smile REAL REAL big!"), 1u);
  EXPECT_EQ(TimesShown(VoiceLine), 1u);
  EXPECT_TRUE(Shown("A voice comes out of nowhere and speaks into your mind."));
  EXPECT_TRUE(Shown("However, as opposed to the usual, you stop and listen...."));
  EXPECT_EQ(Saved(), RecordBytes(Joe({{Field::ShadowFights, "0"}})));
}

TEST_F(LobbyTest, NoShadowFightsLeftRefusesEveryPaidEvent) {
  // Zero, a negative count and text that is no number all count as no fights left. The refusal
  // must also leave the field's text as it was, not rewrite it as a number.
  for (const char* fights : {"0", "-3", "x", ""}) {
    SCOPED_TRACE(fights);
    EXPECT_EQ(Play(Joe({{Field::ShadowFights, fights}}), "S..O..J..H..*.",
                   Seq({Turn, Turn, Turn, Turn, Turn, End})),
              1);
    EXPECT_EQ(TimesShown(VoiceLine), 4u);
    EXPECT_FALSE(Shown("You smile"));
    EXPECT_EQ(Saved(), RecordBytes(Joe({{Field::ShadowFights, fights}})));
  }
}

TEST_F(LobbyTest, EscapeRunAlwaysHitsTheGlass) {
  // The run itself draws nothing.
  EXPECT_EQ(Play(Joe(), "R...R...*.", Seq({Turn, Turn, Turn, End})), 1);
  EXPECT_TRUE(Shown("Run! Run like the wind! Hahahahaha!  Noone can catch you now!"));
  EXPECT_TRUE(Shown("Dr. Hammer is as slow as the U.S. Postal Service hehehehe... "));
  EXPECT_TRUE(Shown("You're home free!!! Hehehehhehe.... "));
  EXPECT_EQ(TimesShown("You slam heavily into the glass doors."), 2u);
  EXPECT_FALSE(Shown("Disgrace!"));
  EXPECT_EQ(Saved(), RecordBytes(Joe({{Field::Health, "18"}})));
}

TEST_F(LobbyTest, EscapeRunWithOneHealthKnocksOut) {
  // The knock-out goes straight to the goodbye: one lobby draw, one goodbye draw and no second
  // showing of the lobby.
  EXPECT_EQ(Play(Joe({{Field::Health, "1"}}), "R.....", Seq({Turn, End})),
            1);
  EXPECT_TRUE(Shown("Disgrace!  Defeated by a cowardly pane of bullet-proof glass!"));
  EXPECT_TRUE(Shown("if only you'd thought to notice all the flopping birds on"));
  EXPECT_TRUE(Shown("ground... oops..."));
  EXPECT_EQ(Saved(), RecordBytes(Joe({{Field::Health, "0"}, {Field::Awake, " "}})));
  EXPECT_EQ(TimesShown("Location: lobby"), 1u);
}

TEST_F(LobbyTest, QuestionAndStatusOnlyShowTheLobbyAgain) {
  // "?" shows the lobby again at once, while V waits for a key after the status.
  EXPECT_EQ(Play(Joe(), "?V.*.", Seq({Turn, Turn, Turn, End})), 1);
  EXPECT_EQ(TimesShown("Location: lobby"), 3u);
  EXPECT_TRUE(Shown("Name........: Joe"));
  EXPECT_EQ(Saved(), RecordBytes(Joe()));
}

TEST_F(LobbyTest, LucyAndTheSlidesReturnToTheLobby) {
  // The five Turn draws are lobby, Lucy, lobby, slides, lobby, because the places visited draw for
  // their own showing too.
  EXPECT_EQ(Play(Joe(), "LRPR*.", Seq({Turn, Turn, Turn, Turn, Turn, End})), 1);
  EXPECT_EQ(TimesShown("Location: lobby"), 3u);
  EXPECT_TRUE(Shown("Location: lucy"));
  EXPECT_TRUE(Shown("Location: funslide"));
}

// One answer to the offer: the stored sex before it, the key pressed, a line of the outcome and
// the stored sex afterwards.
struct OfferCase {
  const char* Sex;
  const char* Answer;
  const char* Outcome;
  const char* SexAfter;
};

TEST_F(LobbyTest, LeavingAfterAChangeOfSexBringsTheOldDoctor) {
  const std::vector<OfferCase> cases = {
      {"M", "Y", "You faint, and when you wake up you are alone in the elevator.", "F"},
      {"F", "Y", "When you wake up, you're male again.", "M"},
      {"x", "y", "When you wake up, you're male again.", "M"},
      {"M", "N", "buttons you realise you have no clue where the curtain is, or was.", "M"},
      {"F", "n", "\"Very well....\"  He looks dejected, puts the curtain back in place,", "F"},
  };
  for (const OfferCase& c : cases) {
    SCOPED_TRACE(std::string(c.Sex) + c.Answer);
    // The swap flag is set by hand, so the stored sex is just the starting point. The plan has no
    // draw for the offer, only those of the lobby and the goodbye.
    EXPECT_EQ(Play(Joe({{Field::Sex, c.Sex}}), std::string("*") + c.Answer + "..",
                   Seq({Turn, End}), [] { SexSwapped = true; }),
              1);
    EXPECT_TRUE(Shown(OfferFirstLine));
    EXPECT_TRUE(Shown("bearing no resemblance whatsoever to Lucy"));
    EXPECT_TRUE(Shown("[Y] - Deal    or    [N] - No way"));
    EXPECT_TRUE(Shown(c.Outcome));
    EXPECT_EQ(Saved(), RecordBytes(Joe({{Field::Sex, c.SexAfter}})));
  }
}

TEST_F(LobbyTest, SexFlippedTwiceLeavesWithoutTheOffer) {
  // Draw 9 makes the J event change the sex. Each J also spends a fight, so two leave 8 where one
  // leaves 9, and the second change clears the flag again.
  const DrawPlan flip = {9};
  EXPECT_EQ(Play(Joe(), "J..J..*.", Seq({Turn, flip, Turn, flip, Turn, End})), 1);
  EXPECT_FALSE(SexSwapped);
  EXPECT_FALSE(Shown(OfferFirstLine));
  EXPECT_EQ(Saved(), RecordBytes(Joe({{Field::ShadowFights, "8"}})));
}

TEST_F(LobbyTest, SexFlippedOnceBringsTheOfferAtTheEnd) {
  const DrawPlan flip = {9};
  EXPECT_EQ(Play(Joe(), "J..*N..", Seq({Turn, flip, Turn, End})), 1);
  EXPECT_TRUE(Shown(OfferFirstLine));
  // Refusing the offer keeps the change the J event made, so the record is saved with "F".
  EXPECT_EQ(Saved(), RecordBytes(Joe({{Field::ShadowFights, "9"}, {Field::Sex, "F"}})));
}

// SexSwapped is a global that outlives a visit, so without the reset one player's swap could bring
// the offer to the next.
TEST(LobbyStateTest, ResetClearsTheSwap) {
  SexSwapped = true;
  ResetLobby();
  EXPECT_FALSE(SexSwapped);
}

TEST(LobbyHelpersTest, LoseHealthHoldsAtTheBottomAndTestsBelowOne) {
  struct Case {
    const char* Health;
    int Loss;
    const char* After;
    bool Out;
  };
  // Out means the health left is below one: 11 - 10 = 1 is still standing, 10 - 10 = 0 is out.
  // Text that is no number counts as 0, so "abc" ends at -1. The lowest 32-bit value stays where
  // it is instead of wrapping round to a large positive health.
  const std::vector<Case> cases = {
      {"20", 1, "19", false}, {"11", 10, "1", false}, {"10", 10, "0", true},
      {"1", 1, "0", true},    {"abc", 1, "-1", true}, {"-2147483648", 10, "-2147483648", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Health);
    bool out = false;
    RunBody([&] {
      PlayerRecord[Field::Health] = c.Health;
      out = LoseHealth(c.Loss);
    });
    EXPECT_EQ(PlayerRecord[Field::Health], c.After);
    EXPECT_EQ(out, c.Out);
  }
}

TEST(LobbyHelpersTest, DrawBelowNeverDrawsForNothing) {
  ResetTestHooks();
  ScriptDraws({6});
  // Starting at -1 tells a returned 0 from a call that never ran.
  int64_t none = -1, some = -1, negative = -1;
  RunBody([&] {
    // Both calls with nothing to draw from come before the real one. Had either used up the single
    // scripted 6, DrawBelow(7) could not return it.
    none = DrawBelow(0);
    negative = DrawBelow(-5);
    some = DrawBelow(7);
  });
  EXPECT_EQ(none, 0);
  EXPECT_EQ(negative, 0);
  EXPECT_EQ(some, 6);
  EXPECT_EQ(ScriptedDrawsLeft(), 0u);
  ResetTestHooks();
}

}  // namespace
