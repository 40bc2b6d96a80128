#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "door/input.h"
#include "door/output.h"
#include "door/time_account.h"
#include "door_fake_line.h"
#include "entry/run_state.h"
#include "platform/console/keyboard.h"
#include "platform/console/screen_buffer.h"
#include "platform/console/test_seam.h"
#include "support/game_harness.h"
#include "support/harness.h"

namespace {

std::string FunctionKey(int n) { return std::string{char(0), char(58 + n)}; }

class DoorInput : public FakeLineTest {
 protected:
  static int OnSerialNode(const std::function<void()>& body) {
    return RunBody([&] {
      EnterSerialVisit();
      body();
    });
  }
  // Keys the caller types once the wait has found nothing and given up
  // its first time slice, so they never meet a local key in one pass.
  static void CallerTypesLater(const std::string& keys) {
    FakeLine().OnIdle = [keys](uint64_t idle) {
      if (idle == 1) FakeLine().Incoming += keys;
    };
  }
};

TEST_F(DoorInput, StackedAnswersAreHandedOutOneByOne) {
  struct Case {
    std::string Typed;
    std::vector<std::string> Lines;  // what successive line inputs return
    std::string LeftStacked;
  };
  const Case cases[] = {
      {"5;2;yes\r", {"5", "2", "yes"}, ""},
      {"a;;b\rc\r", {"a", "c"}, "b"},
      {";\r", {""}, ""},
      {"plain\r", {"plain"}, ""},
      {"x;\ry\r", {"x", "y"}, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OnSerialNode([&] {
                FakeLine().Incoming = c.Typed;
                for (const std::string& expected : c.Lines) EXPECT_EQ(DoorReadLine(), expected) << c.Typed;
                EXPECT_EQ(StackedAnswers, c.LeftStacked) << c.Typed;
                EXPECT_EQ(FakeLine().Incoming, "") << c.Typed;
              }),
              0);
  }
}

TEST_F(DoorInput, StackedAnswersAreEchoedAsIfTyped) {
  OnSerialNode([] {
    FakeLine().Incoming = "5;2;yes\r";
    DoorReadLine();
    DoorReadLine();
    DoorReadLine();
    EXPECT_EQ(FakeLine().Sent, "5;2;yes\r\n2\r\nyes\r\n");
    EXPECT_EQ(RowText(1), "5;2;yes");
    EXPECT_EQ(RowText(2), "2");
    EXPECT_EQ(RowText(3), "yes");
  });
}

TEST_F(DoorInput, LineInputFiltersAndEditsKeys) {
  OnSerialNode([] {
    FakeLine().Incoming = std::string("\x1B" "a\x80\tb\x1F\x02\b\bc\r");
    EXPECT_EQ(DoorReadLine(), ".a.\tbc");
    EXPECT_EQ(FakeLine().Sent, ".a.\tb..\b \b\b \bc\r\n");
  });
}

// The caller's Backspace key sends BS (Ctrl-H) on some terminals and DEL
// on most of today's: both erase, in a line and in the chat. The sysop's
// DEL (Ctrl-Backspace on the PC keyboard) still reads as a point.
TEST_F(DoorInput, DelAndBsFromTheCallerBothErase) {
  struct Case {
    std::string Typed;
    std::string Line;
    std::string Echo;
  };
  const Case cases[] = {
      {" P\x7F\x7FSam\r", "Sam", " P\b \b\b \bSam\r\n"},
      {"ab\b\x7F" "c\r", "c", "ab\b \b\b \bc\r\n"},
      {"\x7F\bok\x7F\r", "o", "ok\b \b\r\n"},
      {"x\x7E\x7F\x1F\r", "x.", "x~\b \b.\r\n"},
  };
  for (const Case& c : cases) {
    OnSerialNode([&] {
      FakeLine().Incoming = c.Typed;
      EXPECT_EQ(DoorReadLine(), c.Line) << c.Typed;
      EXPECT_EQ(FakeLine().Sent, c.Echo) << c.Typed;
    });
  }
  OnSerialNode([] {
    ScriptLocalKeys("a\x7F\r");
    EXPECT_EQ(DoorReadLine(), "a.");
  });
  OnSerialNode([] {
    ScriptLocalKeys(FunctionKey(2));
    CallerTypesLater("xy\x7Fz\bw\x1B");
    EXPECT_EQ(GetKey(), char(3));
    EXPECT_NE(FakeLine().Sent.find("xy\b \bz\b \bw\x1B"), std::string::npos) << FakeLine().Sent;
    EXPECT_EQ(RowText(3), "xw");
  });
}

TEST_F(DoorInput, BackspaceOnAnEmptyLineDoesNothing) {
  OnSerialNode([] {
    FakeLine().Incoming = "\b\bok\r";
    EXPECT_EQ(DoorReadLine(), "ok");
    EXPECT_EQ(FakeLine().Sent, "ok\r\n");
  });
}

TEST_F(DoorInput, LineInputKeepsAtMost255CharactersButEchoesEveryKey) {
  OnSerialNode([] {
    FakeLine().Incoming = std::string(300, 'k') + "\r";
    EXPECT_EQ(DoorReadLine(), std::string(255, 'k'));
    EXPECT_EQ(FakeLine().Sent, std::string(300, 'k') + "\r\n");
  });
}

TEST_F(DoorInput, GetKeySwallowsCtrlAAndCtrlNFromEitherSide) {
  OnSerialNode([] {
    ScriptLocalKeys(std::string{char(1), char(14), 'L'});
    EXPECT_EQ(GetKey(), 'L');
    EXPECT_FALSE(KeyFromCaller);
    FakeLine().Incoming = std::string{char(14), char(1), char(27), 'r'};
    EXPECT_EQ(GetKey(), char(27));
    EXPECT_TRUE(KeyFromCaller);
    EXPECT_EQ(GetKey(), 'r');
  });
}

TEST_F(DoorInput, FunctionKeysChangeTheTimeAndHandNothingOn) {
  OnSerialNode([] {
    ScriptLocalKeys(FunctionKey(7) + FunctionKey(7) + FunctionKey(8) + FunctionKey(3) + FunctionKey(9) +
                    std::string{char(0), char(72)} + "q");
    EXPECT_EQ(GetKey(), 'q');
    EXPECT_EQ(MinuteAdjustment, 5);
    EXPECT_FALSE(EndRequested);
    EXPECT_EQ(FakeLine().Sent, "");
  });
}

TEST_F(DoorInput, SysopKeyResults) {
  OnSerialNode([] {
    for (int n : {0, 3, 4, 5, 6, 9, 11}) EXPECT_EQ(SysopKey(n), 0) << n;
    EXPECT_EQ(MinuteAdjustment, 0);
    EXPECT_FALSE(EndRequested);
    EXPECT_EQ(FakeLine().Sent, "");
  });
}

// After the eject the wait takes no key: the caller's next one is not
// carried out, and nothing holds the node.
TEST_F(DoorInput, EjectTellsTheCallerAndEndsTheWait) {
  OnSerialNode([] {
    ScriptLocalKeys(FunctionKey(10));
    CallerTypesLater("z");
    EXPECT_EQ(GetKey(), char(13));
    EXPECT_TRUE(EndRequested);
    EXPECT_EQ(FakeLine().Sent,
              "\r\n\r\n\x1B[1;37mThe SYSOP has terminated the game and is returning you to the BBS!");
    EXPECT_EQ(FakeLine().IdleCalls, 2u);  // the eject's two slices, no wait after them
    EXPECT_EQ(FakeLine().Incoming, "z");
  });
}

TEST_F(DoorInput, AVisitThatIsToEndTakesNoKey) {
  OnSerialNode([] {
    FakeLine().Incoming = "k";
    ScriptLocalKeys("l");
    EndRequested = true;  // the time used up, say
    EXPECT_EQ(GetKey(), char(13));
    EXPECT_EQ(DoorReadLine(), "");
    EXPECT_EQ(FakeLine().IdleCalls, 0u);
    EXPECT_EQ(FakeLine().Incoming, "k");
    EXPECT_EQ(ScriptedKeysLeft(), 1u);
  });
}

TEST_F(DoorInput, F1ShowsTheHelpLine) {
  OnSerialNode([] {
    ScriptLocalKeys(FunctionKey(1) + "k");
    EXPECT_EQ(GetKey(), 'k');
    EXPECT_TRUE(HelpShown);
    EXPECT_EQ(RowText(25), " F1=Help Toggle \xB3 F2=Chat \xB3 F7=+5Min \xB3 F8=-5Min \xB3 F10=Eject \xB3");
    EXPECT_EQ(FakeLine().Sent, "");
  });
}

TEST_F(DoorInput, ChatColoursEachSideAndHandsOnCtrlC) {
  OnSerialNode([] {
    ScriptLocalKeys(FunctionKey(2) + "a");
    CallerTypesLater("b\x1B");
    EXPECT_EQ(GetKey(), char(3));
    EXPECT_FALSE(ChatActive);
    EXPECT_EQ(FakeLine().Sent,
              "\r\n\x1B[1;31mChat mode enabled. ESC exits.\r\n\x1B[34ma\x1B[33mb\x1B\x1B[0m");
    EXPECT_EQ(RowText(2), "Chat mode enabled. ESC exits.");
    EXPECT_EQ(RowText(3), "ab");
    EXPECT_EQ(ScreenCell(1, 3).Attr, 9);
    EXPECT_EQ(ScreenCell(2, 3).Attr, 14);
  });
}

// The 3 tells a key prompt that the chat ended; a line input leaves the
// line as it was, so a stake typed after the chat reads as typed.
TEST_F(DoorInput, AChatAtALinePromptLeavesTheLineClean) {
  OnSerialNode([] {
    // The caller types 1, the sysop chats (F2, Escape), the caller types 5.
    FakeLine().OnIdle = [](uint64_t idle) {
      if (idle == 1) FakeLine().Incoming += "1";
      if (idle == 2) ScriptLocalKeys(FunctionKey(2) + "\x1B");
      if (idle == 3) FakeLine().Incoming += "5\r";
    };
    EXPECT_EQ(DoorReadLine(), "15");
    const std::string& sent = FakeLine().Sent;
    EXPECT_EQ(sent.substr(0, 1), "1");
    EXPECT_EQ(sent.substr(sent.size() - 3), "5\r\n");
    EXPECT_EQ(sent.find('.', sent.rfind("ESC exits.") + 10), std::string::npos) << sent;
  });
}

TEST_F(DoorInput, ACtrlCTypedIntoALineIsStillAPoint) {
  OnSerialNode([] {
    // A chat at a key prompt first: its 3 goes to that prompt, and the
    // caller's own Ctrl-C in the next line is filtered as before.
    ScriptLocalKeys(FunctionKey(2) + "\x1B");
    EXPECT_EQ(GetKey(), char(3));
    FakeLine().Incoming = "\x03" "5\r";
    EXPECT_EQ(DoorReadLine(), ".5");
  });
}

TEST_F(DoorInput, F2DuringAChatIsIgnored) {
  OnSerialNode([] {
    ScriptLocalKeys(FunctionKey(2) + FunctionKey(2) + "x\x1B" + "n");
    EXPECT_EQ(GetKey(), char(3));
    EXPECT_EQ(GetKey(), 'n');
    const std::string& sent = FakeLine().Sent;
    EXPECT_EQ(sent.find("Chat mode enabled"), sent.rfind("Chat mode enabled"));
  });
}

TEST_F(DoorInput, ChatBackspaceAndEnterReachBothScreens) {
  OnSerialNode([] {
    ScriptLocalKeys(FunctionKey(2) + "ab\bc\rd\x1B");
    EXPECT_EQ(GetKey(), char(3));
    EXPECT_NE(FakeLine().Sent.find("ab\b \bc\r\nd\x1B"), std::string::npos);
    EXPECT_EQ(RowText(3), "ac");
    // The echoed Escape waits in the local interpreter as the start of a
    // sequence; only the caller's terminal gets it as a byte.
    EXPECT_EQ(RowText(4), "d");
  });
}

TEST_F(DoorInput, ChatMovesAWordPastColumn75ToTheNextLine) {
  OnSerialNode([] {
    ScriptLocalKeys(FunctionKey(2) + std::string(70, 'a') + " hello " + std::string(80, 'b') + "\x1B");
    EXPECT_EQ(GetKey(), char(3));
    EXPECT_EQ(RowText(3), std::string(70, 'a'));
    // "hell" reached column 76 and moved down; so did the b's after the
    // blank, and with no blank before them on their new line they just
    // break at the edge.
    EXPECT_EQ(RowText(4), "hello");
    EXPECT_EQ(RowText(5), std::string(75, 'b'));
    EXPECT_EQ(RowText(6), std::string(5, 'b'));
    EXPECT_NE(FakeLine().Sent.find("hell\b \b\b \b\b \b\b \b\r\nhell"), std::string::npos);
  });
}

TEST_F(DoorInput, ChatWrapsAWordThatAlreadyMovedOnlyAtTheEdge) {
  OnSerialNode([] {
    ScriptLocalKeys(FunctionKey(2) + std::string(70, 'a') + " " + std::string(80, 'c') + "\x1B");
    EXPECT_EQ(GetKey(), char(3));
    EXPECT_EQ(RowText(3), std::string(70, 'a'));
    EXPECT_EQ(RowText(4), std::string(75, 'c'));
    EXPECT_EQ(RowText(5), std::string(5, 'c'));
  });
}

TEST_F(DoorInput, TimeSliceEveryHundredthIdlePass) {
  OnSerialNode([] {
    FakeLine().OnIdle = [](uint64_t idle) {
      if (idle == 3) FakeLine().Incoming = "k";
    };
    EXPECT_EQ(GetKey(), 'k');
    EXPECT_EQ(FakeLine().IdleCalls, 3u);
    // Each pass looks at the line; 100 passes at least go by per slice.
    EXPECT_GE(FakeLine().StatusCalls, 300u);
    EXPECT_LT(FakeLine().StatusCalls, 1000u);
  });
}

TEST_F(DoorInput, CarrierLossEndsTheWaitWithEnter) {
  OnSerialNode([] {
    FakeLine().OnIdle = [](uint64_t idle) {
      if (idle == 2) FakeLine().Carrier = false;
    };
    ClearConsoleTranscript();
    EXPECT_EQ(GetKey(), char(13));
    EXPECT_TRUE(EndRequested);
    EXPECT_TRUE(CarrierGone());
    EXPECT_TRUE(Shown("Carrier Dropped, returning to BBS."));
    uint64_t idle = FakeLine().IdleCalls;
    // Every later wait ends at once, and the sysop is told only once
    // however often the carrier is found missing.
    EXPECT_EQ(GetKey(), char(13));
    DoorWriteLine("lost");
    EXPECT_EQ(GetKey(), char(13));
    EXPECT_EQ(FakeLine().IdleCalls, idle);
    EXPECT_EQ(Count(Transcript(), "Carrier Dropped, returning to BBS."), 1u);
  });
}

TEST_F(DoorInput, LineInputEndsWhenTheCarrierGoes) {
  OnSerialNode([] {
    FakeLine().Incoming = "12";
    FakeLine().OnIdle = [](uint64_t) { FakeLine().Carrier = false; };
    EXPECT_EQ(DoorReadLine(), "12");
    EXPECT_EQ(DoorReadLine(), "");
    EXPECT_TRUE(EndRequested);
  });
}

// The chat ends with the visit, and the prompt it interrupted gets Enter
// as every wait of an ending visit does.
TEST_F(DoorInput, ChatEndsWhenTheCarrierGoes) {
  OnSerialNode([] {
    ScriptLocalKeys(FunctionKey(2) + "hi");
    FakeLine().OnIdle = [](uint64_t) { FakeLine().Carrier = false; };
    EXPECT_EQ(GetKey(), char(13));
    EXPECT_TRUE(EndRequested);
    EXPECT_FALSE(ChatActive);
  });
}

TEST_F(DoorInput, EjectFromInsideTheChatEndsBoth) {
  OnSerialNode([] {
    ScriptLocalKeys(FunctionKey(2) + "a" + FunctionKey(10) + "b");
    EXPECT_EQ(GetKey(), char(13));
    EXPECT_TRUE(EndRequested);
    EXPECT_FALSE(ChatActive);
    EXPECT_NE(FakeLine().Sent.find("The SYSOP has terminated the game"), std::string::npos);
    EXPECT_EQ(ScriptedKeysLeft(), 1u);  // the "b" typed after the eject
  });
}

TEST_F(DoorInput, CarrierGoneOnALocalNodeMeansNoKeyboard) {
  OnSerialNode([] {
    LocalMode = true;
    FakeLine().Carrier = false;
    EXPECT_TRUE(CarrierGone());  // no terminal and no scripted keys
    ScriptLocalKeys("x");
    EXPECT_FALSE(CarrierGone());
    EXPECT_EQ(FakeLine().StatusCalls, 0u);
  });
}

// A signal ends the visit on either kind of node: the wait hands on Enter,
// and the sysop is told once which signal it was.
TEST_F(DoorInput, ASignalEndsTheWaitOnEitherNode) {
  for (bool local : {false, true}) {
    int code = OnSerialNode([local] {
      if (local) {
        LocalMode = true;
        ScriptLocalKeys("never read");
      }
      FakeLine().OnIdle = [](uint64_t idle) {
        if (idle == 2) std::raise(SIGUSR1);
      };
      if (!local) {
        EXPECT_EQ(GetKey(), char(13));
      } else {
        std::raise(SIGUSR1);
        EXPECT_TRUE(KeyboardGone());
      }
      EXPECT_TRUE(VisitEnding());
      EXPECT_TRUE(EndRequested);
      EXPECT_EQ(GetKey(), char(13));
      EXPECT_EQ(Count(Transcript(), "SIGUSR1 received, ending the visit."), 1u);
      EXPECT_EQ(ScriptedKeysLeft(), local ? 10u : 0u);
    });
    EXPECT_EQ(code, 0);
  }
}

}  // namespace
