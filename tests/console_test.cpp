// The local console: the screen buffer and its window, the transcript, the
// scripted keyboard, the terminal key decoder and the glyph table (the
// mirror on a real terminal: console_terminal_test.cpp).

#include <gtest/gtest.h>
#include <unistd.h>

#include <utility>

#include "platform/charset/cp437.h"
#include "platform/console/console.h"
#include "platform/console/keyboard.h"
#include "platform/console/keys.h"
#include "platform/console/render.h"
#include "platform/console/screen_buffer.h"
#include "platform/console/test_seam.h"
#include "platform/runtime/runtime.h"
#include "support/frame_screen.h"
#include "support/harness.h"

namespace {

// These tests share one global console, so SetUp resets the hooks, keeps the real terminal out and
// then blanks the screen, the window and the counters. TearDown resets the hooks again, because
// the plain TEST suites further down have no fixture to undo a recording or a key script left
// behind.
class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetTestHooks();
    DetachTerminalForTests(true);
    ResetConsole();
  }
  void TearDown() override { ResetTestHooks(); }
};

// Paints the whole screen in grey on black and leaves the full window and attribute 0x07 selected,
// so a caller has to set its own window and attribute afterwards. On row 25 only 79 glyphs are
// written, because an 80th would wrap below the window and scroll. Cell (80, 25) therefore keeps
// its old content, a blank after the reset.
void FillScreen(uint8_t glyph) {
  SetWindow(1, 1, 80, 25);
  SetTextAttr(0x07);
  for (int r = 1; r <= 25; ++r) {
    GotoXY(1, r);
    // The last cell is set without writing it, so the screen does not scroll.
    ConsoleWrite(std::string(r == 25 ? 79 : 80, char(glyph)));
  }
}

TEST_F(ConsoleTest, StartsBlankGreyOnBlackWithTheCursorHome) {
  EXPECT_EQ(ScreenRowText(1), std::string(80, ' '));
  EXPECT_EQ(ScreenCell(80, 25).Attr, 0x07);
  EXPECT_EQ(CursorColumn(), 1);
  EXPECT_EQ(CursorRow(), 1);
  EXPECT_EQ(VideoMode(), 3);
  EXPECT_EQ(WindowTop(), 1);
  EXPECT_EQ(WindowBottom(), 25);
}

// Columns 10 to 20 make a window 11 wide, so 15 letters split into 11 on screen row 5 and 4 on row
// 6.
TEST_F(ConsoleTest, WritesInTheAttributeAndWrapsAtTheWindowEdge) {
  SetWindow(10, 5, 20, 8);
  SetTextAttr(0x1E);
  ConsoleWrite("ABCDEFGHIJKLMNO");  // 11 fit on a row of the window
  EXPECT_EQ(ScreenRowText(5).substr(9, 11), "ABCDEFGHIJK");
  EXPECT_EQ(ScreenRowText(6).substr(9, 4), "LMNO");
  EXPECT_EQ(ScreenCell(10, 5).Attr, 0x1E);
  EXPECT_EQ(ScreenCell(21, 5).Char, ' ');
  // WhereX and WhereY count from the window's corner, CursorColumn and CursorRow from the
  // screen's. Column 5 of a window that starts at 10 is screen column 10 + 5 - 1 = 14, and row 2
  // of one that starts at 5 is screen row 6.
  EXPECT_EQ(WhereX(), 5);
  EXPECT_EQ(WhereY(), 2);
  EXPECT_EQ(CursorColumn(), 14);
  EXPECT_EQ(CursorRow(), 6);
}

