// The caller's terminal as a host line finds it: the character set asked
// with cursor reports (,utf8=auto), the window size told by telnet (NAWS),
// and telnet answers that arrive one byte a write.

#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "platform/lines/hostline.h"
#include "serial_lines.h"

namespace {

class CallerTerminalTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetSerial(); }
  void TearDown() override { ResetSerial(); }
};

constexpr char ECHO = 1, SGA = 3;

const std::string Question = "\x1b[6n\xc3\xa9\x1b[6n";
const std::string CodePage437Box = "\xc9\xcd\xbb";

// ---- The character set, asked ----

// What the caller's terminal answers to the two cursor reports, and what
// the line makes of it. A key typed before the answers, one between them
// (an arrow key, whose escape sequence is no report) and one after are
// kept, in order.
TEST_F(CallerTerminalTest, Utf8AutoAsksTheTerminalAndSpeaksWhatItShows) {
  const struct {
    const char* Name;
    std::string First, Second;  // the reports
    std::string Charset;
    std::string Erase;  // what takes the question's character off his screen
    std::string Box;    // a code page 437 frame as it reaches him then
  } cases[] = {
      {"a UTF-8 terminal (one column)", "\x1b[3;7R", "\x1b[3;8R", "utf8", "\x1b[3;7H\x1b[K", "\u2554\u2550\u2557"},
      {"a code page 437 terminal (two)", "\x1b[12;1R", "\x1b[12;3R", "cp437", "\x1b[12;1H\x1b[K", CodePage437Box},
      {"a terminal that reports with ?", "\x1b[?3;79R", "\x1b[?3;80R", "utf8", "\x1b[3;79H\x1b[K", "\u2554\u2550\u2557"},
      {"a terminal that wrapped", "\x1b[3;80R", "\x1b[4;2R", "cp437", "\x1b[3;80H\x1b[K", CodePage437Box},
      {"a terminal that never answers", "", "", "cp437", "\b\b  \b\b", CodePage437Box},
  };
  for (const auto& c : cases) {
    SocketCaller caller(1, ",utf8=auto");
    ASSERT_TRUE(HostLineRequest(0));
    EXPECT_EQ(caller.Read(Question.size()), Question) << c.Name;
    EXPECT_EQ(HostLineCharset(0), "") << c.Name << ": known before the terminal answered";
    EXPECT_FALSE(HostLineStatus(0).Room) << c.Name << ": the door's output must wait for the answer";
    EXPECT_FALSE(HostLineSend(0, 'x')) << c.Name;
    caller.Type("k" + c.First + "\x1b[A" + c.Second + "\xc3\xa9");
    if (!c.Second.empty()) {
      ASSERT_TRUE(PumpUntil([] { return !HostLineAsking(0); })) << c.Name;
    }
    HostLineAwaitTerminal(0);
    EXPECT_EQ(HostLineCharset(0), c.Charset) << c.Name;
    EXPECT_EQ(caller.Read(c.Erase.size()), c.Erase) << c.Name;
    EXPECT_TRUE(HostLineStatus(0).Room) << c.Name;
    Put(0, CodePage437Box);
    EXPECT_EQ(caller.Read(c.Box.size()), c.Box) << c.Name;
    // é typed in UTF-8 is code page 437's 0x82 to a UTF-8 terminal; to a
    // code page 437 one the same bytes are two characters of its own.
    const std::string typedE = c.Charset == "utf8" ? "\x82" : "\xc3\xa9";
    PumpUntil([&] { return HostLineInputCount(0) >= 4 + typedE.size(); });
    EXPECT_EQ(TakeAll(0), "k\x1b[A" + typedE) << c.Name;
    ResetHostLines();
  }
}

// A terminal that answers after the line gave up on it: the door speaks
// code page 437 and the late reports never reach it as keys, also when they
// come in one read with what the caller types. A lone Escape he types is
// handed on at once, not held as the start of a report.
TEST_F(CallerTerminalTest, LateReportsAreTakenOutAndCodePage437Stays) {
  SocketCaller caller(1, ",utf8=auto");
  ASSERT_TRUE(HostLineRequest(0));
  caller.Read(Question.size());
  HostLineAwaitTerminal(0);
  EXPECT_EQ(HostLineCharset(0), "cp437");
  caller.Read(6);  // the erasing
  caller.Type("a\x1b[3;7Rb");
  ASSERT_TRUE(PumpUntil([] { return HostLineInputCount(0) >= 2; }));
  caller.Type("\x1b");
  ASSERT_TRUE(PumpUntil([] { return HostLineInputCount(0) >= 3; }));
  caller.Type("\x1b[3;8R" "c");
  ASSERT_TRUE(PumpUntil([] { return HostLineInputCount(0) >= 4; }));
  EXPECT_EQ(TakeAll(0), "ab\x1b" "c");
  EXPECT_EQ(HostLineCharset(0), "cp437");
  // Both reports came: later ones are keys like any.
  caller.Type("\x1b[1;1R");
  ASSERT_TRUE(PumpUntil([] { return HostLineInputCount(0) >= 6; }));
  EXPECT_EQ(TakeAll(0), "\x1b[1;1R");
}

