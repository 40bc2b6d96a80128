// The internal UART driver against the emulated 8250s and 8259s.

#include <gtest/gtest.h>

#include "comm/uart.h"
#include "platform/pc/bus.h"
#include "platform/pc/uart_model.h"
#include "serial_lines.h"

namespace {

// Opens ports of the UART driver, plays a caller on the other end, and checks both what the driver
// answers and what it left in the chip and interrupt controller models. Driver ports count from 1
// and model indexes from 0, so UartOpen(1) is seen through UartModelDivisor(0). A test with a
// SocketCaller makes it before UartOpen, since opening raises DTR, which connects the line. Input
// comes by way of interrupts, so tests wait with PumpUntil before they look at the ring.
constexpr uint16_t Com1 = 0x3F8;

// Each test starts and ends with reset serial state, because the vectors, interrupt masks and port
// settings it changes are global.
class UartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetSerial();
    testing::internal::CaptureStderr();  // ports without a line say so
  }
  void TearDown() override {
    // Runs even when an ASSERT left the test early, so an open port cannot carry its vector into
    // the next test. The capture begun in SetUp must be ended here, as googletest allows one
    // stderr capture at a time.
    UartCloseAll();
    testing::internal::GetCapturedStderr();
    ResetSerial();
  }
};

struct DivisorCase {
  int32_t Speed;
  uint16_t Divisor;
};

TEST_F(UartTest, SpeedProgramsTheRoundedClampedDivisor) {
  // The divisor is 115200 / speed, kept between 1 and 384. So 2400 gives 48, while 110 would give
  // 1047 and is held at 384, the divisor of 300 baud. Zero and negative speeds also give 384, and
  // 230400 (one half) gives 1.
  const DivisorCase cases[] = {{0, 384},     {110, 384},   {-9600, 384}, {300, 384},
                               {2400, 48},   {19200, 6},   {38400, 3},   {57600, 2},
                               {14400, 8},   {115200, 1},  {230400, 1}};
  ASSERT_TRUE(UartOpen(1, 64, 64));
  for (const auto& c : cases) {
    UartSetLine(1, c.Speed, 8, 'N', 1);
    EXPECT_EQ(UartModelDivisor(0), c.Divisor) << "speed " << c.Speed;
    // The divisor shares its addresses with the data and IER registers while LCR bit 7 is set.
    // 0x03 shows that bit clear again, with 8N1 kept.
    EXPECT_EQ(UartModelLineControl(0), 0x03) << "latch closed again";
  }
}

struct LineControlCase {
  uint8_t DataBits;
  char Parity;
  uint8_t StopBits;
  uint8_t Lcr;
};

TEST_F(UartTest, LineControlFromDataBitsParityAndStopBits) {
  // Bits 0-1 hold data bits minus 5, bit 2 a second stop bit, bits 3-5 the parity. {7, 'e', 2} is
  // 0x02 + 0x04 + 0x18 = 0x1E. Values out of range fall back: 9 data bits to 8, parity 'X' to
  // none, 3 stop bits to one.
  const LineControlCase cases[] = {{8, 'N', 1, 0x03}, {7, 'e', 2, 0x1E}, {5, 'O', 1, 0x08},
                                   {9, 'N', 1, 0x03}, {8, 'M', 1, 0x2B}, {6, 'S', 2, 0x3D},
                                   {8, 'X', 3, 0x03}};
  ASSERT_TRUE(UartOpen(1, 64, 64));
  for (const auto& c : cases) {
    UartSetLine(1, 2400, c.DataBits, c.Parity, c.StopBits);
    EXPECT_EQ(UartModelLineControl(0), c.Lcr) << int(c.DataBits) << c.Parity << int(c.StopBits);
  }
}

TEST_F(UartTest, OpenProgramsThePortAndClaimsTheIrq) {
  PortOut(Com1 + 1, 0x05);  // what earlier software left in IER
  ASSERT_TRUE(UartOpen(1, 64, 64));
  // Receive, line status and modem status are enabled (1 + 4 + 8). The transmit bit, 0x02, stays
  // off while there is nothing to send.
  EXPECT_EQ(UartModelInterruptEnable(0), 0x0D);
  // DTR, RTS and OUT2; without OUT2 the chip's interrupt never reaches the controller.
  EXPECT_EQ(UartModelModemControl(0), 0x0B);
  // IRQ 4 arrives at vector 8 + 4 = 0x0C, and its mask bit is 1 << 4 = 0x10.
  EXPECT_EQ(GetVector(0x0C), &UartInterrupt);
  EXPECT_EQ(MasterPic().Imr & 0x10, 0);
  EXPECT_FALSE(IrqAbove7);
  EXPECT_FALSE(UartOpen(1, 64, 64)) << "already open";

  UartClose(1);
  EXPECT_FALSE(UartIsOpen(1));
  EXPECT_EQ(UartModelInterruptEnable(0), 0x05) << "saved IER restored";
  EXPECT_EQ(UartModelModemControl(0), 0x0B) << "DTR stays on";
  EXPECT_EQ(GetVector(0x0C), &UnclaimedInterrupt);
  EXPECT_NE(MasterPic().Imr & 0x10, 0);
}