TEST_F(ConsoleTest, ControlCharacters) {
  SetWindow(11, 3, 30, 10);
  ConsoleWrite("ab\r");
  EXPECT_EQ(WhereX(), 1);
  ConsoleWrite("\b\b");  // not past the window's left edge
  EXPECT_EQ(WhereX(), 1);
  ConsoleWrite("xyz\n");  // next row, same column
  EXPECT_EQ(WhereX(), 4);
  EXPECT_EQ(WhereY(), 2);
  // The cursor is at window column 4, so the backspace steps to 3 without erasing and the '!'
  // lands on screen column 11 + 3 - 1 = 13, row 4.
  ConsoleWrite("\b!");
  EXPECT_EQ(ScreenCell(13, 4).Char, '!');
  // The count is compared with its value just before, so the test does not depend on where the
  // bell counter starts.
  uint32_t bells = BellCount();
  ConsoleWrite("\a");
  EXPECT_EQ(BellCount(), bells + 1);
  EXPECT_EQ(WhereX(), 4);
  // Tabs and other controls are glyphs here: expanding tabs is the ANSI
  // interpreter's job.
  ConsoleWrite("\t\x1b\x01");
  EXPECT_EQ(ScreenCell(14, 4).Char, 9);
  EXPECT_EQ(ScreenCell(15, 4).Char, 27);
  EXPECT_EQ(ScreenCell(16, 4).Char, 1);
}

// The window is six columns by three rows. The line end after "three" leaves the bottom row, so
// "one" scrolls out and "four" goes on the fresh row. The '#' filling around the window shows any
// cell that moved by mistake.
TEST_F(ConsoleTest, ScrollingStaysInsideTheWindow) {
  FillScreen('#');
  SetWindow(5, 3, 10, 5);
  SetTextAttr(0x20);
  ClearWindow();
  ConsoleWriteLine("one");
  ConsoleWriteLine("two");
  ConsoleWriteLine("three");
  ConsoleWrite("four");
  EXPECT_EQ(ScreenRowText(3), "####two   " + std::string(70, '#'));
  EXPECT_EQ(ScreenRowText(4), "####three " + std::string(70, '#'));
  EXPECT_EQ(ScreenRowText(5), "####four  " + std::string(70, '#'));
  EXPECT_EQ(ScreenRowText(2), std::string(80, '#'));
  EXPECT_EQ(ScreenRowText(6), std::string(80, '#'));
  EXPECT_EQ(ScreenCell(10, 5).Attr, 0x20);  // the new row is in the current attribute
  // Column 11 lies just right of the window and must still have the attribute that FillScreen gave
  // it.
  EXPECT_EQ(ScreenCell(11, 5).Attr, 0x07);
}

TEST_F(ConsoleTest, TheStatusRowIsNeverTouchedByAVisitWindow) {
  FillScreen('=');
  SetWindow(1, 1, 80, 24);
  for (int i = 0; i < 30; ++i) ConsoleWriteLine("line " + std::to_string(i));
  // After the 30 lines the cursor is at the start of row 24. 200 letters are two full rows and 40
  // more, which scrolls twice and leaves the 40 on row 24.
  ConsoleWrite(std::string(200, 'w'));
  // The blank at the end is the cell that FillScreen leaves unwritten, not damage from the
  // scrolling.
  EXPECT_EQ(ScreenRowText(25), std::string(79, '=') + " ");
  EXPECT_EQ(ScreenRowText(24).substr(0, 40), std::string(40, 'w'));
}

TEST_F(ConsoleTest, ClearToEndOfLineStopsAtTheWindowEdge) {
  FillScreen('x');
  SetWindow(3, 2, 12, 6);
  SetTextAttr(0x47);
  // Window position (4, 2) is screen column 3 + 4 - 1 = 6 on row 2 + 2 - 1 = 3.
  GotoXY(4, 2);
  ClearToEndOfLine();
  EXPECT_EQ(ScreenRowText(3).substr(0, 14), "xxxxx       xx");  // columns 6 to 12
  EXPECT_EQ(ScreenCell(6, 3).Attr, 0x47);
  EXPECT_EQ(ScreenCell(13, 3).Attr, 0x07);
  EXPECT_EQ(WhereX(), 4);  // the cursor stays
}

TEST_F(ConsoleTest, ClearWindowUsesTheAttributeAndHomesTheCursor) {
  FillScreen('x');
  SetWindow(2, 2, 4, 3);
  SetTextAttr(0x17);
  GotoXY(2, 2);
  ClearWindow();
  EXPECT_EQ(ScreenRowText(2).substr(0, 5), "x   x");
  EXPECT_EQ(ScreenRowText(3).substr(0, 5), "x   x");
  EXPECT_EQ(ScreenRowText(4).substr(0, 5), "xxxxx");
  EXPECT_EQ(ScreenCell(3, 3).Attr, 0x17);
  // Home is the window's own corner, here (2, 2) on the screen, and not the screen's.
  EXPECT_EQ(CursorColumn(), 2);
  EXPECT_EQ(CursorRow(), 2);
}

