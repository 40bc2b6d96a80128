#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "door/local_ansi.h"
#include "platform/console/console.h"
#include "platform/console/screen_buffer.h"
#include "platform/console/test_seam.h"
#include "platform/runtime/runtime.h"

namespace {

class LocalAnsiTest : public testing::Test {
 protected:
  void SetUp() override {
    ResetTestHooks();
    DetachTerminalForTests(true);
    ResetConsole();
    ResetLocalAnsiState();
    RecordConsoleTranscript(true);
  }

  // The attribute the next plain character is drawn in.
  static uint8_t AttrAfter(const std::string& text) {
    LocalAnsiWrite(text + "X");
    return ScreenCell(CursorColumn() - 1, CursorRow()).Attr;
  }

  static void ExpectCursor(int column, int row) {
    EXPECT_EQ(WhereX(), column);
    EXPECT_EQ(WhereY(), row);
  }
};

struct ColourCase {
  const char* Text;
  uint8_t Attr;  // bits 0-3 text colour, 4-6 background, 7 blink
};

class LocalAnsiColourTest : public LocalAnsiTest, public testing::WithParamInterface<ColourCase> {};

TEST_P(LocalAnsiColourTest, DrawsInTheColourOfTheSequences) {
  EXPECT_EQ(AttrAfter(GetParam().Text), GetParam().Attr) << "after \"" << GetParam().Text << "\"";
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, LocalAnsiColourTest,
    testing::Values(
        ColourCase{"\x1b[1;31m", 0x0C},                      // bold red is light red
        ColourCase{"\x1b[0;1;33m", 0x0E},                    // yellow on black
        ColourCase{"\x1b[0;1;33m\x1b[5m", 0x8E},             // blink keeps the bold colour
        ColourCase{"\x1b[1;5;33m\x1b[0m", 0x07},             // reset: grey on black
        ColourCase{"\x1b[1;5;33m\x1b[0m\x1b[34m", 0x01},     // ... and bold and blink are gone
        ColourCase{"\x1b[1;31;44m\x1b[0J", 0x07},            // "J" acts like "m"
        ColourCase{"\x1b[1;31m\x1b[100m", 0x07},             // parameters 10 and 0
        ColourCase{"\x1b[0;31m", 0x04},                      // ANSI red is PC colour 4
        ColourCase{"\x1b[0;34m", 0x01},                      // ANSI blue is PC colour 1
        ColourCase{"\x1b[0;36m", 0x03},
        ColourCase{"\x1b[44m", 0x17},                        // background alone keeps the text colour
        ColourCase{"\x1b[0;33m\x1b[0;44m", 0x17},            // reset with background: grey text
        ColourCase{"\x1b[44m\x1b[0;31m", 0x04},              // reset with foreground: black background
        ColourCase{"\x1b[0;32;41m", 0x42},
        ColourCase{"\x1b[m", 0x08},                          // no parameter: bright of colour index 0
        ColourCase{"\x1b[0;32m\x1b[m", 0x0A},
        ColourCase{"\x1b[0;32m\x1b[1m", 0x0A},               // bold alone brightens the last colour
        ColourCase{"\x1b[0;32m\x1b[5m", 0x82},               // blink alone blinks the last colour
        ColourCase{"\x1b[0;5;31m", 0x84},                    // blinking red
        ColourCase{"\x1b[1;5;31m", 0x8C},
        ColourCase{"\x1b[0;1;5m", 0x8F},                     // reset, bold and blink: bright grey blinking
        ColourCase{"\x1b[0;1;32m\x1b[0;5m", 0x87},           // reset then blink: grey blinking
        ColourCase{"\x1b[1;38;31m", 0x0C},                   // an unknown parameter is skipped
        ColourCase{"\x1b[0;1;33m\x1bx\x1b[34m", 0x01}));     // ESC without "[" clears bold

TEST_F(LocalAnsiTest, EscWithoutBracketShowsItsGlyphAndDropsTheCharacter) {
  LocalAnsiWrite("\x1bxy");
  EXPECT_EQ(ScreenCell(1, 1).Char, 27);
  EXPECT_EQ(ScreenCell(2, 1).Char, 'y');
  ExpectCursor(3, 1);
}

TEST_F(LocalAnsiTest, SequenceSplitAcrossCallsIsCompleted) {
  LocalAnsiWrite("\x1b[1;");
  LocalAnsiWrite("31mX");
  EXPECT_EQ(ScreenCell(1, 1).Char, 'X');
  EXPECT_EQ(ScreenCell(1, 1).Attr, 0x0C);
}

TEST_F(LocalAnsiTest, CarriageReturnInsideASequenceDiscardsIt) {
  // Kept, the "[1" would make the next sequence bold.
  LocalAnsiWrite("\x1b[1\r");
  EXPECT_EQ(AttrAfter("\x1b[32m"), 0x02);
  EXPECT_EQ(ScreenCell(1, 1).Char, 'X');
}

TEST_F(LocalAnsiTest, ResetLocalAnsiLeavesAHalfReadSequence) {
  LocalAnsiWrite("\x1b[0;32m\x1b[1m\x1b[3");
  ResetLocalAnsi();
  LocalAnsiWrite("1m");
  EXPECT_EQ(ScreenRowText(1).substr(0, 2), "1m");
  // Bold is off and the last colour index stays: blink alone blinks green.
  EXPECT_EQ(AttrAfter("\x1b[5m"), 0x82);
}

TEST_F(LocalAnsiTest, ClearWindowByParameterTwoAndFormFeed) {
  for (const char* clear : {"\x1b[2J", "\f"}) {
    LocalAnsiWrite("abc\r\ndef");
    LocalAnsiWrite(clear);
    EXPECT_EQ(ScreenRowText(1), std::string(80, ' ')) << "clear " << int(clear[0]);
    EXPECT_EQ(ScreenRowText(2), std::string(80, ' '));
    ExpectCursor(1, 1);
  }
}

struct MoveCase {
  const char* Text;
  int Column;
  int Row;
};

class LocalAnsiMoveTest : public LocalAnsiTest, public testing::WithParamInterface<MoveCase> {};

TEST_P(LocalAnsiMoveTest, MovesInsideTheWindowOnly) {
  SetWindow(1, 1, 80, 24);  // the window of a visit
  LocalAnsiWrite(GetParam().Text);
  EXPECT_EQ(WhereX(), GetParam().Column) << "after \"" << GetParam().Text + 1 << "\"";
  EXPECT_EQ(WhereY(), GetParam().Row) << "after \"" << GetParam().Text + 1 << "\"";
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, LocalAnsiMoveTest,
    testing::Values(
        MoveCase{"\x1b[12;40H", 40, 12}, MoveCase{"\x1b[H", 1, 1}, MoveCase{"\x1b[5H", 1, 5},
        MoveCase{"\x1b[5;7f", 7, 5}, MoveCase{"\x1b[;7H", 7, 1}, MoveCase{"\x1b[3;H", 1, 3},
        MoveCase{"\x1b[9;9H\x1b[25;1H", 9, 9},   // row 25 is outside the window
        MoveCase{"\x1b[9;9H\x1b[0;1H", 9, 9},
        MoveCase{"\x1b[24;80H", 80, 24},
        MoveCase{"\x1b[1;5H\x1b[10D", 5, 1},     // would pass the left edge: not moved
        MoveCase{"\x1b[1;5H\x1b[4D", 1, 1}, MoveCase{"\x1b[1;5H\x1b[D", 4, 1},
        MoveCase{"\x1b[79C", 80, 1}, MoveCase{"\x1b[80C", 1, 1}, MoveCase{"\x1b[C", 2, 1},
        MoveCase{"\x1b[A", 1, 1}, MoveCase{"\x1b[5;1H\x1b[2A", 1, 3}, MoveCase{"\x1b[5;1H\x1b[5A", 1, 5},
        MoveCase{"\x1b[23;1H\x1b[B", 1, 24}, MoveCase{"\x1b[24;1H\x1b[B", 1, 24},
        MoveCase{"\x1b[20;1H\x1b[10B", 1, 20},
        MoveCase{"\x1b[u", 1, 1},                          // nothing saved yet
        MoveCase{"\x1b[5;10H\x1b[s\x1b[H\x1b[u", 10, 5},
        MoveCase{"\t", 8, 1}, MoveCase{"\x1b[1;8H\t", 16, 1}, MoveCase{"abcd\t", 8, 1},
        MoveCase{"\x1b[1;80H\t", 8, 2}));

TEST_F(LocalAnsiTest, CursorDownStopsAtTheScreenBottom) {
  LocalAnsiWrite("\x1b[25;1H\x1b[B");
  ExpectCursor(1, 25);
  LocalAnsiWrite("\x1b[20;1H\x1b[5B");
  ExpectCursor(1, 25);
}

TEST_F(LocalAnsiTest, TabWritesBlanks) {
  LocalAnsiWrite("\x1b[44m\tX");
  for (int column = 1; column <= 7; ++column) {
    EXPECT_EQ(ScreenCell(column, 1).Char, ' ');
    EXPECT_EQ(ScreenCell(column, 1).Attr, 0x17);
  }
  EXPECT_EQ(ScreenCell(8, 1).Char, 'X');
}

TEST_F(LocalAnsiTest, ClearsToTheEndOfTheLine) {
  LocalAnsiWrite("abcdef\x1b[1;3H\x1b[K");
  EXPECT_EQ(ScreenRowText(1), "ab" + std::string(78, ' '));
  LocalAnsiWrite("\x1b[1;1Hxyz\x1b[1;2H\x1b[k");
  EXPECT_EQ(ScreenRowText(1), "x" + std::string(79, ' '));
}

TEST_F(LocalAnsiTest, CharacterFourteenWritesTheSequenceAsText) {
  LocalAnsiWrite("\x1b[12\x0e" "after");
  EXPECT_EQ(ScreenRowText(1).substr(0, 4), "[12\x0e");
  EXPECT_EQ(ScreenRowText(2).substr(0, 5), "after");
}

TEST_F(LocalAnsiTest, PlainTextAndControlsReachTheConsole) {
  LocalAnsiWrite("one\r\ntwo\x1b[0;31m three");
  EXPECT_EQ(ConsoleTranscript(), "one\r\ntwo three");
  EXPECT_EQ(ScreenCell(5, 2).Attr, 0x04);
}

TEST_F(LocalAnsiTest, OverlongSequenceStillEndsOnItsFinal) {
  LocalAnsiWrite("\x1b[" + std::string(400, ';') + "31mX");
  EXPECT_EQ(ScreenCell(1, 1).Char, 'X');
  // Only the first 253 separators were kept; "31" was cut away.
  EXPECT_EQ(ScreenCell(1, 1).Attr, 0x08);
}

}  // namespace
