/*
 * Checks the path from a backtick code in a text to a coloured cell on the screen. Tables of cases
 * cover the two pure steps, attribute to ANSI sequence and code to sequence; the random code is
 * then checked for its range, its independence from the game's draws and its seeding. The drawing
 * tests show text inside a run and afterwards read the transcript, which holds no colour
 * sequences, and the screen cells, which hold the resulting attributes.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "entry/run_state.h"
#include "platform/console/screen_buffer.h"
#include "platform/runtime/random.h"
#include "platform/runtime/runtime.h"
#include "support/harness.h"
#include "text/colour.h"

namespace {

class ColourTest : public testing::Test {
 protected:
  void SetUp() override { ResetTestHooks(); }
};

// An empty Sequence stands for an attribute outside 0 to 31, which has no sequence.
struct AnsiCase {
  int Attribute;
  const char* Sequence;
};

class AttributeToAnsiTest : public ColourTest, public testing::WithParamInterface<AnsiCase> {};

TEST_P(AttributeToAnsiTest, BuildsTheSequenceOfItsRange) {
  EXPECT_EQ(AttributeToAnsi(GetParam().Attribute), GetParam().Sequence) << "attribute " << GetParam().Attribute;
}

// An attribute is a colour of 0 to 7, plus 8 for bright and 16 for blinking: 20 is 16 + 4, so
// "0;5;31", and 24 is 16 + 8, so "1;5;30". Only 7 is shortened to a bare reset; its blinking form
// 23 spells out 37.
INSTANTIATE_TEST_SUITE_P(
    Ranges, AttributeToAnsiTest,
    testing::Values(AnsiCase{0, "\x1b[0;30m"}, AnsiCase{1, "\x1b[0;34m"}, AnsiCase{4, "\x1b[0;31m"},
                    AnsiCase{6, "\x1b[0;33m"}, AnsiCase{7, "\x1b[0m"}, AnsiCase{8, "\x1b[1;30m"},
                    AnsiCase{14, "\x1b[1;33m"}, AnsiCase{15, "\x1b[1;37m"}, AnsiCase{16, "\x1b[0;5;30m"},
                    AnsiCase{20, "\x1b[0;5;31m"}, AnsiCase{23, "\x1b[0;5;37m"}, AnsiCase{24, "\x1b[1;5;30m"},
                    AnsiCase{31, "\x1b[1;5;37m"}, AnsiCase{32, ""}, AnsiCase{255, ""}, AnsiCase{-1, ""}));

struct CodeCase {
  const char* Text;
  const char* Expanded;
};

class ExpandColourCodesTest : public ColourTest, public testing::WithParamInterface<CodeCase> {};

TEST_P(ExpandColourCodesTest, ReplacesEveryCode) {
  EXPECT_EQ(ExpandColourCodes(GetParam().Text), GetParam().Expanded) << "text \"" << GetParam().Text << "\"";
}

// A code takes the backtick and the one character after it, whatever that is. So in "``x" the
// second backtick is used up as an unknown code and only "x" remains.
INSTANTIATE_TEST_SUITE_P(
    Codes, ExpandColourCodesTest,
    testing::Values(
        CodeCase{"`.a", "\x1b[0;30ma"}, CodeCase{"`1", "\x1b[0;34m"}, CodeCase{"`2", "\x1b[0;32m"},
        CodeCase{"`3", "\x1b[0;36m"}, CodeCase{"`4", "\x1b[0;31m"}, CodeCase{"`5", "\x1b[0;35m"},
        CodeCase{"`6", "\x1b[0;33m"}, CodeCase{"`7", "\x1b[0m"}, CodeCase{"`8", "\x1b[1;30m"},
        CodeCase{"`9", "\x1b[1;34m"}, CodeCase{"`0", "\x1b[1;32m"}, CodeCase{"`!", "\x1b[1;36m"},
        CodeCase{"`@", "\x1b[1;31m"}, CodeCase{"`#", "\x1b[1;35m"}, CodeCase{"`$", "\x1b[1;33m"},
        CodeCase{"`%", "\x1b[1;37m"}, CodeCase{"`)", "\x1b[0;5;31m"},
        // Odd cases: unknown codes and a lone trailing backtick vanish.
        CodeCase{"``x", "x"}, CodeCase{"ab`", "ab"}, CodeCase{"`", ""}, CodeCase{"a``", "a"},
        CodeCase{"`zq", "q"}, CodeCase{"` x", "x"}, CodeCase{"`&`(`A", ""}, CodeCase{"", ""},
        CodeCase{"plain text", "plain text"},
        // Cursor sequences written into game texts pass untouched.
        CodeCase{"\x1b[1D`4x", "\x1b[1D\x1b[0;31mx"}));

TEST_F(ColourTest, RandomCodeGivesEveryColourButBlack) {
  std::set<std::string> colours;
  for (int attribute = 1; attribute <= 15; ++attribute) colours.insert(AttributeToAnsi(attribute));
  std::set<std::string> drawn;
  // With 15 equally likely colours, 600 draws leave practically no chance of missing one, and the
  // set comparison also catches a black or blinking result.
  for (int i = 0; i < 600; ++i) drawn.insert(ExpandColourCodes("`?"));
  EXPECT_EQ(drawn, colours);
}

TEST_F(ColourTest, RandomCodeDrawsAnewAtEachOccurrence) {
  int differing = 0;
  for (int i = 0; i < 100; ++i) {
    std::string two = ExpandColourCodes("`?a`?b");
    size_t a = two.find('a');
    // Sequences contain no 'a', so the first one found is the text's own. With 7 and 4 character
    // sequences the whole is 13 long and a is 7, so the second part has 13 - 7 - 2 = 4 characters,
    // without the closing 'b'.
    differing += two.substr(0, a) != two.substr(a + 1, two.size() - a - 2) ? 1 : 0;
  }
  EXPECT_GT(differing, 50);
}

// The colours have a stream of their own: a script of game draws is not
// touched by them, and they move no game draw.
TEST_F(ColourTest, RandomColoursLeaveTheGameDrawsAlone) {
  ScriptDraws({3});
  ExpandColourCodes("`?`?`?");
  EXPECT_EQ(ScriptedDrawsLeft(), 1u);
  // Drops the unused scripted 3, so that it cannot feed the draws below.
  ResetTestHooks();
  std::vector<uint32_t> plain, mixed;
  RunBody([&] {
    for (int i = 0; i < 4; ++i) plain.push_back(Random(1u << 30));
  });
  // Comparable with the first run only because each run starts the game's draws from the same
  // point.
  RunBody([&] {
    for (int i = 0; i < 4; ++i) {
      ExpandColourCodes("`?`?");
      mixed.push_back(Random(1u << 30));
    }
  });
  EXPECT_EQ(plain, mixed);
}

TEST_F(ColourTest, TheSeedFixesTheColoursAndTheRunResetsThem) {
  auto colours = [](bool seeded) {
    std::string drawn;
    RunBody([&] {
      if (seeded) SeedRandom();
      for (int i = 0; i < 20; ++i) drawn += ExpandColourCodes("`?");
    });
    return drawn;
  };
  EXPECT_EQ(colours(false), colours(false));
  setenv("WARDWHISTLE_SEED", "12345", 1);
  std::string first = colours(true);
  EXPECT_EQ(colours(true), first);
  setenv("WARDWHISTLE_SEED", "12346", 1);
  EXPECT_NE(colours(true), first);
  // The environment outlives the test, so the seed is removed for those that follow in this
  // process.
  unsetenv("WARDWHISTLE_SEED");
}

TEST_F(ColourTest, ExpandedTextIsCutAt255) {
  EXPECT_EQ(ExpandColourCodes(std::string(300, 'a')), std::string(255, 'a'));
  std::string many;
  // Each group expands to 8 characters, 480 in all from an input of 180, so the limit counts the
  // expanded text.
  for (int i = 0; i < 60; ++i) many += "`%a";
  EXPECT_EQ(ExpandColourCodes(many).size(), 255u);
  EXPECT_EQ(Cut255(std::string(256, 'b')), std::string(255, 'b'));
  EXPECT_EQ(Cut255("short"), "short");
}

TEST_F(ColourTest, LowerLetterChangesOnlyCapitals) {
  EXPECT_EQ(LowerLetter('Q'), 'q');
  EXPECT_EQ(LowerLetter('A'), 'a');
  EXPECT_EQ(LowerLetter('Z'), 'z');
  // '@' and '[' are the direct neighbours of 'A' and 'Z'; the last two lie above ASCII and are
  // negative where char is signed.
  for (char c : {'q', '1', '[', ' ', '@', '\x8e', '\x80'}) EXPECT_EQ(LowerLetter(c), c);
}

// Runs body as the installer would: local screen, no status line.
int RunLocal(const std::function<void()>& body) {
  return RunBody([&] {
    // Set inside the body, so that they hold whatever the start of the run does to them.
    InstallerMode = true;
    LocalMode = true;
    body();
  });
}

TEST_F(ColourTest, ShowLineOfEmptyTextIsWhiteAndALineEnd) {
  uint8_t attr = 0;
  RunLocal([&] {
    ShowLine("");
    attr = GetTextAttr();
  });
  EXPECT_EQ(Transcript(), "\r\n");
  EXPECT_EQ(attr, 0x0F);
}

TEST_F(ColourTest, ShowTextDrawsInTheColoursOfItsCodes) {
  RunLocal([] { ShowText("w`7g`)r`4x"); });
  EXPECT_EQ(ScreenRowText(1).substr(0, 4), "wgrx");
  EXPECT_EQ(ScreenCell(1, 1).Attr, 0x0F);
  EXPECT_EQ(ScreenCell(2, 1).Attr, 0x07);
  // Blinking is 16 in a code's attribute but 0x80 in a screen cell: 20 becomes 0x84.
  EXPECT_EQ(ScreenCell(3, 1).Attr, 0x84);  // blinking red
  EXPECT_EQ(ScreenCell(4, 1).Attr, 0x04);
  EXPECT_EQ(CursorColumn(), 5);
  EXPECT_EQ(CursorRow(), 1);
}

TEST_F(ColourTest, EachWriteStartsWhite) {
  RunLocal([] {
    ShowText("`4red");
    ShowLine("next");
  });
  EXPECT_EQ(Transcript(), "rednext\r\n");
  // Column 4 is the 'n' of "next", right after "red".
  EXPECT_EQ(ScreenCell(4, 1).Attr, 0x0F);
}

TEST_F(ColourTest, LongTextsLoseTheirEndToThePrefixAndTheLimit) {
  // The white prefix takes seven of the 255 characters.
  for (size_t length : {247u, 248u, 249u, 254u, 255u}) {
    RunLocal([&] { ShowText(std::string(length, 'a')); });
    EXPECT_EQ(Transcript(), std::string(length < 248 ? length : 248, 'a')) << "length " << length;
  }
}

TEST_F(ColourTest, OnlyAVisitRunsTheStatusUpdateFirst) {
  for (bool installer : {true, false}) {
    bool redrawPending = false;
    // Not RunLocal, which would force InstallerMode on in both cases.
    RunBody([&] {
      InstallerMode = installer;
      LocalMode = true;
      ShowText("x");
      redrawPending = StatusRedrawPending;
    });
    // The status update draws the whole status row once and clears the flag.
    EXPECT_EQ(redrawPending, installer) << (installer ? "installer" : "visit");
  }
}

}  // namespace
