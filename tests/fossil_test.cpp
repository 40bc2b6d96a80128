// The FOSSIL side: the front-end's calls and speed tables, and the
// platform's INT 14h driver over a host line.

#include <gtest/gtest.h>

#include <vector>

#include "comm/comm.h"
#include "comm/fossil.h"
#include "platform/pc/bios.h"
#include "platform/pc/fossil.h"
#include "platform/pc/memory.h"
#include "serial_lines.h"

namespace {

// ---- Speed tables ----

struct SpeedCase {
  int32_t Speed;
  uint8_t Ordinary;
  uint8_t Bnu;
  // The flag expected from the BNU table; the ordinary table must give false for each speed. It
  // tells apart speeds that share a code: 115200 and 1200 both expect 0x83, the first with the
  // flag set.
  bool BnuMagic;
};

TEST(FossilSpeedTest, BothTables) {
  // Pairs such as 76801 and 76800 sit on either side of a step: the ordinary code goes from 0x83
  // to 0x63 there, while the BNU code first changes at 57600. Zero, a negative speed and the odd
  // 3000 get 0x03, the same as 19200.
  const SpeedCase cases[] = {
      {115200, 0x83, 0x83, true},  {76801, 0x83, 0x83, true},  {76800, 0x63, 0x83, true},
      {57601, 0x63, 0x83, true},   {57600, 0x43, 0x63, true},  {38401, 0x43, 0x63, true},
      {38400, 0x23, 0x23, false},  {19201, 0x23, 0x23, false}, {19200, 0x03, 0x03, false},
      {14400, 0x03, 0x03, false},  {9601, 0x03, 0x03, false},  {9600, 0xE3, 0xE3, false},
      {4800, 0xC3, 0xC3, false},   {2400, 0xA3, 0xA3, false},  {1200, 0x83, 0x83, false},
      {600, 0x63, 0x63, false},    {300, 0x43, 0x43, false},   {110, 0x03, 0x03, false},
      {0, 0x03, 0x03, false},      {-1, 0x03, 0x03, false},    {3000, 0x03, 0x03, false},
  };
  for (const auto& c : cases) {
    // Starts true so the ordinary call has to clear it; the BNU call then finds it false and has
    // to set it for the rows that expect it.
    bool magic = true;
    EXPECT_EQ(FossilSpeedCode(c.Speed, false, magic), c.Ordinary) << c.Speed;
    EXPECT_FALSE(magic) << c.Speed;
    EXPECT_EQ(FossilSpeedCode(c.Speed, true, magic), c.Bnu) << c.Speed;
    EXPECT_EQ(magic, c.BnuMagic) << c.Speed;
  }
}

// ---- The front-end's calls, seen by a recording driver ----

struct Call {
  uint8_t Ah, Al;
  uint16_t Bx, Cx, Dx;
};

class FossilFrontEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetSerial();
    ClearIntrAnswers();
    // The lambda holds the fixture's this pointer, so TearDown clears the answer before the
    // fixture is gone. Tests change status_, initAnswer_ or ident_ between calls to change what
    // the next interrupt returns.
    InstallIntrAnswer([this](uint8_t number, Registers& r) {
      if (number != 0x14) return false;
      // Recorded before the switch, because an answer overwrites AX and would hide the requested
      // function and character.
      calls_.push_back({r.ah(), r.al(), r.bx, r.cx, r.dx});
      switch (r.ah()) {
        case 0x03:
          r.ax = status_;
          break;
        case 0x02:
          r.ax = 'k';
          break;
        case 0x04:
          r.ax = initAnswer_;
          break;
        case 0x1B:
          // The identification text at 1234:0010.
          for (size_t i = 0; i <= ident_.size(); ++i)
            PokeByte(0x1234, uint16_t(0x10 + i), i < ident_.size() ? uint8_t(ident_[i]) : 0);
          // The far pointer takes bytes 4 to 7, so both the buffer and the count in CX must cover
          // 8 bytes. It goes in low byte first, offset before segment: 10 00 34 12 is 1234:0010.
          if (r.buffer && r.bufferSize >= 8 && r.cx >= 8) {
            r.buffer[4] = 0x10;
            r.buffer[5] = 0x00;
            r.buffer[6] = 0x34;
            r.buffer[7] = 0x12;
          }
          break;
      }
      return true;
    });
  }
  void TearDown() override {
    ClearIntrAnswers();
    ResetSerial();
  }
  std::vector<Call> calls_;
  // AH is the line status and AL the modem status. 0x60 in AH has bit 0 clear, so no input waits;
  // 0x88 in AL has the carrier bit 0x80 set.
  uint16_t status_{0x6088};
  uint16_t initAnswer_{0x1954};
  std::string ident_{"Some FOSSIL"};
};