// A bad request is dropped whole and not clamped to the nearest valid position. The three refused
// windows have their right edge before the left one, a column past 80 and a column 0.
TEST_F(ConsoleTest, PositionsOutsideTheWindowAndBadWindowsAreIgnored) {
  SetWindow(1, 1, 80, 24);
  GotoXY(10, 5);
  GotoXY(81, 1);
  GotoXY(1, 25);
  GotoXY(0, 3);
  EXPECT_EQ(WhereX(), 10);
  EXPECT_EQ(WhereY(), 5);
  SetWindow(5, 5, 4, 10);
  SetWindow(1, 1, 81, 25);
  SetWindow(0, 1, 80, 25);
  // The refused windows end at rows 10 and 25, so a bottom of 24 shows that none of them took
  // effect. The cursor must survive as well, since a valid SetWindow would have sent it home.
  EXPECT_EQ(WindowBottom(), 24);
  EXPECT_EQ(WhereX(), 10);
}

TEST_F(ConsoleTest, CursorShapeAndVideoMode) {
  SetCursorShape(0x20, 0x00);
  // The first argument goes into the high byte and the second into the low one: 14 and 15 give
  // 0x0E0F.
  EXPECT_EQ(CursorShape(), 0x2000);
  SetCursorShape(14, 15);
  EXPECT_EQ(CursorShape(), 0x0E0F);
  ConsoleWrite("junk");
  // The mode is already 3, yet setting it again has to clear the screen.
  SetVideoMode(3);
  EXPECT_EQ(VideoMode(), 3);
  EXPECT_EQ(ScreenRowText(1), std::string(80, ' '));
}

TEST_F(ConsoleTest, TranscriptIsKeptOnlyWhileATestRecordsIt) {
  ConsoleWrite("unrecorded");
  EXPECT_EQ(ConsoleTranscript(), "") << "a program keeps no text it showed";
  EXPECT_EQ(ConsoleBytesWritten(), 10u) << "but counts it";
  RecordConsoleTranscript(true);
  ConsoleWrite("a\x1b[1m");
  ConsoleWriteLine("\a");
  EXPECT_EQ(ConsoleTranscript(), "a\x1b[1m\a\r\n");
  // The byte count runs on whether or not text is recorded: 10 before, then 5 for the letter with
  // its escape sequence and 3 for the bell with CR and LF, 18 in all.
  EXPECT_EQ(ConsoleBytesWritten(), 18u);
  ClearConsoleTranscript();
  EXPECT_EQ(ConsoleTranscript(), "");
  ConsoleWrite("z");
  // A console reset empties the transcript and zeroes the count but leaves recording on. Only the
  // later reset of the hooks switches it off.
  ResetConsole();
  EXPECT_EQ(ConsoleTranscript(), "");
  EXPECT_EQ(ConsoleBytesWritten(), 0u);
  ConsoleWrite("y");
  EXPECT_EQ(ConsoleTranscript(), "y") << "the recording goes on after a reset";
  ResetTestHooks();
  ConsoleWrite("x");
  EXPECT_EQ(ConsoleTranscript(), "");
}

