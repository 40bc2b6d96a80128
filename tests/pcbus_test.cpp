// The emulated bus: interrupt flag, vectors and the two 8259s, driven by
// the UARTs' transmit interrupt (IER bit 1 with OUT2 raises a request as
// soon as the holding register is empty).

#include <gtest/gtest.h>

#include <vector>

#include "platform/pc/bus.h"
#include "platform/pc/uart_model.h"
#include "serial_lines.h"

namespace {

constexpr uint16_t Com1 = 0x3F8, Com2 = 0x2F8;

std::vector<int> Seen;  // which handler ran, in order
bool SendEoi = true;
PicState MasterDuringHandler, SlaveDuringHandler;
bool FlagDuringHandler = true;

// A handler that quiets its UART by reading IIR (clearing a transmit
// request) and switching the transmit interrupt off.
void Quiet(uint16_t base) {
  PortIn(base + 2);
  PortOut(base + 1, 0);
}

void Com1Handler() {
  Seen.push_back(1);
  FlagDuringHandler = InterruptsEnabled();
  MasterDuringHandler = MasterPic();
  SlaveDuringHandler = SlavePic();
  Quiet(Com1);
  if (SendEoi) PortOut(0x20, 0x20);
}

void Com2Handler() {
  Seen.push_back(2);
  Quiet(Com2);
  if (SendEoi) PortOut(0x20, 0x20);
}

void SlaveHandler() {
  Seen.push_back(11);
  MasterDuringHandler = MasterPic();
  SlaveDuringHandler = SlavePic();
  Quiet(Com1);
  PortOut(0xA0, 0x20);
  PortOut(0x20, 0x20);
}

// A handler that hands COM1 its next byte while it has one: with no line
// to take its time, the holding register is empty again at once, so the
// request falls at the identification read and rises anew before the end
// of interrupt.
int BytesLeft = 0;
void SendingHandler() {
  Seen.push_back(1);
  PortIn(Com1 + 2);
  if (--BytesLeft > 0)
    PortOut(Com1, 'x');
  else
    PortOut(Com1 + 1, 0);
  PortOut(0x20, 0x20);
}

// Asks the UART at base for a transmit interrupt.
void Raise(uint16_t base) {
  PortOut(base + 4, 0x08);  // OUT2 only: DTR stays down, no line needed
  PortOut(base + 1, 0x02);
}

class PcBusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetSerial();
    Seen.clear();
    SendEoi = true;
  }
  void TearDown() override { ResetSerial(); }
};

TEST_F(PcBusTest, StartsAsTheBiosLeavesIt) {
  EXPECT_TRUE(InterruptsEnabled());
  EXPECT_EQ(MasterPic().Imr, 0xFC);
  EXPECT_EQ(SlavePic().Imr, 0xFF);
  EXPECT_EQ(PortIn(0x21), 0xFC);
  EXPECT_EQ(GetVector(0x0C), &UnclaimedInterrupt);
  EXPECT_EQ(PortIn(0x1234), 0xFF) << "nothing answers an unused port";
  EXPECT_EQ(PortIn(Com1 + 5) & 0x60, 0x60) << "transmitter empty";
  EXPECT_EQ(PortIn(Com1 + 2), 0x01) << "nothing pending";
}

TEST_F(PcBusTest, UnclaimedInterruptMasksItsIrq) {
  PortOut(0x21, 0xEC);  // unmask IRQ 4 with nobody on its vector
  Raise(Com1);
  EXPECT_EQ(DeliveredInterrupts(), 1u);
  EXPECT_EQ(MasterPic().Imr & 0x10, 0x10);
  EXPECT_EQ(MasterPic().Isr, 0);
}

TEST_F(PcBusTest, DeliveredWithInterruptsDisabledInsideAndHeldWhileDisabled) {
  SetVector(0x0C, Com1Handler);
  PortOut(0x21, 0xEC);
  DisableInterrupts();
  Raise(Com1);
  EXPECT_TRUE(Seen.empty());
  EXPECT_EQ(MasterPic().Irr & 0x10, 0x10);
  EnableInterrupts();
  ASSERT_EQ(Seen, std::vector<int>{1});
  EXPECT_FALSE(FlagDuringHandler);
  EXPECT_EQ(MasterDuringHandler.Isr, 0x10);
  EXPECT_TRUE(InterruptsEnabled()) << "restored on return";
  EXPECT_EQ(MasterPic().Isr, 0);
}

