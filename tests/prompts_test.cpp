#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <string>

#include "entry/run_state.h"
#include "platform/console/screen_buffer.h"
#include "platform/console/test_seam.h"
#include "platform/pc/clock.h"
#include "platform/runtime/runtime.h"
#include "support/harness.h"
#include "text/colour.h"
#include "text/prompts.h"

namespace {

class PromptsTest : public testing::Test {
 protected:
  void SetUp() override { ResetTestHooks(); }
};

int RunLocal(const std::function<void()>& body) {
  return RunBody([&] {
    InstallerMode = true;
    LocalMode = true;
    body();
  });
}

// Ticks between two reads around the delay, across midnight too.
uint32_t TicksAround(uint32_t milliseconds) {
  uint32_t before = BiosTicks();
  DelayMs(milliseconds);
  uint32_t after = BiosTicks();
  return (after + TicksPerDay - before) % TicksPerDay;
}

// The ticks a delay adds to the reads of the measurement itself.
uint32_t DelayTicks(uint32_t milliseconds) { return TicksAround(milliseconds) - TicksAround(0); }

TEST_F(PromptsTest, DelayCountsWholeTicksRounded) {
  // Each read of the fake counter moves it on, so a wait of no tick and
  // one of one tick look alike; the rounding shows at 1.5 and 2.5 ticks.
  UseFakeClock(12, 0, 0);
  const uint32_t oneTick = DelayTicks(50);
  for (uint32_t ms : {0u, 20u, 27u, 28u, 82u}) EXPECT_EQ(DelayTicks(ms), oneTick) << ms << " ms";
  for (uint32_t ms : {83u, 110u, 137u}) EXPECT_EQ(DelayTicks(ms), oneTick + 1) << ms << " ms";
  EXPECT_EQ(DelayTicks(138), oneTick + 2);
  EXPECT_EQ(DelayTicks(1000), oneTick + 17);  // 18.2 ticks
  EXPECT_EQ(DelayTicks(60000), oneTick + 1091);
}

TEST_F(PromptsTest, DelayAcrossMidnightLastsAsAtNoon) {
  UseFakeClock(12, 0, 0);
  uint32_t atNoon = TicksAround(5000);
  for (int second : {58, 59}) {
    UseFakeClock(23, 59, second);
    uint32_t start = BiosTicks();
    uint32_t acrossMidnight = TicksAround(5000);
    EXPECT_EQ(acrossMidnight, atNoon) << "from 23:59:" << second;
    EXPECT_LT(BiosTicks(), start);  // the counter did restart
  }
}

TEST_F(PromptsTest, PauseForKeyWipesItsElevenColumnsAndEndsTheLine) {
  UseFakeClock(12, 0, 0);
  ScriptLocalKeys("x");
  int column = 0;
  int row = 0;
  RunLocal([&] {
    ShowText("ab");
    PauseForKey();
    column = WhereX();
    row = WhereY();
  });
  EXPECT_EQ(Transcript(), "ab<HiTaNyKeY>" + std::string(11, ' ') + "\r\n");
  EXPECT_EQ(ScreenRowText(1), "ab" + std::string(78, ' '));
  EXPECT_EQ(column, 1);
  EXPECT_EQ(row, 2);
  EXPECT_EQ(ScriptedKeysLeft(), 0u);
}

TEST_F(PromptsTest, PauseForKeySwallowsAnExtendedKeyWhole) {
  UseFakeClock(12, 0, 0);
  ScriptLocalKeys(std::string("\0;", 2) + "x" + "left");
  RunLocal([] { PauseForKey(); });
  EXPECT_EQ(ScriptedKeysLeft(), 4u);
}

struct AnswerCase {
  std::string Keys;
  bool Yes;
  int Asked;
};

class AskYesNoTest : public PromptsTest, public testing::WithParamInterface<AnswerCase> {};

TEST_P(AskYesNoTest, AsksAgainOnANewLineUntilYOrN) {
  ScriptLocalKeys(GetParam().Keys);
  bool answer = !GetParam().Yes;
  RunLocal([&] { answer = AskYesNo("Quit?"); });
  EXPECT_EQ(answer, GetParam().Yes);
  std::string expected;
  for (int i = 0; i < GetParam().Asked; ++i) expected += "\r\n  Quit? [Y/N]  ";
  EXPECT_EQ(Transcript(), expected + "\r\n");
  EXPECT_EQ(ScriptedKeysLeft(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Keys, AskYesNoTest,
                         testing::Values(AnswerCase{"Y", true, 1}, AnswerCase{"y", true, 1},
                                         AnswerCase{"N", false, 1}, AnswerCase{"n", false, 1},
                                         AnswerCase{"q\r 7Y", true, 5}, AnswerCase{"xn", false, 2},
                                         // The scan code of an extended key is no answer.
                                         AnswerCase{std::string("\0Yn", 3), false, 1}));

TEST_F(AskYesNoTest, GoneKeyboardEndsTheQuestionWithNo) {
  // No terminal and no script: nobody can ever answer.
  bool answer = true;
  bool ended = false;
  int code = RunLocal([&] {
    answer = AskYesNo("Quit?");
    ended = EndRequested;
  });
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(answer);
  EXPECT_TRUE(ended);
}

// Once the visit is to end nothing waits: no tick passes in a delay, a
// pause draws nothing and takes no key, a question answers no unasked.
TEST_F(PromptsTest, AVisitThatIsToEndWaitsForNothing) {
  UseFakeClock(12, 0, 0);
  ScriptLocalKeys("yx");
  uint32_t delay = 0, none = 0;
  bool answer = true;
  RunLocal([&] {
    EndRequested = true;
    none = TicksAround(0);
    delay = TicksAround(60000);
    PauseForKey();
    answer = AskYesNo("Quit?");
  });
  EXPECT_EQ(delay, none);  // only the reads themselves move the fake counter on
  EXPECT_FALSE(answer);
  EXPECT_EQ(Transcript(), "");
  EXPECT_EQ(ScriptedKeysLeft(), 2u);
}

TEST_F(PromptsTest, ADelayEndsWhenTheVisitIsToEnd) {
  // Across midnight: the wait for the restart ends as well.
  UseFakeClock(23, 59, 0);
  uint32_t delay = 0, none = 0;
  RunLocal([&] {
    EndRequested = true;
    none = TicksAround(0);
    delay = TicksAround(120000);
  });
  EXPECT_EQ(delay, none);
}

// A signal ends a delay at once, also where no carrier is looked at (the
// pause after a port that did not open).
TEST_F(PromptsTest, ADelayEndsWhenASignalCame) {
  UseFakeClock(12, 0, 0);
  uint32_t delay = 0, none = 0;
  RunLocal([&] {
    std::raise(SIGTERM);
    none = TicksAround(0);
    delay = TicksAround(3000);
  });
  EXPECT_EQ(delay, none);
}

TEST_F(PromptsTest, UpperCaseChangesOnlyAsciiLetters) {
  const std::string text = "abc xyz ABC 019 !{~ \x82\x84\xa4\x8e";
  const std::string upper = "ABC XYZ ABC 019 !{~ \x82\x84\xa4\x8e";
  EXPECT_EQ(UpperCaseText(text), upper);
  std::string inPlace = text;
  UpperCaseInPlace(inPlace);
  EXPECT_EQ(inPlace, upper);
  EXPECT_EQ(UpperCaseText(""), "");
}

}  // namespace