// A caller who floods the line while his terminal is asked, and never
// reads: what the line keeps for the door meanwhile stays within the
// input's bound (the line stops reading, his sends stop), it reaches the
// door whole and in order once the asking is over, and the line reads on.
TEST_F(CallerTerminalTest, AFloodWhileTheTerminalIsAskedStaysBounded) {
  SocketCaller caller(1, ",utf8=auto");
  fcntl(caller.Peer(), F_SETFL, fcntl(caller.Peer(), F_GETFL) | O_NONBLOCK);
  ASSERT_TRUE(HostLineRequest(0));
  std::string flood;
  while (flood.size() < (1 << 20)) flood += char('a' + flood.size() % 26);  // no Escape: nothing like a report
  auto send = [&](size_t& sent) {
    ssize_t n = write(caller.Peer(), flood.data() + sent, std::min<size_t>(65536, flood.size() - sent));
    if (n > 0) sent += size_t(n);
    return n > 0;
  };
  size_t sent = 0;
  int stuck = 0;
  for (int pass = 0; pass < 100000 && sent < flood.size() && stuck < 50; ++pass) {
    stuck = send(sent) ? 0 : stuck + 1;
    IdleWait(0);
  }
  ASSERT_TRUE(HostLineAsking(0)) << "the flood outlasted the asking";
  EXPECT_LT(sent, flood.size()) << "the line read on without bound while it asked";
  HostLineAwaitTerminal(0);
  ASSERT_FALSE(HostLineAsking(0));
  EXPECT_LE(HostLineInputCount(0), 16384u) << "what was kept while asking went past the input's bound";
  std::string got = TakeAll(0);
  EXPECT_GE(got.size(), 16382u) << "the line stopped short of its bound";
  // The door takes what comes: the line reads on until all of it came.
  for (int pass = 0; pass < 100000 && got.size() < flood.size(); ++pass) {
    send(sent);
    IdleWait(0);
    got += TakeAll(0);
  }
  EXPECT_EQ(got.size(), flood.size()) << "the line never read all of it";
  EXPECT_TRUE(got == flood.substr(0, got.size())) << "the door's input is not what he sent";
  EXPECT_TRUE(HostLineCarrier(0));
}

TEST_F(CallerTerminalTest, PlainAndFixedLinesAskNothing) {
  const struct {
    const char* Options;
    const char* Charset;
  } cases[] = {{"", "cp437"}, {",utf8", "utf8"}};
  for (const auto& c : cases) {
    SocketCaller caller(1, c.Options);
    ASSERT_TRUE(HostLineRequest(0));
    EXPECT_EQ(HostLineCharset(0), c.Charset) << c.Options;
    EXPECT_TRUE(HostLineStatus(0).Room) << c.Options;
    Put(0, "ok");
    EXPECT_EQ(caller.Read(2), "ok") << c.Options << ": something was asked";
    ResetHostLines();
  }
  EXPECT_EQ(HostLineCharset(0), "") << "no line, no character set";
}

// ---- The window, told ----