TEST_F(PcBusTest, MaskedIrqWaitsUntilUnmasked) {
  SetVector(0x0C, Com1Handler);
  Raise(Com1);
  EXPECT_TRUE(Seen.empty());
  PortOut(0x21, 0xEC);
  EXPECT_EQ(Seen, std::vector<int>{1});
}

TEST_F(PcBusTest, LowerIrqNumberGoesFirst) {
  SetVector(0x0C, Com1Handler);
  SetVector(0x0B, Com2Handler);
  PortOut(0x21, 0xE4);  // IRQ 3 and 4
  DisableInterrupts();
  Raise(Com1);
  Raise(Com2);
  EnableInterrupts();
  EXPECT_EQ(Seen, (std::vector<int>{2, 1}));
}

TEST_F(PcBusTest, InServiceBlocksUntilEndOfInterrupt) {
  SetVector(0x0C, Com1Handler);
  PortOut(0x21, 0xEC);
  SendEoi = false;
  Raise(Com1);
  ASSERT_EQ(Seen.size(), 1u);
  EXPECT_EQ(MasterPic().Isr, 0x10);
  PortOut(Com1 + 1, 0x02);  // a new request on the same line
  EXPECT_EQ(Seen.size(), 1u) << "still in service";
  PortOut(0x20, 0x63);  // specific EOI for another level changes nothing
  EXPECT_EQ(Seen.size(), 1u);
  PortOut(0x20, 0x64);  // specific EOI for IRQ 4
  EXPECT_EQ(Seen.size(), 2u);
  PortOut(0x20, 0x20);
  EXPECT_EQ(MasterPic().Isr, 0);
}

TEST_F(PcBusTest, RequestWithdrawnBeforeAcknowledgeIsNotDelivered) {
  SetVector(0x0C, Com1Handler);
  PortOut(0x21, 0xEC);
  DisableInterrupts();
  Raise(Com1);
  PortOut(Com1 + 1, 0x00);
  EnableInterrupts();
  EXPECT_TRUE(Seen.empty());
}

TEST_F(PcBusTest, ARequestThatFallsAndRisesInTheHandlerComesAgainAtOnce) {
  SetVector(0x0C, SendingHandler);
  PortOut(0x21, 0xEC);
  BytesLeft = 3;
  Raise(Com1);
  EXPECT_EQ(Seen.size(), 3u) << "one interrupt a byte, each as soon as the last one ended";
  EXPECT_FALSE(UartModelIrqAsserted(0));
  EXPECT_EQ(MasterPic().Irr, 0);
}

TEST_F(PcBusTest, Out2GatesTheUartsInterrupt) {
  SetVector(0x0C, Com1Handler);
  PortOut(0x21, 0xEC);
  PortOut(Com1 + 1, 0x02);
  EXPECT_TRUE(Seen.empty());
  EXPECT_EQ(PortIn(Com1 + 2), 0x02) << "pending inside the UART; reading clears it";
  PortOut(Com1 + 4, 0x08);
  EXPECT_TRUE(Seen.empty());
}

TEST_F(PcBusTest, CommandPortReadsIrrOrIsrAsOcw3Selects) {
  SetVector(0x0C, Com1Handler);
  DisableInterrupts();
  PortOut(0x21, 0xEC);
  Raise(Com1);
  PortOut(0x20, 0x0A);
  EXPECT_EQ(PortIn(0x20), 0x10);
  PortOut(0x20, 0x0B);
  EXPECT_EQ(PortIn(0x20), 0x00);
  EnableInterrupts();
}

TEST_F(PcBusTest, SlaveIrqCascadesThroughIrq2) {
  SocketCaller caller(1, ",irq=11");
  SetVector(0x73, SlaveHandler);
  PortOut(Com1 + 4, 0x09);  // DTR connects the line (and its IRQ), OUT2
  ASSERT_EQ(UartModelIrq(0), 11);
  PortOut(0xA1, 0xF7);  // slave IR3 open, cascade still masked
  PortOut(Com1 + 1, 0x02);
  EXPECT_TRUE(Seen.empty());
  PortOut(0x21, 0xF8);
  ASSERT_EQ(Seen, std::vector<int>{11});
  EXPECT_EQ(MasterDuringHandler.Isr, 0x04);
  EXPECT_EQ(SlaveDuringHandler.Isr, 0x08);
  EXPECT_EQ(MasterPic().Isr, 0);
  EXPECT_EQ(SlavePic().Isr, 0);
}

TEST_F(PcBusTest, IrqTwoOnTheBusArrivesAsIrq9) {
  SocketCaller caller(1, ",irq=2");
  PortOut(Com1 + 4, 0x09);
  EXPECT_EQ(UartModelIrq(0), 9);
}

}  // namespace
