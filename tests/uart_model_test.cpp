// The emulated 8250/16450 register by register, as its datasheet states the
// side effects: each row is a program's sequence of register accesses and
// line events with the values the chip must answer. COM1 has a caller on a
// socketpair; the line connects when a row raises DTR.

#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/pc/uart8250.h"
#include "platform/pc/uart_model.h"
#include "serial_lines.h"

namespace {

enum class Op {
  Write,      // Reg := Value
  Read,       // Reg reads Value
  Interrupt,  // the interrupt output is asserted (Value 1) or not (0)
  Arrive,     // the caller sends the byte Value
  LineError,  // the receiver finds the line errors Value
  Hangup,     // the caller goes away
  FillLine,   // THR written until the line takes no more and one byte waits
  DrainLine,  // the caller reads everything the UART sent
};

struct Step {
  Op Kind;
  uint8_t Reg;
  uint8_t Value;
};

constexpr Step W(uint8_t reg, uint8_t value) { return {Op::Write, reg, value}; }
constexpr Step R(uint8_t reg, uint8_t expected) { return {Op::Read, reg, expected}; }
constexpr Step Irq(bool asserted) { return {Op::Interrupt, 0, uint8_t(asserted)}; }
constexpr Step Arrive(uint8_t byte) { return {Op::Arrive, 0, byte}; }
constexpr Step LineError(uint8_t errors) { return {Op::LineError, 0, errors}; }
constexpr Step Hangup() { return {Op::Hangup, 0, 0}; }
constexpr Step FillLine() { return {Op::FillLine, 0, 0}; }
constexpr Step DrainLine() { return {Op::DrainLine, 0, 0}; }

// MCR values: DTR connects the caller's line; OUT2 opens the PC's
// interrupt gate.
constexpr uint8_t Dtr = UART_MCR_DTR, Out2 = UART_MCR_OUT2, DtrOut2 = UART_MCR_DTR | UART_MCR_OUT2;
// LSR of an idle transmitter: holding register and shift register empty.
constexpr uint8_t Idle = UART_LSR_THRE | UART_LSR_TEMT;
// MSR when the caller's modem comes up: DCD, DSR and CTS rise together,
// each with its delta bit.
constexpr uint8_t Connected = UART_MSR_DCD | UART_MSR_DSR | UART_MSR_CTS;
constexpr uint8_t ConnectedDeltas = Connected | UART_MSR_DDCD | UART_MSR_DDSR | UART_MSR_DCTS;
constexpr uint8_t LostDeltas = UART_MSR_DDCD | UART_MSR_DDSR | UART_MSR_DCTS;

struct RegisterCase {
  const char* Name;
  std::vector<Step> Steps;
};

const RegisterCase RegisterCases[] = {
    {"MasterResetValues",
     {R(UART_IER, 0x00), R(UART_IIR, UART_IIR_NO_INT), R(UART_LCR, 0x00), R(UART_MCR, 0x00),
      R(UART_LSR, Idle), R(UART_MSR, 0x00)}},
    {"ScratchHoldsAnyByteAndChangesNothing",
     {W(UART_SCR, 0xA5), R(UART_SCR, 0xA5), W(UART_SCR, 0x5A), R(UART_SCR, 0x5A), R(UART_IER, 0x00),
      R(UART_IIR, UART_IIR_NO_INT), R(UART_LCR, 0x00), R(UART_LSR, Idle),
      // The latch bit does not hide it.
      W(UART_LCR, UART_LCR_DLAB), W(UART_SCR, 0x3C), R(UART_SCR, 0x3C)}},
    {"DivisorLatchReadsBackAndHidesRbrAndIer",
     {W(UART_IER, UART_IER_RDI | UART_IER_RLSI), W(UART_LCR, UART_LCR_DLAB | 0x03), W(UART_DLL, 0x80),
      W(UART_DLM, 0x01), R(UART_DLL, 0x80), R(UART_DLM, 0x01), R(UART_LCR, UART_LCR_DLAB | 0x03),
      W(UART_LCR, 0x03), R(UART_IER, UART_IER_RDI | UART_IER_RLSI), R(UART_LCR, 0x03),
      W(UART_LCR, UART_LCR_DLAB), R(UART_DLL, 0x80), R(UART_DLM, 0x01)}},
    {"LineControlKeepsAllEightBits", {W(UART_LCR, 0x7F), R(UART_LCR, 0x7F), W(UART_LCR, 0x1B), R(UART_LCR, 0x1B)}},
    {"InterruptEnableTopBitsReadZero", {W(UART_IER, 0xFF), R(UART_IER, 0x0F)}},
    {"ModemControlTopBitsReadZero", {W(UART_MCR, 0xEB), R(UART_MCR, 0x0B)}},

    // Transmitter holding register empty.
    {"TransmitEmptyClearedByTheIirReadShowingIt",
     {W(UART_IER, UART_IER_THRI), R(UART_IIR, UART_IIR_THRI), R(UART_IIR, UART_IIR_NO_INT),
      R(UART_LSR, Idle)}},
    {"TransmitEmptyReturnsWhenItsEnableBitIsSetAgain",
     {W(UART_IER, UART_IER_THRI), R(UART_IIR, UART_IIR_THRI), R(UART_IIR, UART_IIR_NO_INT),
      W(UART_IER, 0x00), W(UART_IER, UART_IER_THRI), R(UART_IIR, UART_IIR_THRI)}},
    {"ThrWriteClearsTransmitEmptyUntilTheByteLeaves",
     {W(UART_MCR, Dtr), W(UART_IER, UART_IER_THRI), R(UART_IIR, UART_IIR_THRI), FillLine(),
      R(UART_IIR, UART_IIR_NO_INT), R(UART_LSR, 0x00), DrainLine(), R(UART_LSR, Idle),
      R(UART_IIR, UART_IIR_THRI), R(UART_IIR, UART_IIR_NO_INT)}},

    // Received data.
    {"ReceivedDataSetsDrUntilRbrIsRead",
     {W(UART_MCR, Dtr), Arrive('x'), R(UART_LSR, Idle | UART_LSR_DR), R(UART_LSR, Idle | UART_LSR_DR),
      R(UART_RBR, 'x'), R(UART_LSR, Idle)}},
    {"ReceivedDataIsNotClearedByReadingIir",
     {W(UART_MCR, Dtr), W(UART_IER, UART_IER_RDI), Arrive('q'), R(UART_IIR, UART_IIR_RDI),
      R(UART_IIR, UART_IIR_RDI), R(UART_RBR, 'q'), R(UART_IIR, UART_IIR_NO_INT)}},

    // Priorities: line status, received data, transmit empty, modem status.
    {"ReceiveOutranksTransmitAndTheIirReadLeavesTransmitPending",
     {W(UART_MCR, Dtr), Arrive('A'), W(UART_IER, UART_IER_RDI | UART_IER_THRI), R(UART_IIR, UART_IIR_RDI),
      R(UART_IIR, UART_IIR_RDI), R(UART_RBR, 'A'), R(UART_IIR, UART_IIR_THRI), R(UART_IIR, UART_IIR_NO_INT)}},
    {"TransmitOutranksModemStatusWhichOnlyAnMsrReadClears",
     {W(UART_MCR, Dtr), W(UART_IER, UART_IER_THRI | UART_IER_MSI), R(UART_IIR, UART_IIR_THRI),
      R(UART_IIR, UART_IIR_MSI), R(UART_IIR, UART_IIR_MSI), R(UART_MSR, ConnectedDeltas),
      R(UART_IIR, UART_IIR_NO_INT)}},
    {"LineErrorsOutrankEverythingAndClearOnTheLsrRead",
     {W(UART_MCR, Dtr), Arrive('A'), W(UART_IER, 0x0F), LineError(UART_LSR_OE | UART_LSR_FE),
      R(UART_IIR, UART_IIR_RLSI), R(UART_IIR, UART_IIR_RLSI),
      R(UART_LSR, Idle | UART_LSR_DR | UART_LSR_OE | UART_LSR_FE), R(UART_LSR, Idle | UART_LSR_DR),
      R(UART_IIR, UART_IIR_RDI), R(UART_RBR, 'A'), R(UART_IIR, UART_IIR_THRI), R(UART_IIR, UART_IIR_MSI),
      R(UART_MSR, ConnectedDeltas), R(UART_IIR, UART_IIR_NO_INT)}},
    {"EachLineErrorBitShowsOnceInLsr",
     {W(UART_MCR, Dtr), Arrive('B'), LineError(UART_LSR_PE), R(UART_LSR, Idle | UART_LSR_DR | UART_LSR_PE),
      LineError(UART_LSR_BI), R(UART_LSR, Idle | UART_LSR_DR | UART_LSR_BI), LineError(UART_LSR_OE),
      R(UART_LSR, Idle | UART_LSR_DR | UART_LSR_OE), R(UART_LSR, Idle | UART_LSR_DR)}},

    // Interrupt enable masks what IIR shows; OUT2 gates the output pin.
    {"DisabledLineErrorsShowInLsrButNotInIir",
     {W(UART_MCR, Dtr), Arrive('C'), W(UART_IER, UART_IER_RDI), LineError(UART_LSR_FE),
      R(UART_IIR, UART_IIR_RDI), R(UART_LSR, Idle | UART_LSR_DR | UART_LSR_FE)}},
    {"InterruptEnableMasksAPendingConditionAndShowsItAgain",
     {W(UART_MCR, DtrOut2), Arrive('D'), R(UART_IIR, UART_IIR_NO_INT), Irq(false), W(UART_IER, UART_IER_RDI),
      Irq(true), R(UART_IIR, UART_IIR_RDI), W(UART_IER, 0x00), Irq(false), R(UART_IIR, UART_IIR_NO_INT),
      W(UART_IER, UART_IER_RDI), R(UART_RBR, 'D'), Irq(false)}},
    {"Out2GatesTheInterruptOutput",
     {W(UART_IER, UART_IER_THRI), Irq(false), W(UART_MCR, Out2), Irq(true), W(UART_MCR, 0x00), Irq(false),
      W(UART_MCR, Out2), R(UART_IIR, UART_IIR_THRI), Irq(false)}},

    // Modem status.
    {"ModemStatusDeltasSetOnChangeAndClearedByTheRead",
     {W(UART_MCR, Dtr), R(UART_MSR, ConnectedDeltas), R(UART_MSR, Connected), Hangup(), R(UART_MSR, LostDeltas),
      R(UART_MSR, 0x00)}},
    {"ModemStatusInterruptFollowsTheDeltas",
     {W(UART_IER, UART_IER_MSI), R(UART_IIR, UART_IIR_NO_INT), W(UART_MCR, DtrOut2), Irq(true),
      R(UART_IIR, UART_IIR_MSI), R(UART_MSR, ConnectedDeltas), R(UART_IIR, UART_IIR_NO_INT), Irq(false),
      Hangup(), Irq(true), R(UART_IIR, UART_IIR_MSI), R(UART_MSR, LostDeltas), R(UART_IIR, UART_IIR_NO_INT)}},
};

void PrintTo(const RegisterCase& c, std::ostream* out) { *out << c.Name; }

const char* RegisterName(uint8_t reg) {
  static const char* const names[] = {"RBR/THR/DLL", "IER/DLM", "IIR/FCR", "LCR", "MCR", "LSR", "MSR", "SCR"};
  return names[reg & 7];
}

std::string Hex(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", value);
  return text;
}

class UartModelTest : public ::testing::TestWithParam<RegisterCase> {
 protected:
  void SetUp() override {
    ResetSerial();
    caller_ = std::make_unique<SocketCaller>(1);
  }
  void TearDown() override {
    caller_.reset();
    ResetSerial();
  }