TEST_F(ConsoleTest, AWindowAsWideAsTheScreenScrollsItsRowsOnly) {
  for (int r = 1; r <= 25; ++r) {
    // Each row becomes a window of its own, and SetWindow places the cursor at its start. 79
    // letters leave the last column free, as an 80th would scroll this one-row window and lose the
    // text.
    SetWindow(1, r, 80, r);
    ConsoleWrite(std::string(79, char('A' + r)));
  }
  SetWindow(1, 3, 80, 6);
  SetTextAttr(0x1E);
  // Row 4 of a window that starts at 3 is screen row 6, the bottom one, so the line feed has to
  // scroll.
  GotoXY(1, 4);
  ConsoleWrite("\n");
  for (int r = 1; r <= 25; ++r) {
    // Rows 3 to 5 take the letter of the row below, so row 3 shows the 'E' of row 4. Row 6 is
    // blank, and the rows outside the window keep their own letters.
    char expected = r == 6 ? ' ' : char('A' + (r >= 3 && r < 6 ? r + 1 : r));
    EXPECT_EQ(ScreenCell(1, r).Char, expected) << "row " << r;
    EXPECT_EQ(ScreenCell(79, r).Char, expected) << "row " << r;
  }
  EXPECT_EQ(ScreenCell(80, 6).Attr, 0x1E) << "the new row is in the current attribute";
  EXPECT_EQ(ScreenCell(80, 7).Attr, 0x07);
}