TEST_F(UartTest, PortsOutsideOneToFourAndEmptyRingsAreRefused) {
  EXPECT_FALSE(UartOpen(0, 64, 64));
  EXPECT_FALSE(UartOpen(5, 64, 64));
  EXPECT_FALSE(UartOpen(1, 0, 64));
  EXPECT_FALSE(UartOpen(1, 64, 0));
  UartSetPort(2, 0x2F8, 16);
  EXPECT_FALSE(UartOpen(2, 64, 64)) << "no IRQ 16 on a PC";
  EXPECT_EQ(UartGetChar(5), 0);
  EXPECT_FALSE(UartCarrier(0));
  UartPutChar(7, 'x');  // nothing happens
  // Every open of port 1 above was refused, and a closed port reports both rings empty.
  EXPECT_EQ(UartStatus(1), RxEmpty | TxEmpty);
}

TEST_F(UartTest, ReceivedBytesReachTheRingInOrder) {
  SocketCaller caller(1);
  ASSERT_TRUE(UartOpen(1, 64, 64));
  UartSetLine(1, 2400, 8, 'N', 1);
  EXPECT_TRUE(UartCarrier(1));
  caller.Type("hi\r");
  ASSERT_TRUE(PumpUntil([] { return UartReceived(1) == 3; }));
  EXPECT_EQ(UartGetChar(1), 'h');
  EXPECT_EQ(UartGetChar(1), 'i');
  EXPECT_EQ(UartGetChar(1), '\r');
  EXPECT_EQ(UartGetChar(1), 0) << "NUL once the ring is empty";
  EXPECT_EQ(UartStatus(1) & RxEmpty, RxEmpty);
  EXPECT_EQ(MasterPic().Isr, 0) << "the handler ended its interrupt";
}

TEST_F(UartTest, FullReceiveRingDropsTheNextByte) {
  SocketCaller caller(1);
  ASSERT_TRUE(UartOpen(1, 8, 8));
  UartSetLine(1, 2400, 8, 'N', 1);
  caller.Type("ABCDEFGH");
  ASSERT_TRUE(PumpUntil([] { return UartReceived(1) == 8; }));
  EXPECT_EQ(UartStatus(1) & (RxFull | RxEmpty | RxDropped), RxFull)
      << "exactly the ring size is full and still has bytes ready";
  caller.Type("I");
  ASSERT_TRUE(PumpUntil([] { return (UartStatus(1) & RxDropped) != 0; }));
  EXPECT_EQ(UartGetChar(1), 'A');
  EXPECT_EQ(UartStatus(1) & (RxFull | RxDropped), 0) << "taking a byte clears full and dropped";
  std::string rest;
  // NUL marks the empty ring, so this loop suits only text without NUL bytes.
  for (uint8_t c; (c = UartGetChar(1)) != 0;) rest += char(c);
  EXPECT_EQ(rest, "BCDEFGH");
  caller.Type("J");
  ASSERT_TRUE(PumpUntil([] { return UartReceived(1) == 1; }));
  EXPECT_EQ(UartGetChar(1), 'J') << "the ring wraps";
}

TEST_F(UartTest, TransmittedBytesReachTheLine) {
  SocketCaller caller(1);
  ASSERT_TRUE(UartOpen(1, 8, 4));
  UartSetLine(1, 115200, 8, 'N', 1);
  const std::string text = "Welcome to the ward, more than one ring's worth.\r\n";
  // 50 bytes pass through a transmit ring of 4, so UartPutChar has to wait for room rather than
  // lose bytes.
  for (char c : text) UartPutChar(1, uint8_t(c));
  UartWaitSent(1);
  EXPECT_EQ(UartStatus(1) & TxEmpty, TxEmpty);
  EXPECT_EQ(UartModelInterruptEnable(0) & 0x02, 0) << "transmit interrupt off when done";
  EXPECT_EQ(caller.Read(text.size()), text);
}

TEST_F(UartTest, TwoPortsOnOneIrqShareTheHandlerUntilTheLastCloses) {
  SocketCaller caller(3);
  ASSERT_TRUE(UartOpen(1, 16, 16));
  ASSERT_TRUE(UartOpen(3, 16, 16));
  UartSetLine(3, 9600, 8, 'N', 1);
  // COM1 and COM3 share IRQ 4, so closing one must leave the vector and the mask alone.
  UartClose(1);
  EXPECT_EQ(GetVector(0x0C), &UartInterrupt);
  EXPECT_EQ(MasterPic().Imr & 0x10, 0);
  caller.Type("k");
  ASSERT_TRUE(PumpUntil([] { return UartReceived(3) == 1; })) << "COM3 still served";
  EXPECT_EQ(UartGetChar(3), 'k');
  UartPutChar(3, 'z');
  EXPECT_EQ(caller.Read(1), "z");

  UartClose(3);
  EXPECT_EQ(GetVector(0x0C), &UnclaimedInterrupt) << "the vector from before the first open";
  EXPECT_NE(MasterPic().Imr & 0x10, 0);
}