  void Run(const Step& step) {
    switch (step.Kind) {
      case Op::Write:
        UartModelWrite(0, step.Reg, step.Value);
        break;
      case Op::Read:
        EXPECT_EQ(Hex(UartModelRead(0, step.Reg)), Hex(step.Value)) << "read of " << RegisterName(step.Reg);
        break;
      case Op::Interrupt:
        EXPECT_EQ(UartModelIrqAsserted(0), step.Value != 0) << "interrupt output";
        break;
      case Op::Arrive:
        caller_->Type(std::string(1, char(step.Value)));
        ASSERT_TRUE(PumpUntil([&] { return UnreadAtTheDoor() == 0; }));
        UartModelsSync();
        break;
      case Op::LineError:
        UartModelLineError(0, step.Value);
        break;
      case Op::Hangup:
        caller_->Hangup();
        ASSERT_TRUE(PumpUntil([] { return !HostLineCarrier(0); }));
        break;
      case Op::FillLine:
        FillLine();
        break;
      case Op::DrainLine: {
        size_t got = 0;
        ASSERT_TRUE(PumpUntil([&] { return (got += caller_->ReadNow().size()) >= sent_; }))
            << got << " of " << sent_ << " bytes reached the caller";
        break;
      }
    }
  }

  // Bytes the caller sent that the host line has not read yet.
  int UnreadAtTheDoor() const {
    int count = 0;
    ioctl(caller_->DoorFd(), FIONREAD, &count);
    return count;
  }

  // The smallest socket buffer makes the line full after a few kilobytes.
  void FillLine() {
    int smallest = 1;
    setsockopt(caller_->DoorFd(), SOL_SOCKET, SO_SNDBUF, &smallest, sizeof smallest);
    for (int i = 0; i < 1 << 20 && HostLineStatus(0).Room; ++i) Send();
    ASSERT_FALSE(HostLineStatus(0).Room) << "the line never filled";
    Send();
  }

  void Send() {
    UartModelWrite(0, UART_THR, 'z');
    ++sent_;
  }

  std::unique_ptr<SocketCaller> caller_;
  size_t sent_{0};
};

TEST_P(UartModelTest, RegistersBehaveAsTheDatasheetSays) {
  const std::vector<Step>& steps = GetParam().Steps;
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE("step " + std::to_string(i + 1));
    Run(steps[i]);
    if (HasFatalFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Datasheet, UartModelTest, ::testing::ValuesIn(RegisterCases),
                         [](const ::testing::TestParamInfo<RegisterCase>& info) { return info.param.Name; });

}  // namespace