TEST_F(ConsoleTest, ScriptedKeysComeAsReadKeyReturnsThem) {
  // The length is given because the text contains a zero byte, at which a plain C string would
  // end. An extended key takes two ReadKey calls, first 0 and then its scan code, here 59, which
  // is the character ';'.
  ScriptLocalKeys(std::string("a\0;\r", 4));
  std::vector<int> keys;
  int code = RunBody([&] {
    while (KeyPressed()) keys.push_back(ReadKey());
    // A script that has run out means no key is waiting, which is different from a keyboard that
    // is gone.
    EXPECT_FALSE(KeyboardGone());
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(keys, (std::vector<int>{'a', 0, 59, 13}));
  EXPECT_EQ(ScriptedKeysLeft(), 0u);
}

TEST_F(ConsoleTest, ReadingPastTheScriptHalts251) {
  ScriptLocalKeys("x");
  // The capture has to start before the body runs, because the message is written when the second
  // ReadKey halts. RunBody turns that halt into a return value, so the test process lives on.
  testing::internal::CaptureStderr();
  int code = RunBody([] {
    ReadKey();
    ReadKey();
  });
  EXPECT_EQ(code, 251);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("key script exhausted"), std::string::npos);
}

TEST_F(ConsoleTest, WithoutTerminalOrScriptTheKeyboardIsGone) {
  uint8_t key = 0;
  // These start as the opposite of what is expected, so a body that stops early cannot pass by
  // accident.
  bool gone = false, pressed = true;
  RunBody([&] {
    ConsoleStart();  // detached: stays a buffer
    gone = KeyboardGone();
    pressed = KeyPressed();
    // With the keyboard gone, ReadKey returns Enter (13) at once instead of waiting for a key that
    // cannot come.
    key = ReadKey();
  });
  EXPECT_TRUE(gone);
  EXPECT_FALSE(pressed);
  EXPECT_EQ(key, 13);
}

// A backspace that removes a character echoes as back, blank, back, which wipes the cell. For
// "ab", backspace, "c" the line is "ac" while the transcript still shows all the steps. Ignored
// keys echo nothing, and both bytes of an extended key must go, or its 'H' or ';' would end up in
// the line.
TEST_F(ConsoleTest, ReadLineEditsAndEchoes) {
  struct Case {
    std::string keys, line, echo;
  };
  std::vector<Case> cases = {
      {"ab\bc\r", "ac", "ab\b \bc\r\n"},
      {"\b\bq\r", "q", "q\r\n"},                                 // backspace on nothing
      {std::string("\0Hx\0;\r", 6), "x", "x\r\n"},              // extended keys ignored
      {"\x1b\x01" "z\r", "z", "z\r\n"},                          // controls ignored
      {"\r", "", "\r\n"},
      {"\x82\xff\r", "\x82\xff", "\x82\xff\r\n"},
  };
  for (const auto& c : cases) {
    ScriptLocalKeys(c.keys);
    std::string line;
    RunBody([&] { line = ConsoleReadLine(); });
    EXPECT_EQ(line, c.line);
    // The transcript must hold the echo of this case alone. The loop neither clears it nor starts
    // the recording, so it relies on the harness calls above for both.
    EXPECT_EQ(ConsoleTranscript(), c.echo);
  }
}

TEST_F(ConsoleTest, ReadLineKeepsAtMost255Characters) {
  // The 45 characters past the limit are read and dropped, and the Enter after them still ends the
  // line.
  ScriptLocalKeys(std::string(300, 'k') + "\r");
  std::string line;
  RunBody([&] { line = ConsoleReadLine(); });
  EXPECT_EQ(line, std::string(255, 'k'));
}

// ---- the key decoder ----

std::string Ext(uint8_t scan) { return std::string(1, '\0') + char(scan); }

// Every case is complete input, so nothing may stay in Pending. An unknown sequence vanishes whole
// instead of leaking its letters as keys, while a broken UTF-8 lead byte loses only itself and the
// 'a' after it is kept. A valid character that code page 437 lacks, such as the euro sign, gives
// no key. Literals such as "\xff" "a" are split because the 'a' would otherwise be read as part of
// the hex escape.
TEST(KeyDecoder, SequencesOfTheCommonTerminals) {
  struct Case {
    std::string bytes, keys;
  };
  std::vector<Case> cases = {
      {"\x1bOP", Ext(59)},     {"\x1bOS", Ext(62)},     {"\x1b[15~", Ext(63)},   {"\x1b[17~", Ext(64)},
      {"\x1b[21~", Ext(68)},   {"\x1b[11~", Ext(59)},   {"\x1b[14~", Ext(62)},   // rxvt
      {"\x1b[[A", Ext(59)},    {"\x1b[[E", Ext(63)},                              // Linux console
      {"\x1b[A", Ext(72)},     {"\x1b[B", Ext(80)},     {"\x1b[C", Ext(77)},     {"\x1b[D", Ext(75)},
      {"\x1bOA", Ext(72)},     {"\x1bOD", Ext(75)},     {"\x1b[H", Ext(71)},     {"\x1b[F", Ext(79)},
      {"\x1bOH", Ext(71)},     {"\x1bOF", Ext(79)},     {"\x1b[1~", Ext(71)},    {"\x1b[4~", Ext(79)},
      {"\x1b[7~", Ext(71)},    {"\x1b[8~", Ext(79)},    {"\x1b[2~", Ext(82)},    {"\x1b[3~", Ext(83)},
      {"\x1b[5~", Ext(73)},    {"\x1b[6~", Ext(81)},
      {"a\x1b[Bb", "a" + Ext(80) + "b"},
      {"\x7f", "\b"},          {"\n", "\r"},            {"\r", "\r"},            {"\x1b\x1b[A", "\x1b" + Ext(72)},
      {"\x1bx", "\x1bx"},                                 // ESC then a key
      {"\x1b[1;2P", ""},       {"\x1b[99~", ""},        {"\x1bOz", ""},          {"\x1b[[Z", ""},  // unknown
      {"\xc3\xa9", "\x82"},    {"\xe2\x98\xba", "\x01"}, {"\xe2\x95\x94", "\xc9"}, {"\xc2\xa0", "\xff"},
      {"\xe2\x82\xac", ""},    {"\xf0\x9f\x98\x80", ""}, {"\xff" "a", "a"},       {"\xc3" "a", "a"},
      {std::string("\0", 1), ""},
      // Not well-formed UTF-8, never ESC or a glyph: overlong, surrogate, past U+10FFFF.
      {"\xc0\x9b", ""},       {"\xe0\x80\x9b", ""}, {"\xed\xa0\x80", ""},   {"\xf4\x90\x80\x80", ""},
  };
  for (const auto& c : cases) {
    KeyDecoder d;
    EXPECT_EQ(DecodeKeys(d, c.bytes), c.keys) << testing::PrintToString(c.bytes);
    EXPECT_EQ(d.Pending, "") << testing::PrintToString(c.bytes);
  }
}

// Each sequence is cut at every inner byte. The first part must give no key, since a key sent too
// early could not be taken back, and the rest must then complete it from Pending. The expected
// keys come from a fresh decoder fed the whole sequence, so this checks only that the cut makes no
// difference.
TEST(KeyDecoder, SplitSequencesWaitForTheirRest) {
  for (const std::string whole : {"\x1b[15~", "\x1bOP", "\x1b[[B", "\xe2\x98\xba", "\x1b[1;5A"}) {
    for (size_t cut = 1; cut < whole.size(); ++cut) {
      KeyDecoder d;
      EXPECT_EQ(DecodeKeys(d, whole.substr(0, cut)), "") << cut;
      std::string both = DecodeKeys(d, whole.substr(cut));
      KeyDecoder fresh;
      EXPECT_EQ(both, DecodeKeys(fresh, whole)) << testing::PrintToString(whole) << " cut at " << cut;
    }
  }
}

TEST(KeyDecoder, AWindowSizeReportIsNoKeyAndIsKept) {
  // The arguments are columns then rows, but the sequence carries the rows first.
  EXPECT_EQ(SizeReport(100, 30), "\x1b[8;30;100t");
  struct Case {
    std::string Bytes;
    std::string Keys;
    uint32_t Reports;
    int Columns, Rows;
  };
  const Case cases[] = {
      {"a" + SizeReport(100, 30) + "b", "ab", 1, 100, 30},
      {SizeReport(60, 20) + SizeReport(80, 25), "", 2, 80, 25},
      {"\x1b[8;20t", "", 0, 0, 0},         // no columns
      {"\x1b[8;0;80t", "", 0, 0, 0},       // no rows
      {"\x1b[8;25;80;1t", "", 0, 0, 0},    // one number too many
      {"\x1b[8;99999;80t", "", 0, 0, 0},   // far beyond any terminal
      {"\x1b[4;25;80t", "", 0, 0, 0},      // a size in pixels
      {"\x1b[8;25;80u\x1bOP", std::string{'\0', 59}, 0, 0, 0},
  };
  // A refused report must leave no keys behind, and the count and both sizes must stay at their
  // initial 0.
  for (const Case& c : cases) {
    KeyDecoder d;
    EXPECT_EQ(DecodeKeys(d, c.Bytes), c.Keys) << testing::PrintToString(c.Bytes);
    EXPECT_EQ(d.SizeReports, c.Reports) << testing::PrintToString(c.Bytes);
    EXPECT_EQ(d.ReportedColumns, c.Columns) << testing::PrintToString(c.Bytes);
    EXPECT_EQ(d.ReportedRows, c.Rows) << testing::PrintToString(c.Bytes);
  }
  // In pieces, as a socket may deliver it.
  std::string report = SizeReport(132, 43);
  for (size_t cut = 1; cut < report.size(); ++cut) {
    KeyDecoder d;
    std::string keys = DecodeKeys(d, report.substr(0, cut));
    keys += DecodeKeys(d, report.substr(cut));
    EXPECT_EQ(keys, "") << cut;
    EXPECT_EQ(d.SizeReports, 1u) << cut;
    EXPECT_EQ(d.ReportedColumns, 132) << cut;
  }
}

// A terminal (or a line noise) that sends a sequence without end: past 32
// bytes it is dropped, and what follows is read as keys again.
TEST(KeyDecoder, ASequenceWithoutEndIsDroppedAfterThirtyTwoBytes) {
  // ESC, '[' and 30 digits make 32 bytes with no final byte, and these are dropped. The remaining
  // 170 digits and the 'q' then come through as ordinary keys.
  std::string junk = "\x1b[" + std::string(200, '1') + "q";
  KeyDecoder whole, pieces;
  std::string keys = DecodeKeys(whole, junk), inPieces;
  // Fed one byte at a time, the decoder has to drop at the same point, so the limit counts the
  // bytes of the sequence and not those of one call.
  for (char c : junk) {
    inPieces += DecodeKeys(pieces, std::string(1, c));
    EXPECT_LT(pieces.Pending.size(), 32u);
  }
  EXPECT_EQ(keys, std::string(170, '1') + "q");
  EXPECT_EQ(inPieces, keys);
  KeyDecoder d;
  EXPECT_EQ(DecodeKeys(d, "\x1b[" + std::string(29, '1') + "~"), "");  // 32 bytes: still a sequence
}

// The decoder has no clock: the caller decides when the wait is over and calls FlushKeyDecoder. A
// lone ESC then counts as the key, but a longer unfinished piece is no key and is dropped. One
// decoder serves all the steps, so they also show that a flush leaves nothing to disturb the next
// input.
TEST(KeyDecoder, ALoneEscapeIsDeliveredAfterTheTimeout) {
  KeyDecoder d;
  EXPECT_EQ(DecodeKeys(d, "\x1b"), "");
  EXPECT_EQ(FlushKeyDecoder(d), "\x1b");
  EXPECT_EQ(d.Pending, "");
  EXPECT_EQ(DecodeKeys(d, "\x1b[1"), "");
  EXPECT_EQ(FlushKeyDecoder(d), "");  // an unfinished sequence is dropped
  EXPECT_EQ(DecodeKeys(d, "q"), "q");
  EXPECT_EQ(DecodeKeys(d, "\xe2\x98"), "");
  EXPECT_EQ(FlushKeyDecoder(d), "");
  // The second ESC cannot continue the first, so the first is delivered at once and the second
  // waits in its place.
  EXPECT_EQ(DecodeKeys(d, "\x1b\x1b"), "\x1b");
  EXPECT_EQ(FlushKeyDecoder(d), "\x1b");
}

// ---- glyphs and colours ----

TEST(Glyphs, KnownGlyphsOfCodePage437) {
  struct Case {
    uint8_t byte;
    char32_t code;
  };
  std::vector<Case> cases = {{0x00, U' '}, {0x01, U'☺'}, {0x0F, U'☼'}, {0x1F, U'▼'}, {0x41, U'A'},
                             {0x7F, U'⌂'}, {0x80, U'Ç'}, {0x9E, U'₧'}, {0xB0, U'░'}, {0xB3, U'│'},
                             {0xC4, U'─'}, {0xC9, U'╔'}, {0xDB, U'█'}, {0xE1, U'ß'}, {0xE6, U'µ'},
                             {0xF9, U'∙'}, {0xFA, U'·'}, {0xFE, U'■'}, {0xFF, U'\u00A0'}};
  for (const auto& c : cases) EXPECT_EQ(Cp437ToUnicode(c.byte), c.code) << int(c.byte);
  EXPECT_EQ(Cp437Utf8(0xC9), "\xe2\x95\x94");
  EXPECT_EQ(Cp437Utf8('x'), "x");
  EXPECT_EQ(Cp437Utf8(0x82), "\xc3\xa9");
}

// NUL is left out because it is drawn as a space, and a space maps back to byte 0x20. 0xFF does
// come back, as its no-break space is a separate character.
TEST(Glyphs, EveryByteButNulComesBackFromItsGlyph) {
  for (int b = 1; b < 256; ++b) {
    uint8_t back = 0;
    ASSERT_TRUE(UnicodeToCp437(Cp437ToUnicode(uint8_t(b)), back)) << b;
    EXPECT_EQ(back, b);
  }
  uint8_t back = 0;
  EXPECT_FALSE(UnicodeToCp437(U'€', back));
}

// Bits 0 to 2 are the foreground, bit 3 bright, bits 4 to 6 the background and bit 7 blink. The PC
// has blue as 1 and red as 4 while SGR has them the other way round, so 0x1E gives foreground 6 as
// 33 and background 1 as 44. The leading 0 cancels bold or blink from the attribute before.
TEST(Glyphs, PcAttributesAsSgr) {
  EXPECT_EQ(AttributeSgr(0x07), "\x1b[0;37;40m");
  EXPECT_EQ(AttributeSgr(0x1E), "\x1b[0;1;33;44m");   // yellow on blue
  EXPECT_EQ(AttributeSgr(0x8C), "\x1b[0;1;5;31;40m"); // blinking light red
  EXPECT_EQ(AttributeSgr(0x31), "\x1b[0;34;46m");     // blue on cyan
  EXPECT_EQ(AttributeSgr(0x56), "\x1b[0;33;45m");     // brown on magenta
}

// ---- frames for terminals of every size ----

std::string Notice(int columns, int rows) {
  std::string text = "The screen is 80x25, this terminal " + std::to_string(columns) + "x" + std::to_string(rows) + ".";
  // Cutting at the width keeps the notice on one row: 20 columns show "The screen is 80x25," and a
  // single column shows "T".
  return text.substr(0, size_t(columns));
}

// Inherits the console reset, because the frames are drawn from the global screen buffer and
// cursor.
class Frames : public ConsoleTest {};

TEST_F(Frames, EachSizeShowsTheScreenAtTheTopLeftOrWhatFitsAndANotice) {
  struct Case {
    int Columns, Rows;
  };
  const Case cases[] = {{100, 30}, {80, 25}, {81, 25}, {80, 24}, {79, 25}, {60, 20}, {60, 30}, {100, 10},
                        {20, 3},   {1, 1}};
  for (const Case& c : cases) {
    FillWithAPattern();
    TerminalShadow shadow;
    // The shadow stands for what the terminal already shows. After a resize it can vouch for
    // nothing, so the first frame has to clear and paint everything.
    ResizeShadow(shadow, c.Columns, c.Rows);
    FrameScreen terminal(c.Columns, c.Rows);
    std::string frame;
    RenderFrame(shadow, ScreenBufferCells(), CursorColumn(), CursorRow(), true, 0, frame);
    terminal.Feed(frame);
    std::string size = std::to_string(c.Columns) + "x" + std::to_string(c.Rows);
    EXPECT_EQ(terminal.Clears(), 1) << size;
    EXPECT_TRUE(terminal.ShowsTheConsole()) << size;
    // On a small terminal the console cursor may lie outside the part that is shown. It must then
    // be hidden, not parked on some other cell.
    bool inView = CursorColumn() <= terminal.ShownColumns() && CursorRow() <= terminal.ShownRows();
    EXPECT_EQ(terminal.CursorVisible(), inView) << size;
    if (terminal.Small()) {
      std::string notice = Notice(c.Columns, c.Rows);
      EXPECT_EQ(terminal.RowText(c.Rows), notice + std::string(size_t(c.Columns) - notice.size(), ' ')) << size;
      EXPECT_EQ(terminal.Cell(1, c.Rows).Attr, 0x0C) << size;  // light red, as the module warns
    }
    // One changed cell in view is all the next frame draws.
    GotoXY(1, 1);
    SetTextAttr(0x4F);
    ConsoleWrite("@");
    GotoXY(70, 22);
    // Emptied so that the replay and the size check below concern the second frame alone.
    frame.clear();
    RenderFrame(shadow, ScreenBufferCells(), CursorColumn(), CursorRow(), true, 0, frame);
    terminal.Feed(frame);
    EXPECT_TRUE(terminal.ShowsTheConsole()) << size;
    // A full screen is 2000 cells, so a limit of 40 bytes leaves room for one cell and the cursor
    // moves but not for a repaint.
    EXPECT_LT(frame.size(), 40u) << size;
  }
}

TEST_F(Frames, AResizeRepaintsEverythingAtOnceWithNoLeftOvers) {
  FillWithAPattern();
  TerminalShadow shadow;
  FrameScreen terminal(80, 25);
  // One shadow and one terminal go through all the sizes in turn, so each step starts from what
  // the previous one left. The list mixes growing and shrinking and returns to 80x25 from a larger
  // and from a smaller size.
  const std::pair<int, int> sizes[] = {{80, 25}, {100, 30}, {60, 20}, {120, 40}, {80, 25}, {30, 5}, {80, 25}};
  for (auto [columns, rows] : sizes) {
    // The emulator keeps what fits; the notice of a small size, or the
    // screen's cells, stay behind where the next size no longer has them.
    terminal.Resize(columns, rows);
    // The shadow has to learn the new size before the frame is rendered, or the frame would be
    // worked out against the old one.
    ResizeShadow(shadow, columns, rows);
    std::string frame;
    RenderFrame(shadow, ScreenBufferCells(), CursorColumn(), CursorRow(), true, 0, frame);
    terminal.Feed(frame);
    EXPECT_TRUE(terminal.ShowsTheConsole()) << columns << "x" << rows;
    ConsoleWrite("more");  // the screen changes between the resizes
  }
}

}  // namespace