TEST_F(UartTest, IrqAboveSevenGoesThroughTheSlave) {
  SocketCaller caller(1, ",irq=10");
  UartSetPort(1, Com1, 10);
  ASSERT_TRUE(UartOpen(1, 16, 16));
  EXPECT_TRUE(IrqAbove7);
  EXPECT_TRUE(SlaveEoi);
  // IRQ 10 is input 2 of the slave, hence vector 0x70 + 2 and slave mask bit 0x04. The same bit on
  // the master is IRQ 2, the cascade.
  EXPECT_EQ(GetVector(0x72), &UartInterrupt);
  EXPECT_EQ(MasterPic().Imr & 0x04, 0) << "cascade unmasked";
  EXPECT_EQ(SlavePic().Imr & 0x04, 0);
  UartSetLine(1, 38400, 8, 'N', 1);
  uint64_t before = DeliveredInterrupts();
  caller.Type("q");
  ASSERT_TRUE(PumpUntil([] { return UartReceived(1) == 1; }));
  EXPECT_GT(DeliveredInterrupts(), before);
  EXPECT_EQ(SlavePic().Isr, 0) << "slave's end of interrupt";
  EXPECT_EQ(MasterPic().Isr, 0);
  // A second byte proves both controllers were acknowledged: an interrupt still in service would
  // hold this one back. 'q' was not taken, so the count goes to 2.
  caller.Type("r");
  ASSERT_TRUE(PumpUntil([] { return UartReceived(1) == 2; })) << "and the next one comes";

  UartClose(1);
  EXPECT_NE(SlavePic().Imr & 0x04, 0);
  EXPECT_EQ(GetVector(0x72), &UnclaimedInterrupt);
}

TEST_F(UartTest, FifosLeftOnAreSwitchedOffAtOpen) {
  UartModelStartFifosOn(0);
  // IIR bits 6 and 7 read as set while a 16550's FIFOs are on.
  EXPECT_EQ(PortIn(Com1 + 2) & 0xC0, 0xC0);
  ASSERT_TRUE(UartOpen(1, 16, 16));
  EXPECT_FALSE(UartModelFifosOn(0));
  EXPECT_EQ(PortIn(Com1 + 2) & 0xC0, 0);
}

TEST_F(UartTest, HandlerServesFifoIdentificationValues) {
  SocketCaller caller(1);
  ASSERT_TRUE(UartOpen(1, 16, 16));
  UartSetLine(1, 57600, 8, 'N', 1);
  PortOut(Com1 + 2, 0x01);  // another program turns the FIFOs on again
  ASSERT_TRUE(UartModelFifosOn(0));
  caller.Type("xy");
  // A 16550 reports these as 0xCC, a character time-out; the handler must
  // take the bytes and end, not loop.
  ASSERT_TRUE(PumpUntil([] { return UartReceived(1) == 2; }));
  EXPECT_EQ(UartGetChar(1), 'x');
  EXPECT_EQ(UartGetChar(1), 'y');
  UartPutChar(1, '!');
  UartWaitSent(1);
  EXPECT_EQ(caller.Read(1), "!");
  EXPECT_EQ(MasterPic().Isr, 0);
}

TEST_F(UartTest, CarrierLossRaisesModemStatusInterrupt) {
  SocketCaller caller(1);
  ASSERT_TRUE(UartOpen(1, 16, 16));
  UartSetLine(1, 2400, 8, 'N', 1);
  EXPECT_TRUE(UartCarrier(1));
  EXPECT_FALSE(UartCtsLow(1));
  uint64_t before = DeliveredInterrupts();
  caller.Hangup();
  ASSERT_TRUE(PumpUntil([] { return !UartCarrier(1); }));
  EXPECT_GT(DeliveredInterrupts(), before) << "the modem status change interrupted";
  // Reading MSR clears its low four change bits, so this first read by the test finds zero only if
  // the handler read it before.
  EXPECT_EQ(PortIn(Com1 + 6) & 0x0F, 0) << "the handler read the change bits away";
  EXPECT_TRUE(UartCtsLow(1));
}

TEST_F(UartTest, ClearRingsEmptiesWhatItIsAsked) {
  SocketCaller caller(1);
  ASSERT_TRUE(UartOpen(1, 16, 16));
  UartSetLine(1, 2400, 8, 'N', 1);
  caller.Type("abc");
  ASSERT_TRUE(PumpUntil([] { return UartReceived(1) == 3; }));
  // 'o' names the output ring and 'i' the input ring; the three received bytes must outlast the
  // first call.
  UartClearRings(1, 'o');
  EXPECT_EQ(UartReceived(1), 3);
  UartClearRings(1, 'i');
  EXPECT_EQ(UartReceived(1), 0);
  EXPECT_EQ(UartStatus(1), RxEmpty | TxEmpty);
}

}  // namespace