TEST_F(CallerTerminalTest, TelnetTakesTheWindowSizeTheCallerTells) {
  const struct {
    const char* Name;
    std::string Answer;
    bool Told;
    int Columns, Rows;
  } cases[] = {
      {"40x20", {IAC, WILL, NAWS, IAC, SB, NAWS, 0, 40, 0, 20, IAC, SE}, true, 40, 20},
      {"80x25", {IAC, WILL, NAWS, IAC, SB, NAWS, 0, 80, 0, 25, IAC, SE}, true, 80, 25},
      {"255 columns (IAC doubled)", {IAC, WILL, NAWS, IAC, SB, NAWS, 0, IAC, IAC, 0, 30, IAC, SE}, true, 255, 30},
      {"300x1000", {IAC, WILL, NAWS, IAC, SB, NAWS, 1, 44, 3, char(232), IAC, SE}, true, 300, 1000},
      {"refused", {IAC, WONT, NAWS}, false, 0, 0},
  };
  for (const auto& c : cases) {
    SocketCaller caller(1, ",telnet");
    ASSERT_TRUE(HostLineRequest(0));
    EXPECT_EQ(caller.Read(TelnetOffer().size()), TelnetOffer()) << c.Name;
    EXPECT_TRUE(HostLineAsking(0)) << c.Name;
    caller.Type(c.Answer + "k");
    ASSERT_TRUE(PumpUntil([] { return HostLineInputCount(0) == 1; })) << c.Name;
    EXPECT_FALSE(HostLineAsking(0)) << c.Name << ": the answer was not taken for one";
    int columns = -1, rows = -1;
    EXPECT_EQ(HostLineWindow(0, columns, rows), c.Told) << c.Name;
    EXPECT_EQ(columns, c.Columns) << c.Name;
    EXPECT_EQ(rows, c.Rows) << c.Name;
    EXPECT_EQ(TakeAll(0), "k") << c.Name << ": the negotiation became input";
    EXPECT_EQ(caller.ReadNow(), "") << c.Name << ": the door answered what needs no answer";
    ResetHostLines();
  }
}

// A window the caller changes is taken as he tells it.
TEST_F(CallerTerminalTest, ANewWindowSizeReplacesTheOld) {
  SocketCaller caller(1, ",telnet");
  ASSERT_TRUE(HostLineRequest(0));
  caller.Read(TelnetOffer().size());
  caller.Type({IAC, WILL, NAWS, IAC, SB, NAWS, 0, 80, 0, 25, IAC, SE});
  HostLineAwaitTerminal(0);
  caller.Type({IAC, SB, NAWS, 0, 60, 0, 20, IAC, SE, 'k'});
  ASSERT_TRUE(PumpUntil([] { return HostLineInputCount(0) == 1; }));
  int columns = 0, rows = 0;
  EXPECT_TRUE(HostLineWindow(0, columns, rows));
  EXPECT_EQ(columns, 60);
  EXPECT_EQ(rows, 20);
}

// ---- Answers one byte a write ----

// The caller's telnet program and terminal answer everything the door
// asked, one byte a write with the line pumped between: the line finds
// what it finds when the same bytes come in one write.
TEST_F(CallerTerminalTest, TelnetAnswersThatArriveOneByteAWriteReadAsWhole) {
  const std::string answers = std::string{IAC, DO, ECHO, IAC, DO, SGA, IAC, WILL, SGA, IAC, WILL, NAWS, IAC, SB,
                                          NAWS, 0, 100, 0, IAC, IAC, IAC, SE} +
                              "k\x1b[2;5R" "\xc3\xa9" "\x1b[2;6R" "\r\n" "z";
  struct Found {
    std::string Input, Charset, Answered;
    int Columns{0}, Rows{0};
  };
  auto visit = [&](bool oneByteAWrite) {
    SocketCaller caller(1, ",telnet,utf8=auto");
    EXPECT_TRUE(HostLineRequest(0));
    EXPECT_EQ(caller.Read(TelnetOffer().size() + Question.size()), TelnetOffer() + Question);
    if (oneByteAWrite) {
      for (char byte : answers) {
        caller.Type(std::string(1, byte));
        IdleWait(0);
      }
    } else {
      caller.Type(answers);
    }
    HostLineAwaitTerminal(0);
    PumpUntil([] { return HostLineInputCount(0) >= 4; });
    Found found;
    found.Input = TakeAll(0);
    found.Charset = HostLineCharset(0);
    HostLineWindow(0, found.Columns, found.Rows);
    found.Answered = caller.ReadNow();
    ResetHostLines();
    return found;
  };
  Found whole = visit(false);
  EXPECT_EQ(whole.Input, "k\x82\rz");
  EXPECT_EQ(whole.Charset, "utf8");
  EXPECT_EQ(whole.Columns, 100);
  EXPECT_EQ(whole.Rows, 255);
  EXPECT_EQ(whole.Answered, "\x1b[2;5H\x1b[K") << "only the erasing: everything else was settled";
  Found split = visit(true);
  EXPECT_EQ(split.Input, whole.Input);
  EXPECT_EQ(split.Charset, whole.Charset);
  EXPECT_EQ(split.Columns, whole.Columns);
  EXPECT_EQ(split.Rows, whole.Rows);
  EXPECT_EQ(split.Answered, whole.Answered);
}

}  // namespace
