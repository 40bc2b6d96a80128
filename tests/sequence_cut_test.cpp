// A line that goes down for a signal or a stall: the caller's stream never
// ends inside an escape sequence, a telnet command or a UTF-8 character.

#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "platform/lines/hostline.h"
#include "platform/lines/sequence_cut.h"
#include "serial_lines.h"

namespace {

TEST(SequenceCutTest, TheRestOfACutSequence) {
  const struct {
    const char* Name;
    std::string Sent, Pending;
    bool Telnet, Utf8;
    size_t Rest;
  } cases[] = {
      {"text", "Hello", "world", false, false, 0},
      {"after a whole sequence", "a\x1b[1;31m", "b", false, false, 0},
      {"a bare ESC", "] \x1b", "[1;33mx", false, false, 6},
      {"inside the parameters", "x\x1b[1;3", "3mZ", false, false, 2},
      {"after the bracket", "\x1b[", "2J\x1b[H", false, false, 2},
      {"a two-byte sequence", "\x1b", "7text", false, false, 1},
      {"an intermediate", "\x1b(", "Bq", false, false, 1},
      {"ESC ESC starts anew", "\x1b", "\x1b[0m", false, false, 4},
      {"CAN cancels", "\x1b[1;", "\x18z", false, false, 1},
      {"a control inside", "\x1b[1", "\r;2H", false, false, 4},
      {"the rest not yet there", "\x1b[1;", "3", false, false, 1},
      {"an ESC long done", "\x1b[0mplain text after it", "\x1b[", false, false, 0},
      {"a lone IAC", "a\xff", "\xfbx", true, false, 2},
      {"IAC IAC is data", "a\xff\xff", "\xfbx", true, false, 0},
      {"an odd run of IAC", "\xff\xff\xff", "\xff", true, false, 1},
      {"a verb without its option", "\xff\xfd", "\x1fq", true, false, 1},
      {"a subnegotiation", "\xff", "\xfa\x1f\x01\x50\xff\xf0z", true, false, 6},
      {"not telnet: 0xFF is a glyph", "a\xff", "\xfbx", false, false, 0},
      {"a cut UTF-8 character", "\xe2\x95", "\x94\xe2", false, true, 1},
      {"a lead byte alone", "a\xc3", "\xa9", false, true, 1},
      {"a whole UTF-8 character", "\xe2\x95\x94", "x", false, true, 0},
      {"code page 437 high bytes", "a\xc3", "\xa9", false, false, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SequenceRest(c.Sent, c.Pending, c.Telnet, c.Utf8), c.Rest) << c.Name;
}

class WholeSequencesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetSerial();
    InstallSignalHandlers();
  }
  void TearDown() override { ResetSerial(); }
};

// The door's screens are colour sequences and text, here one colour and
// one to five X in turn (so that the kernel's short writes, which come in
// chunks of its own size, fall anywhere).
const std::string Colour = "\x1b[1;31m";

std::string Screen(size_t units) {
  std::string screen;
  for (size_t i = 0; i < units; ++i) screen += Colour + std::string(1 + i % 5, 'X');
  return screen;
}

bool EndsWhole(const std::string& stream) {
  size_t last = stream.rfind('\x1b');
  return last == std::string::npos || stream.size() - last >= Colour.size();
}

// The caller reads while the door writes, and the signal comes when what
// was written ends inside a sequence: cut by the kernel's short write (he
// reads a little at a time, the line holds the rest), or where the door
// had got to when the line wrote all it had (he reads everything). The door
// goes on until its next wait, as it does; what he gets ends with that
// sequence completed, and nothing after it.
TEST_F(WholeSequencesTest, ASignalAfterACutSequenceCompletesIt) {
  for (bool shortWrite : {true, false}) {
    SocketCaller caller(1);
    caller.ShrinkBuffers();
    ASSERT_TRUE(HostLineRequest(0));
    const std::string screen = Screen(100000);
    size_t put = 0;
    std::string got;
    bool cut = false;
    for (int pass = 0; pass < 500 && !cut; ++pass) {
      while (HostLineOutputPending(0) + 16 <= HostLineOutputCapacity(0))
        ASSERT_TRUE(HostLineSend(0, uint8_t(screen[put++])));
      IdleWait(0);
      if (shortWrite) {
        char some[1000];
        ssize_t n = read(caller.Peer(), some, sizeof some);
        if (n > 0) got.append(some, size_t(n));
      } else {
        got += caller.ReadNow();
      }
      size_t written = put - HostLineOutputPending(0);
      cut = (HostLineOutputPending(0) > 0) == shortWrite && !EndsWhole(screen.substr(0, written));
    }
    ASSERT_TRUE(cut) << (shortWrite ? "no short write" : "no write of all") << " ever cut a sequence";
    size_t written = put - HostLineOutputPending(0);
    size_t end = screen.rfind('\x1b', written - 1) + Colour.size();  // the cut sequence's end
    std::raise(SIGTERM);
    for (int more = 0; more < 64; ++more) HostLineSend(0, uint8_t(screen[put++]));
    got += caller.ReadNow();  // he reads on, so the line has room for the rest
    IdleWait(0);
    EXPECT_FALSE(HostLineCarrier(0));
    got += caller.ReadNow();
    EXPECT_TRUE(EndsWhole(got)) << "the stream ends with " << got.substr(got.size() - 8);
    EXPECT_EQ(got, screen.substr(0, got.size()));
    EXPECT_EQ(got.size(), end) << "more went out than the cut sequence's rest";
    ResetSerial();
    InstallSignalHandlers();
  }
}

// The door was waiting, the line idle, when the signal came: what the door
// begins to send before the line goes down (its goodbye) is not begun on
// the wire, not even the first byte an idle line would write at once.
TEST_F(WholeSequencesTest, NothingTheDoorBeginsAfterASignalGoesOut) {
  SocketCaller caller(1, ",telnet");
  ASSERT_TRUE(HostLineRequest(0));
  Put(0, "prompt ");
  IdleWait(0);  // written, and the line idle at the wait
  std::string before = caller.Read(1);
  std::raise(SIGTERM);
  for (char c : std::string("\x1b[2J\x1b[Hbye")) HostLineSend(0, uint8_t(c));
  IdleWait(0);
  EXPECT_FALSE(HostLineCarrier(0));
  std::string after = caller.ReadNow();
  EXPECT_EQ((before + after).substr((before + after).size() - 7), "prompt ") << "sent after the signal: " << after;
}

}  // namespace
