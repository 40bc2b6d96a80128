/*
 * Checks the exact bytes that the door's output calls send to the caller and what the same calls
 * leave on the local screen. OnSerialNode enters a fresh serial visit on the fake line and runs
 * the test's body there; the body sets a start state, makes its calls and compares
 * FakeLine().Sent, the text attribute and the screen rows. The colour tests run tables of such
 * cases, and because the colours are shared globals, the visit is entered anew for each row.
 */
#include <gtest/gtest.h>

#include <string>

#include "door/output.h"
#include "door_fake_line.h"
#include "entry/run_state.h"
#include "platform/console/screen_buffer.h"
#include "platform/console/test_seam.h"
#include "platform/runtime/runtime.h"
#include "support/harness.h"

namespace {

class DoorOutput : public ::testing::Test {
 protected:
  void SetUp() override { InstallFakeLine(); }
  void TearDown() override {
    ClearIntrAnswers();
    ResetTestHooks();
  }
  // Runs body on a serial node after setup.
  static void OnSerialNode(const std::function<void()>& body) {
    RunBody([&] {
      // This clears Sent as its last step, so a body sees only the bytes of its own calls.
      EnterSerialVisit();
      body();
    });
  }
};

// Colours use the PC numbering: 0 to 7 plain, plus 8 for bright, plus 16 for blinking. ANSI orders
// the colours differently, so 12 (8 + 4, bright red) is sent as 1;31 and 27 (16 + 8 + 3) as
// 1;5;36.
struct ColourCase {
  int FromForeground;
  int FromBackground;
  int Attribute;
  int Background;  // -1: SetForeground alone
  std::string Sent;
};

// Local attribute the colour operations leave: text colour, background,
// blink bit.
uint8_t LocalAttr(int attribute, int background) {
  // For 20 on 3 this gives 4, 0x30 and the blink bit 0x80, together 0xB4.
  return uint8_t((attribute & 15) | (background & 7) << 4 | (attribute >= 16 ? 0x80 : 0));
}

// Bright and blink are taken away only by a full reset, which also loses the background. Going
// from 17 on 6 to 9 drops the blink, so 0 is sent, then 1;34 for the new colour and 43 to restore
// the background. Going from 2 to 3 drops nothing, and 36 is enough.
TEST_F(DoorOutput, SetForegroundSendsOnlyTheAttributesToAdd) {
  const ColourCase cases[] = {
      {7, 0, 12, -1, "\x1B[1;31m"},
      {12, 0, 2, -1, "\x1B[0;32m"},
      {15, 1, 7, -1, "\x1B[0;37;44m"},
      {15, 0, 7, -1, "\x1B[0m"},
      {28, 0, 7, -1, "\x1B[0m"},
      {2, 0, 3, -1, "\x1B[36m"},
      {10, 0, 9, -1, "\x1B[34m"},
      {3, 2, 27, -1, "\x1B[1;5;36m"},
      {9, 2, 17, -1, "\x1B[0;5;34;42m"},
      {17, 0, 9, -1, "\x1B[0;1;34m"},
      {17, 6, 9, -1, "\x1B[0;1;34;43m"},
      {25, 0, 1, -1, "\x1B[0;34m"},
      {27, 4, 11, -1, "\x1B[0;1;36;41m"},
      {11, 0, 19, -1, "\x1B[0;5;36m"},
      {11, 0, 27, -1, "\x1B[5;36m"},
      {19, 0, 27, -1, "\x1B[1;36m"},
      {27, 0, 19, -1, "\x1B[0;5;36m"},
      {1, 0, 17, -1, "\x1B[5;34m"},
      {14, 0, 14, -1, ""},
      {14, 0, 32, -1, ""},
      {14, 0, -1, -1, ""},
  };
  for (const ColourCase& c : cases) {
    OnSerialNode([&] {
      RemoteForeground = c.FromForeground;
      RemoteBackground = c.FromBackground;
      SetForeground(c.Attribute);
      EXPECT_EQ(FakeLine().Sent, c.Sent) << c.FromForeground << " on " << c.FromBackground << " to " << c.Attribute;
      bool valid = c.Attribute >= 0 && c.Attribute <= 31;
      EXPECT_EQ(RemoteForeground, valid ? c.Attribute : c.FromForeground);
      if (valid && c.Attribute != c.FromForeground) {
        EXPECT_EQ(LocalForegroundSet, c.Attribute);
        // The mask leaves out the background bits, because the case sets only RemoteBackground and
        // the local background does not follow it.
        EXPECT_EQ(GetTextAttr() & 0x8F, LocalAttr(c.Attribute, 0));
      }
    });
  }
}

// A reset leaves 7 on 0, so it can stand for background 0 only when the text is already 7. From 14
// it would lose the yellow, and 40 is sent instead.
TEST_F(DoorOutput, SetBackgroundResetsOnlyFromLightGrey) {
  const ColourCase cases[] = {
      {7, 1, 0, 0, "\x1B[0m"},
      {14, 1, 0, 0, "\x1B[40m"},
      {7, 0, 0, 4, "\x1B[41m"},
      {7, 0, 0, 6, "\x1B[43m"},
      {7, 3, 0, 3, ""},
      {7, 0, 0, 8, ""},
  };
  for (const ColourCase& c : cases) {
    OnSerialNode([&] {
      RemoteForeground = c.FromForeground;
      RemoteBackground = c.FromBackground;
      SetBackground(c.Background);
      EXPECT_EQ(FakeLine().Sent, c.Sent) << c.FromForeground << " on " << c.FromBackground << " to " << c.Background;
      // A background above 7 is ignored and the remembered one stays.
      bool changes = c.Background <= 7 && c.Background != c.FromBackground;
      EXPECT_EQ(RemoteBackground, changes ? c.Background : c.FromBackground);
      if (changes) {
        EXPECT_EQ((GetTextAttr() >> 4) & 7, c.Background);
      }
    });
  }
}

// Both colours are settled together. From 15 on 2 to 3 on 0, losing bright needs a reset, which
// already brings background 0, so no 40 follows; from 7 on 2 to 9 on 0 there is no reset and 40
// must be sent. One value out of range cancels the whole call, as 15 on 8 shows.
TEST_F(DoorOutput, SetColoursSendsOneShortestSequence) {
  const ColourCase cases[] = {
      {2, 0, 15, 0, "\x1B[1;37m"},
      {7, 1, 15, 0, "\x1B[1;37;40m"},
      {10, 0, 7, 0, "\x1B[0m"},
      {12, 3, 7, 0, "\x1B[0m"},
      {15, 0, 2, 4, "\x1B[0;32;41m"},
      {7, 0, 2, 4, "\x1B[32;41m"},
      {7, 2, 9, 0, "\x1B[1;34;40m"},
      {15, 2, 3, 0, "\x1B[0;36m"},
      {7, 2, 7, 5, "\x1B[45m"},
      {7, 0, 7, 0, ""},
      {7, 0, 32, 0, ""},
      {7, 0, 15, 8, ""},
  };
  for (const ColourCase& c : cases) {
    OnSerialNode([&] {
      RemoteForeground = c.FromForeground;
      RemoteBackground = c.FromBackground;
      SetColours(c.Attribute, c.Background);
      EXPECT_EQ(FakeLine().Sent, c.Sent)
          << c.FromForeground << " on " << c.FromBackground << " to " << c.Attribute << " on " << c.Background;
      if (!c.Sent.empty()) {
        EXPECT_EQ(RemoteForeground, c.Attribute);
        EXPECT_EQ(RemoteBackground, c.Background);
        EXPECT_EQ(GetTextAttr(), LocalAttr(c.Attribute, c.Background));
      }
    });
  }
}

TEST_F(DoorOutput, LocalNodeColoursChangeOnlyTheLocalScreen) {
  OnSerialNode([] {
    LocalMode = true;
    SetColours(14, 1);
    SetForeground(20);
    SetBackground(3);
    EXPECT_EQ(FakeLine().Sent, "");
    // The carrier is not even asked for on a local node, yet the remote colours are still kept up
    // to date.
    EXPECT_EQ(FakeLine().StatusCalls, 0u);
    EXPECT_EQ(GetTextAttr(), LocalAttr(20, 3));
    EXPECT_EQ(RemoteForeground, 20);
    EXPECT_EQ(RemoteBackground, 3);
  });
}

TEST_F(DoorOutput, LocalColoursAreRememberedEvenWhileSwitchedOff) {
  OnSerialNode([] {
    LocalColoursOn = false;
    SetTextAttr(0x17);
    SetLocalForeground(21);
    SetLocalBackground(6);
    EXPECT_EQ(GetTextAttr(), 0x17);
    EXPECT_EQ(LocalForegroundSet, 21);
    EXPECT_EQ(LocalBackgroundSet, 6);
    LocalColoursOn = true;
    // Switching on does not bring back the remembered background 6: the new colour builds on the
    // 0x17 on screen, giving 0x80 + 0x10 + 5.
    SetLocalForeground(21);  // blinking magenta keeps the blue background
    EXPECT_EQ(GetTextAttr(), 0x95);
    SetLocalBackground(14);  // only the low three bits count
    EXPECT_EQ(GetTextAttr(), 0xE5);
    SetLocalForeground(3);  // a plain colour drops the blink
    EXPECT_EQ(GetTextAttr(), 0x63);
  });
}

TEST_F(DoorOutput, WritersSendToTheCallerAndMirrorLocally) {
  OnSerialNode([] {
    DoorWrite("\x1B[1;33mHello");
    DoorWriteLine(" there");
    DoorWrite("next");
    EXPECT_EQ(FakeLine().Sent, "\x1B[1;33mHello there\r\nnext");
    EXPECT_EQ(RowText(1), "Hello there");
    // The local screen carries out the sequence instead of printing it: bright plus yellow is 8 +
    // 6.
    EXPECT_EQ(ScreenCell(1, 1).Attr, 14);
    EXPECT_EQ(RowText(2), "next");
  });
}

TEST_F(DoorOutput, WithoutLocalAnsiTheEchoIsPlainText) {
  OnSerialNode([] {
    LocalAnsiOn = false;
    DoorWrite("\x1B[0m");
    DoorWriteLine("ab");
    // The escape bytes now show as characters, while the line end still moves the cursor.
    EXPECT_EQ(RowText(1), "\x1B[0mab");
    EXPECT_EQ(CursorRow(), 2);
    EXPECT_EQ(CursorColumn(), 1);
  });
}

TEST_F(DoorOutput, LineEndIsCutAtTheTextLimitOnBothSides) {
  OnSerialNode([] {
    std::string text(254, 'x');
    DoorWriteLine(text);
    // The limit is 255 characters: 254 of text leave room for the carriage return only.
    EXPECT_EQ(FakeLine().Sent, text + "\r");
    // The carriage return came without a line feed: the cursor stays on
    // the text's last row.
    EXPECT_EQ(CursorColumn(), 1);
    // At 80 columns, 254 characters fill three rows and 14 cells of the fourth.
    EXPECT_EQ(CursorRow(), 4);
  });
}

TEST_F(DoorOutput, LocalNodeWritesOnlyLocally) {
  OnSerialNode([] {
    LocalMode = true;
    DoorWriteLine("local");
    ClearDoorScreen();
    EXPECT_EQ(FakeLine().Sent, "");
    EXPECT_EQ(FakeLine().StatusCalls, 0u);
  });
}

TEST_F(DoorOutput, ClearDoorScreenClearsTheWindowButNotTheStatusRow) {
  OnSerialNode([] {
    // The full window is needed to write row 25; shrinking it again keeps that row out of the
    // clear below.
    SetWindow(1, 1, ScreenColumns, ScreenRows);
    GotoXY(1, 25);
    ConsoleWrite("status");
    SetWindow(1, 1, ScreenColumns, ScreenRows - 1);
    DoorWriteLine("one");
    DoorWrite("two");
    ClearDoorScreen();
    EXPECT_EQ(FakeLine().Sent, "one\r\ntwo\x1B[2J\x1B[H");
    EXPECT_EQ(RowText(1), "");
    EXPECT_EQ(RowText(2), "");
    EXPECT_EQ(RowText(25), "status");
    EXPECT_EQ(CursorColumn(), 1);
    EXPECT_EQ(CursorRow(), 1);
  });
}

TEST_F(DoorOutput, ScrollingTextNeverReachesTheStatusRow) {
  OnSerialNode([] {
    SetWindow(1, 1, ScreenColumns, ScreenRows);
    GotoXY(1, 25);
    ConsoleWrite("status");
    SetWindow(1, 1, ScreenColumns, ScreenRows - 1);
    for (int i = 0; i < 40; ++i) DoorWriteLine("line " + std::to_string(i));
    DoorWrite(std::string(200, 'w'));
    EXPECT_EQ(RowText(25), "status");
    EXPECT_EQ(RowText(24), std::string(40, 'w'));
    EXPECT_EQ(RowText(21), "line 39");
  });
}

TEST_F(DoorOutput, SendingWithoutCarrierReportsItAndStillHandsTheBytesOn) {
  OnSerialNode([] {
    FakeLine().Carrier = false;
    ClearConsoleTranscript();
    DoorWrite("abc");
    EXPECT_TRUE(EndRequested);
    EXPECT_TRUE(Shown("Carrier Dropped, returning to BBS."));
    // Finding the carrier gone asks for the end of the visit but does not hold back the text on
    // either side.
    EXPECT_EQ(FakeLine().Sent, "abc");
    EXPECT_TRUE(Shown("abc"));
  });
}

}  // namespace