TEST_F(FossilFrontEndTest, IdentificationAndBnuDetection) {
  struct {
    std::string Text;
    std::string Shown;
    bool Bnu;
  } cases[] = {
      {"BNU FOSSIL driver 1.70", "BNU FOSSIL driver 1.70", true},
      {"my bnu clone", "my bnu clone", true},
      {"X00 FOSSIL", "X00 FOSSIL", false},
      {std::string(70, 'A'), std::string(61, 'A'), false},
      {"", "", false},
  };
  for (const auto& c : cases) {
    // CommUseFossil sets FossilIsBnu but does not clear it, so without this reset the X00 row
    // would still see the flag from the BNU rows before it.
    ResetComm();
    ident_ = c.Text;
    calls_.clear();
    std::string ident;
    CommUseFossil(ident);
    EXPECT_EQ(CommDriver, 0);
    EXPECT_EQ(ident, c.Shown);
    EXPECT_EQ(FossilIsBnu, c.Bnu) << c.Text;
    ASSERT_EQ(calls_.size(), 1u);
    EXPECT_EQ(calls_[0].Ah, 0x1B);
    EXPECT_EQ(calls_[0].Cx, 19);
    EXPECT_EQ(calls_[0].Dx, 0) << "FossilPort before any open";
  }
  std::string ident;
  ident_ = "BNU";
  CommUseFossil(ident);
  ident_ = "X00";
  CommUseFossil(ident);
  EXPECT_TRUE(FossilIsBnu) << "never cleared once set";
}

TEST_F(FossilFrontEndTest, OpenDeinitialisesThenInitialises) {
  std::string ident;
  CommUseFossil(ident);
  calls_.clear();
  CommOpen(2);
  ASSERT_EQ(calls_.size(), 2u);
  EXPECT_EQ(calls_[0].Ah, 0x05);
  EXPECT_EQ(calls_[1].Ah, 0x04);
  EXPECT_EQ(calls_[1].Bx, 0);
  // Ports count from 1 in the front-end and from 0 in DX, so CommOpen(2) asks for port 1.
  EXPECT_EQ(calls_[1].Dx, 1);
  EXPECT_TRUE(CommOpened);
  initAnswer_ = 0x0000;
  CommOpen(2);
  EXPECT_FALSE(CommOpened);
}

TEST_F(FossilFrontEndTest, SpeedRegistersForBnu) {
  ident_ = "BNU";
  std::string ident;
  CommUseFossil(ident);
  CommOpen(1);
  calls_.clear();
  CommSetSpeed(115200);
  CommSetSpeed(9600);
  ASSERT_EQ(calls_.size(), 2u);
  EXPECT_EQ(calls_[0].Ah, 0x00);
  EXPECT_EQ(calls_[0].Al, 0x83);
  // Both registers carry the marker that goes with the flag from FossilSpeedCode. At 9600 they
  // must be back at zero, so nothing from the previous call is left in them.
  EXPECT_EQ(calls_[0].Bx, 0x69DC);
  EXPECT_EQ(calls_[0].Cx, 0x69DC);
  EXPECT_EQ(calls_[1].Al, 0xE3);
  EXPECT_EQ(calls_[1].Bx, 0);
  EXPECT_EQ(calls_[1].Cx, 0);
}

TEST_F(FossilFrontEndTest, ReadOnlyReceivesWhenDataIsWaiting) {
  std::string ident;
  CommUseFossil(ident);
  CommOpen(1);
  calls_.clear();
  status_ = 0x6088;  // no data
  char c = 'x';
  CommReadChar(c);
  EXPECT_EQ(c, '\0');
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(calls_[0].Ah, 0x03);
  status_ = 0x6188;
  CommReadChar(c);
  EXPECT_EQ(c, 'k');
  // Status from the first read, then status and receive from the second; a receive is issued only
  // once bit 0 of AH shows a byte.
  ASSERT_EQ(calls_.size(), 3u);
  EXPECT_EQ(calls_[2].Ah, 0x02);
  EXPECT_TRUE(CommCharReady());
  EXPECT_TRUE(CommCarrier());
  // Clears bit 0 of AH and bit 0x80 of AL together, taking away both waiting input and carrier.
  status_ = 0x6008;
  EXPECT_FALSE(CommCharReady());
  EXPECT_FALSE(CommCarrier());
}

TEST_F(FossilFrontEndTest, SendFlushAndCloseCalls) {
  std::string ident;
  CommUseFossil(ident);
  CommOpen(3);
  calls_.clear();
  CommSendChar('Z');
  CommFlushOutput();
  CommClose(1);
  ASSERT_EQ(calls_.size(), 3u);
  EXPECT_EQ(calls_[0].Ah, 0x01);
  EXPECT_EQ(calls_[0].Al, 'Z');
  EXPECT_EQ(calls_[1].Ah, 0x08);
  EXPECT_EQ(calls_[2].Ah, 0x05);
  for (const auto& c : calls_) EXPECT_EQ(c.Dx, 2) << "the opened port, not CommClose's";
}

