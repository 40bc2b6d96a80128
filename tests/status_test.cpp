/*
 * Draws the local status row under a fake clock and checks the emulated screen cell by cell, along
 * with what the fake line recorded for the caller. InVisit starts a 30-minute visit, and the clock
 * shown is TimeLeft plus MinuteAdjustment less the time since StartTime. The door's text lives in
 * a window of rows 1 to 24 and the status row is row 25 outside it, so an update has to leave that
 * window, draw, and restore window, cursor and colours. The last tests cover the cursor shape,
 * which depends on the adapter's font height.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "door/input.h"
#include "door/output.h"
#include "door/setup.h"
#include "door/status.h"
#include "door/time_account.h"
#include "door_fake_line.h"
#include "entry/run_state.h"
#include "platform/console/screen_buffer.h"
#include "platform/console/test_seam.h"
#include "platform/pc/bios.h"
#include "platform/pc/clock.h"
#include "support/harness.h"

namespace {

// 0xB3 is the vertical bar of code page 437. The space after it also ends the hex escape, which
// would otherwise swallow the F of the next key name.
const std::string HelpRow = " F1=Help Toggle \xB3 F2=Chat \xB3 F7=+5Min \xB3 F8=-5Min \xB3 F10=Eject \xB3";

// The normal status row with this clock.
std::string StatusRow(const std::string& clock) {
  // The title fills columns 32 to 47 and the padding runs to column 73, so the clock starts in
  // column 74.
  std::string row(31, ' ');
  row += "Wardwhistle 2.50";
  row += std::string(73 - int(row.size()), ' ');
  return row + clock;
}

class StatusLine : public FakeLineTest {
 protected:
  // A serial visit of 30 minutes that started at 12:00:00.
  static void InVisit(const std::function<void()>& body) {
    RunBody([&] {
      EnterSerialVisit();
      // Taken before the body runs, so any time a test adds with AdvanceFakeClock counts as used.
      StartTime = GetTime();
      TimeLeft = 30;
      body();
    });
  }
};

TEST_F(StatusLine, FirstUpdateDrawsTheWholeRow) {
  InVisit([] {
    DoorWrite("\x1B[1;33mabc");
    UpdateStatusLine();
    EXPECT_EQ(RowText(25), StatusRow("30:00"));
    // One column each from the left margin, the title, the gap, the clock and the row's end. 0x17
    // is light grey on blue, so blanks must be painted too.
    for (int column : {1, 32, 60, 74, 80}) EXPECT_EQ(ScreenCell(column, 25).Attr, 0x17) << column;
    EXPECT_FALSE(StatusRedrawPending);
    EXPECT_EQ(FakeLine().Sent, "\x1B[1;33mabc");  // the caller never sees it
  });
}

TEST_F(StatusLine, AfterAnUpdateTheTextGoesOnWhereItStood) {
  InVisit([] {
    SetForeground(12);
    DoorWrite("abc");
    UpdateStatusLine();
    EXPECT_EQ(CursorColumn(), 4);
    EXPECT_EQ(CursorRow(), 1);
    EXPECT_EQ(WindowTop(), 1);
    EXPECT_EQ(WindowBottom(), 24);
    EXPECT_EQ(GetTextAttr(), 12);
    EXPECT_EQ(LocalForegroundSet, 12);
    EXPECT_EQ(LocalBackgroundSet, 0);
    EXPECT_EQ(CursorShape(), 0x0E0F);  // shown again, 16-line font
    DoorWrite("d");
    EXPECT_EQ(RowText(1), "abcd");
  });
}

TEST_F(StatusLine, AnUpdateAtTheBottomOfTheWindowScrollsNothing) {
  InVisit([] {
    for (int i = 1; i <= 23; ++i) DoorWriteLine("line " + std::to_string(i));
    DoorWrite("last");
    UpdateStatusLine();
    EXPECT_EQ(RowText(1), "line 1");
    EXPECT_EQ(RowText(24), "last");
    EXPECT_EQ(RowText(25), StatusRow("30:00"));
    EXPECT_EQ(CursorRow(), 24);
    EXPECT_EQ(CursorColumn(), 5);
  });
}

TEST_F(StatusLine, ClockShowsTheTimeLeft) {
  struct Case {
    uint32_t ElapsedMs;
    int16_t Adjustment;
    int16_t Granted;
    std::string Clock;
  };
  // 65000 ms is 1:05, and 30:00 less 1:05 is 28:55. With an adjustment of -25, 5:00 less one
  // second is 4:59. 1791 s is 29:51, which leaves 0:09: seconds are padded to two digits, minutes
  // are not.
  const Case cases[] = {
      {65000, 0, 30, "28:55"}, {120000, 0, 30, "28:00"}, {659000, 0, 30, "19:01"},
      {1000, 15, 30, "44:59"}, {1000, 0, 999, "998:59"}, {1000, -25, 30, "4:59"},
      {1791000, 0, 30, "0:09"},
  };
  for (const Case& c : cases) {
    UseFakeClock(12, 0, 0);
    InVisit([&] {
      TimeLeft = c.Granted;
      MinuteAdjustment = c.Adjustment;
      AdvanceFakeClock(c.ElapsedMs);
      UpdateStatusLine();
      EXPECT_EQ(RowText(25), StatusRow(c.Clock)) << c.ElapsedMs;
      EXPECT_FALSE(EndRequested);
    });
  }
}

TEST_F(StatusLine, AClockTooLongForTheRowEndsAtColumn79) {
  InVisit([] {
    TimeLeft = 999;
    MinuteAdjustment = 10;
    DoorWrite("x");
    UpdateStatusLine();
    // 999 + 10 minutes gives seven characters, which from column 74 would reach column 80. Writing
    // the bottom row's last cell would scroll the screen, so the clock starts one column earlier:
    // 47 columns of title, 25 blanks, then columns 73 to 79.
    EXPECT_EQ(RowText(25), StatusRow("").substr(0, 47) + std::string(25, ' ') + "1009:00");
    EXPECT_EQ(RowText(1), "x");  // nothing scrolled
    EXPECT_EQ(CursorColumn(), 2);
  });
}

TEST_F(StatusLine, ClockIsRewrittenOnlyWhenItsSecondsChange) {
  InVisit([] {
    UpdateStatusLine();
    // Mark the clock's cell: an update that rewrites the clock erases it.
    SetWindow(1, 1, ScreenColumns, ScreenRows);
    // GotoXY counts within the current window, so row 25 can be reached just while the window
    // covers the full screen.
    GotoXY(74, 25);
    ConsoleWrite("#");
    // Back to the text window, as the update before had left it.
    SetWindow(1, 1, ScreenColumns, ScreenRows - 1);
    UpdateStatusLine();
    EXPECT_EQ(ScreenCell(74, 25).Char, '#');
    AdvanceFakeClock(1000);
    UpdateStatusLine();
    EXPECT_EQ(RowText(25), StatusRow("29:59"));
  });
}

TEST_F(StatusLine, HelpLineStaysUntilTheNextText) {
  InVisit([] {
    UpdateStatusLine();
    DoorWrite("xy");
    ToggleHelp();
    EXPECT_TRUE(HelpShown);
    EXPECT_EQ(RowText(25), HelpRow);
    EXPECT_EQ(ScreenCell(70, 25).Attr, 0x17);
    EXPECT_EQ(CursorColumn(), 3);
    // No seconds value from 0 to 59 equals 999, so the next update is bound to write the clock
    // again.
    EXPECT_EQ(LastSecondsShown, 999);
    // The next text's update puts the normal row back, clock included.
    UpdateStatusLine();
    EXPECT_EQ(RowText(25), StatusRow("30:00"));
    // A second F1 only runs an update.
    ToggleHelp();
    // HelpShown was still true although the update had already put the normal row back; this
    // toggle is what clears it.
    EXPECT_FALSE(HelpShown);
    EXPECT_EQ(RowText(25), StatusRow("30:00"));
  });
}

TEST_F(StatusLine, F1TwiceInARowRedrawsTheNormalRow) {
  InVisit([] {
    UpdateStatusLine();
    ToggleHelp();
    ToggleHelp();
    EXPECT_EQ(RowText(25), StatusRow("30:00"));
  });
}

TEST_F(StatusLine, ThreeF7PressesAddFifteenMinutes) {
  InVisit([] {
    // A function key arrives as a zero byte and its scan code, 65 for F7 and 66 for F8. The string
    // is built from a list because a literal would end at its first zero. GetKey handles these
    // keys itself and returns the "k" that follows.
    ScriptLocalKeys(std::string{char(0), char(65), char(0), char(65), char(0), char(65)} + "k");
    EXPECT_EQ(GetKey(), 'k');
    UpdateStatusLine();
    EXPECT_EQ(RowText(25), StatusRow("45:00"));
  });
}

TEST_F(StatusLine, F7AndF8MoveTheClockAtOnceWithNoTextWritten) {
  InVisit([] {
    DoorWrite("x");
    UpdateStatusLine();
    std::string sent = FakeLine().Sent;
    ScriptLocalKeys(std::string{char(0), char(65)} + "k");
    EXPECT_EQ(GetKey(), 'k');
    EXPECT_EQ(RowText(25), StatusRow("35:00"));
    // Two F8 presses take 10 minutes from 35:00.
    ScriptLocalKeys(std::string{char(0), char(66), char(0), char(66)} + "k");
    EXPECT_EQ(GetKey(), 'k');
    EXPECT_EQ(RowText(25), StatusRow("25:00"));
    EXPECT_EQ(FakeLine().Sent, sent);  // the caller is sent nothing
    EXPECT_EQ(CursorColumn(), 2);      // and the text goes on where it stood
    // The help line stays up until the next text, F7 or not.
    ToggleHelp();
    // The five minutes are added although the help row hides the clock: 25 + 5 gives the 30:00
    // that the next update shows.
    ScriptLocalKeys(std::string{char(0), char(65)} + "k");
    EXPECT_EQ(GetKey(), 'k');
    EXPECT_EQ(RowText(25), HelpRow);
    UpdateStatusLine();
    EXPECT_EQ(RowText(25), StatusRow("30:00"));
  });
}

TEST_F(StatusLine, TheClockTicksEachMinuteWhileTheDoorWaits) {
  UseFakeClock(12, 0, 0);
  // The clock as each idle call of one long key wait finds it: a quarter
  // of a second of fake time passes at each.
  std::vector<std::pair<uint64_t, std::string>> changes;
  FakeLine().OnIdle = [&](uint64_t idle) {
    // Everything from column 74 on is the clock. The row has to be drawn before the wait, since
    // substr throws on a row shorter than 73 characters.
    std::string clock = RowText(25).substr(73);
    if (changes.empty() || changes.back().second != clock) changes.push_back({idle, clock});
    AdvanceFakeClock(250);
    // The caller's key ends the wait after about 150 s of fake time, before a fourth change of the
    // clock is due.
    if (idle == 600) FakeLine().Incoming += "k";
  };
  InVisit([&] {
    UpdateStatusLine();
    std::string sent = FakeLine().Sent;
    EXPECT_EQ(GetKey(), 'k');
    EXPECT_EQ(FakeLine().Sent, sent);
  });
  // The minutes follow the time; nothing is drawn in between.
  const std::vector<std::pair<uint64_t, std::string>> expected = {
      {1, "30:00"}, {6, "29:59"}, {246, "28:59"}, {486, "27:59"}};
  // Idle call n finds (n - 1) x 250 ms gone, so call 6 comes after 1.25 s. From there the changes
  // are 240 calls apart, and 240 x 250 ms is one minute.
  EXPECT_EQ(changes, expected);
}

TEST_F(StatusLine, TimeUsedUpEndsTheVisitAndShowsNoClock) {
  InVisit([] {
    TimeLeft = 0;
    DoorWrite("text");
    // With no time left, the update asks for the end of the visit and sends an empty line to the
    // caller and the local window, leaving the clock's place blank.
    UpdateStatusLine();
    EXPECT_TRUE(EndRequested);
    EXPECT_EQ(FakeLine().Sent, "text\r\n");
    EXPECT_EQ(RowText(25), StatusRow("").substr(0, 47));
    // The empty line went to the text window, not to the status row.
    EXPECT_EQ(RowText(1), "text");
    EXPECT_EQ(CursorRow(), 2);
    EXPECT_EQ(CursorColumn(), 1);
  });
}

TEST_F(StatusLine, CursorShapeFollowsTheAdapter) {
  struct Case {
    const char* Name;
    bool Ega;
    uint8_t DisplayBh;
    uint8_t EquipmentAl;
    uint16_t FontHeight;
    Adapter Type;
    int Height;
  };
  const Case cases[] = {
      {"MDA", false, 0, 0x30, 0, Adapter::Monochrome, 14},
      {"CGA 80", false, 0, 0x20, 0, Adapter::Cga, 8},
      {"CGA 40", false, 0, 0x10, 0, Adapter::Cga, 8},
      {"none", false, 0, 0x00, 0, Adapter::Cga, 8},
      {"EGA mono", true, 1, 0, 14, Adapter::EgaMonochrome, 14},
      {"EGA colour", true, 0, 0, 14, Adapter::EgaColour, 14},
      {"VGA", true, 0, 0, 16, Adapter::EgaColour, 16},
  };
  for (const Case& c : cases) {
    InstallFakeLine();
    InstallIntrAnswer([c](uint8_t number, Registers& r) {
      if (number == 0x10 && r.ah() == 0x12 && r.bl() == 0x10) {
        // This call leaves BL at 0x10 when there is no EGA, so the changed BL is what reveals one.
        // BH tells monochrome (1) from colour (0).
        if (c.Ega) r.bx = uint16_t(c.DisplayBh << 8 | 0x03);
        return true;
      }
      if (number == 0x10 && r.ax == 0x1130) {
        r.cx = c.FontHeight;
        return true;
      }
      if (number == 0x11) {
        // Bits 4 and 5 of the equipment word give the start-up video mode: 0x30 monochrome, 0x20
        // colour with 80 columns, 0x10 with 40. They decide when no EGA answers.
        r.ax = c.EquipmentAl;
        return true;
      }
      return false;
    });
    RunBody([&] {
      EXPECT_EQ(AdapterType(), c.Type) << c.Name;
      EXPECT_EQ(CharacterHeight(), c.Height) << c.Name;
      HideCursor();
      // Bit 5 of the start line, 0x20 in the high byte, turns the cursor off.
      EXPECT_EQ(CursorShape(), 0x2000) << c.Name;
      ShowCursor();
      // The cursor covers the font's last two lines, counted from 0: height 8 gives 0x0607 and
      // height 14 gives 0x0C0D.
      EXPECT_EQ(CursorShape(), (c.Height - 2) << 8 | (c.Height - 1)) << c.Name;
    });
  }
}

TEST_F(StatusLine, TheEmulatedVgaAnswersASixteenLineFont) {
  // With the installed answers gone, the emulated BIOS replies itself. Its 16-line font is what
  // makes 0x0E0F the shape expected after an update.
  ClearIntrAnswers();
  RunBody([] {
    EXPECT_EQ(AdapterType(), Adapter::EgaColour);
    EXPECT_EQ(CharacterHeight(), 16);
  });
}

}  // namespace