// ---- The platform's driver ----

class FossilDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetSerial();
    testing::internal::CaptureStderr();
  }
  void TearDown() override {
    testing::internal::GetCapturedStderr();
    ResetSerial();
  }
};

// Runs one driver call and returns the registers as the driver left them. The information block
// also needs CX and a buffer, so its tests fill the registers themselves.
Registers Fossil(uint8_t function, uint16_t port, uint8_t al = 0) {
  Registers r;
  r.setAh(function);
  r.setAl(al);
  r.dx = port;
  FossilInterrupt(r);
  return r;
}

TEST_F(FossilDriverTest, InitialiseAnswersOnlyForAPortWithALine) {
  // SocketCaller counts COM ports from 1 and DX counts from 0, so this caller is on port 1 while
  // port 0 has no line.
  SocketCaller caller(2);
  EXPECT_EQ(Fossil(0x04, 1).ax, 0x1954);
  EXPECT_NE(Fossil(0x04, 0).ax, 0x1954);
  EXPECT_NE(Fossil(0x04, 7).ax, 0x1954);
  EXPECT_EQ(Fossil(0x03, 1).al() & 0x88, 0x88) << "carrier and the always-set bit";
  EXPECT_EQ(Fossil(0x03, 0).al() & 0x80, 0);
}

TEST_F(FossilDriverTest, TransmitReceiveAndStatus) {
  SocketCaller caller(1);
  ASSERT_EQ(Fossil(0x04, 0).ax, 0x1954);
  EXPECT_EQ(Fossil(0x03, 0).ah() & 0x61, 0x60) << "no input, room and empty output";
  for (char c : std::string("Lucy barks.")) Fossil(0x01, 0, uint8_t(c));
  Fossil(0x08, 0);
  EXPECT_EQ(caller.ReadNow(), "Lucy barks.");
  caller.Type("w");
  ASSERT_TRUE(PumpUntil([] { return (Fossil(0x03, 0).ah() & 0x01) != 0; }));
  Registers got = Fossil(0x02, 0);
  EXPECT_EQ(got.ah(), 0);
  EXPECT_EQ(got.al(), 'w');
  caller.Hangup();
  ASSERT_TRUE(PumpUntil([] { return (Fossil(0x03, 0).al() & 0x80) == 0; }));
  EXPECT_EQ(Fossil(0x02, 0).ah() & 0x80, 0x80) << "receive gives up without carrier";
}

TEST_F(FossilDriverTest, InformationBlockPointsAtTheIdentification) {
  struct {
    const char* Env;
    std::string Expected;
  } cases[] = {{nullptr, "Wardwhistle FOSSIL for Linux"}, {"BNU 1.70 test", "BNU 1.70 test"}};
  for (const auto& c : cases) {
    if (c.Env)
      setenv("WARDWHISTLE_FOSSIL_ID", c.Env, 1);
    else
      unsetenv("WARDWHISTLE_FOSSIL_ID");
    uint8_t block[19] = {};
    Registers r;
    r.setAh(0x1B);
    r.cx = 19;
    r.buffer = block;
    r.bufferSize = 19;
    FossilInterrupt(r);
    EXPECT_EQ(r.ax, 19);
    EXPECT_EQ(block[0], 19);
    EXPECT_EQ(block[2], 5) << "FOSSIL revision";
    uint16_t offset = uint16_t(block[4] | (block[5] << 8));
    uint16_t segment = uint16_t(block[6] | (block[7] << 8));
    std::string text;
    for (uint16_t i = 0; PeekByte(segment, uint16_t(offset + i)) != 0 && i < 300; ++i)
      text += char(PeekByte(segment, uint16_t(offset + i)));
    EXPECT_EQ(text, c.Expected);
  }
}

TEST_F(FossilDriverTest, ShortBufferGetsOnlyWhatFits) {
  uint8_t block[8];
  // Filler that shows up a stray write: the buffer is given as 4 bytes although CX asks for 19,
  // and AX must return the 4 that fit.
  std::fill(std::begin(block), std::end(block), 0xEE);
  Registers r;
  r.setAh(0x1B);
  r.cx = 19;
  r.buffer = block;
  r.bufferSize = 4;
  FossilInterrupt(r);
  EXPECT_EQ(r.ax, 4);
  EXPECT_EQ(block[4], 0xEE) << "nothing written past the buffer";
}

}  // namespace
