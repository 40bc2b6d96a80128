#include "platform/pc/uart_model.h"

#include "platform/lines/hostline.h"
#include "platform/pc/bus.h"
#include "platform/pc/uart8250.h"

// 8250/16450 behaviour as the PC serial drivers of the time expect it. Not
// modelled: loopback (MCR bit 4), parity and framing errors, break, ring
// indicator; no driver of this system uses them. Received bytes wait on the
// host side and enter the receive buffer one at a time as it is read, so
// the receiver never overruns.

namespace {

constexpr uint16_t Bases[UartModelCount] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
constexpr int UsualIrqs[UartModelCount] = {4, 3, 4, 3};
// How long a read of the line status that finds the transmitter busy
// parks, waiting for the host line to take more.
constexpr int BusyParkMs = 5;

struct UartModel {
  uint8_t Rbr{0};
  uint8_t Thr{0};
  bool ThrFull{false};
  uint8_t Ier{0};
  uint8_t Lcr{0};
  uint8_t Mcr{0};
  uint8_t Lsr{UART_LSR_THRE | UART_LSR_TEMT};
  uint8_t Msr{0};
  uint8_t Scr{0};
  uint16_t Divisor{12};      // 9600 bit/s
  bool ThrePending{false};   // THRE interrupt condition, cleared by an IIR read
  bool FifosOn{false};
  bool Asserted{false};      // the interrupt output as last computed
  int Irq{-1};               // the IRQ it drives, as last reported
  bool LineInput{false};     // the host line may hold received bytes
};

UartModel Models[UartModelCount];

bool Valid(int index) { return index >= 0 && index < UartModelCount; }

uint8_t Identify(const UartModel& m) {
  uint8_t id = UART_IIR_NO_INT;
  if ((m.Ier & UART_IER_RLSI) && (m.Lsr & UART_LSR_INT_ANY))
    id = UART_IIR_RLSI;
  else if ((m.Ier & UART_IER_RDI) && (m.Lsr & UART_LSR_DR))
    id = m.FifosOn ? UART_IIR_CTI : UART_IIR_RDI;
  else if ((m.Ier & UART_IER_THRI) && m.ThrePending)
    id = UART_IIR_THRI;
  else if ((m.Ier & UART_IER_MSI) && (m.Msr & UART_MSR_DELTAS))
    id = UART_IIR_MSI;
  return m.FifosOn ? uint8_t(id | UART_IIR_FIFO_ON) : id;
}

// The interrupt output: an enabled condition pending (any one that Identify
// would name), gated by OUT2. Computed without Identify's priority chain.
bool OutputAsserted(const UartModel& m) {
  uint8_t pending = uint8_t(((m.Lsr & UART_LSR_INT_ANY) ? UART_IER_RLSI : 0) |
                            ((m.Lsr & UART_LSR_DR) ? UART_IER_RDI : 0) |
                            (m.ThrePending ? UART_IER_THRI : 0) |
                            ((m.Msr & UART_MSR_DELTAS) ? UART_IER_MSI : 0));
  return (m.Mcr & UART_MCR_OUT2) && (m.Ier & pending);
}

// Recomputes the interrupt output after a change of the model's state and
// tells the bus when it moved, so the bus never has to ask.
void UpdateIrq(int index) {
  UartModel& m = Models[index];
  IrqRisesPending = uint8_t(IrqRisesPending & ~(1u << index));
  bool asserted = OutputAsserted(m);
  if (asserted == m.Asserted) return;
  m.Asserted = asserted;
  SetIrqSource(index, m.Irq, asserted);
}

// After a side effect that can only raise the output: the bus takes the
// rise before it next delivers (bus.h), which spares the report when a
// fall follows first, as it does for every byte the driver sends (the
// holding register refills inside the handler, which then switches the
// transmit interrupt off).
void UpdateIrqLater(int index) { IrqRisesPending = uint8_t(IrqRisesPending | (1u << index)); }

void UpdateIrqAfter(int index, bool couldFall) {
  if (couldFall)
    UpdateIrq(index);
  else
    UpdateIrqLater(index);
}

// The driver masked the port's IRQ, which is how it lets the port go: what
// a real UART would still be shifting out is written out now, so the last
// bytes of a visit reach the caller before the program ends.
void LetLineGo(int index) { HostLineDrain(index, EndWaitMs); }

// The IRQ follows the line's setting, which is read when DTR first rises.
void ReportIrq(int index) {
  UartModel& m = Models[index];
  m.Irq = UartModelIrq(index);
  SetIrqSource(index, m.Irq, m.Asserted);
}

// The next byte from the host line into an empty receive buffer. Only a
// UART whose program raised DTR takes from the line; the FOSSIL driver
// reads the same line directly and must find every byte there.
void Refill(int index) {
  UartModel& m = Models[index];
  if ((m.Lsr & UART_LSR_DR) || !(m.Mcr & UART_MCR_DTR) || !m.LineInput) return;
  uint8_t byte = 0;
  if (!HostLineTakeByte(index, byte)) {
    m.LineInput = false;  // until the line says more has come
    return;
  }
  m.Rbr = byte;
  m.Lsr |= UART_LSR_DR;
}

// The held byte out to the line when it has room; a line without carrier
// takes every byte and loses it, as a wire with nobody on it would.
void Shift(int index) {
  UartModel& m = Models[index];
  if (m.ThrFull && HostLineSend(index, m.Thr)) m.ThrFull = false;
  if (!m.ThrFull && !(m.Lsr & UART_LSR_THRE)) {
    m.Lsr |= UART_LSR_THRE | UART_LSR_TEMT;
    m.ThrePending = true;
  }
}

// Carrier, DSR and CTS follow the host line; a change sets its delta bit.
// True when the modem status changed.
bool FollowLine(int index) {
  UartModel& m = Models[index];
  uint8_t now = HostLineCarrier(index) ? (UART_MSR_DCD | UART_MSR_DSR | UART_MSR_CTS) : 0;
  uint8_t changed = uint8_t((m.Msr ^ now) & UART_MSR_LINES);
  if (!changed) return false;
  uint8_t deltas = 0;
  if (changed & UART_MSR_CTS) deltas |= UART_MSR_DCTS;
  if (changed & UART_MSR_DSR) deltas |= UART_MSR_DDSR;
  if (changed & UART_MSR_DCD) deltas |= UART_MSR_DDCD;
  m.Msr = uint8_t(now | (m.Msr & UART_MSR_DELTAS) | deltas);
  return true;
}

void Transmit(int index, uint8_t value) {
  UartModel& m = Models[index];
  m.Thr = value;
  m.ThrFull = true;
  m.Lsr &= uint8_t(~(UART_LSR_THRE | UART_LSR_TEMT));
  m.ThrePending = false;
  Shift(index);
}

void SetInterruptEnable(int index, uint8_t value) {
  UartModel& m = Models[index];
  uint8_t old = m.Ier;
  m.Ier = value & UART_IER_ALL;
  // Enabling the transmit interrupt while the holding register is empty
  // raises it at once; drivers start a transmission this way.
  if (!(old & UART_IER_THRI) && (m.Ier & UART_IER_THRI) && (m.Lsr & UART_LSR_THRE))
    m.ThrePending = true;
}

void SetModemControl(int index, uint8_t value) {
  UartModel& m = Models[index];
  bool dtrRose = !(m.Mcr & UART_MCR_DTR) && (value & UART_MCR_DTR);
  m.Mcr = value & UART_MCR_ALL;
  if (dtrRose) {
    HostLineRequest(index);
    ReportIrq(index);
    Models[index].LineInput = true;
    HostLineSetSpeed(index, m.Divisor ? int32_t(115200 / m.Divisor) : 115200);
    FollowLine(index);
  }
}

void SetLineControl(int index, uint8_t value) {
  UartModel& m = Models[index];
  bool latchClosed = (m.Lcr & UART_LCR_DLAB) && !(value & UART_LCR_DLAB);
  m.Lcr = value;
  if (latchClosed && m.Divisor)
    HostLineSetSpeed(index, int32_t(115200 / m.Divisor));
}

// ---- The registers, one reader and one writer per offset ------------------
// Each side effect ends by recomputing the interrupt output (UpdateIrq)
// or, when it can only have raised it, by leaving that to the bus's next
// look (UpdateIrqLater); the registers without side effects skip it.

uint8_t ReadRbr(int index) {
  UartModel& m = Models[index];
  if (m.Lcr & UART_LCR_DLAB) return uint8_t(m.Divisor & 0xFF);
  uint8_t value = m.Rbr;
  m.Lsr &= uint8_t(~UART_LSR_DR);
  Refill(index);
  UpdateIrq(index);
  return value;
}

uint8_t ReadIer(int index) {
  const UartModel& m = Models[index];
  return m.Lcr & UART_LCR_DLAB ? uint8_t(m.Divisor >> 8) : m.Ier;
}

// Reading the identification clears a transmitter-empty condition, but
// only when it is the one shown.
uint8_t ReadIir(int index) {
  UartModel& m = Models[index];
  uint8_t id = Identify(m);
  if ((id & UART_IIR_COND) == UART_IIR_THRI) {
    m.ThrePending = false;
    UpdateIrq(index);
  }
  return id;
}

uint8_t ReadLcr(int index) { return Models[index].Lcr; }
uint8_t ReadMcr(int index) { return Models[index].Mcr; }
uint8_t ReadScr(int index) { return Models[index].Scr; }

// A program reading a busy transmitter is waiting for it; park until the
// host line can take more instead of letting it spin.
void WaitForTransmitter(int index) {
  Shift(index);
  if (!(Models[index].Lsr & UART_LSR_THRE)) {
    HostLineWaitWritable(index, BusyParkMs);
    Shift(index);
  }
}

uint8_t ReadLsr(int index) {
  UartModel& m = Models[index];
  uint8_t before = m.Lsr;
  if (!(m.Lsr & UART_LSR_THRE)) WaitForTransmitter(index);
  if (!(m.Lsr & UART_LSR_DR)) Refill(index);
  uint8_t value = m.Lsr;
  m.Lsr &= uint8_t(~UART_LSR_INT_ANY);  // error bits clear on read
  // The wait may have emptied the transmitter (a pending THRE with it), a
  // refill brought data, or error bits were cleared.
  if (m.Lsr != before) UpdateIrq(index);
  return value;
}

// The modem lines follow the host line as it reports changes
// (UartModelLineChanged), so a read only clears the change bits.
uint8_t ReadMsr(int index) {
  UartModel& m = Models[index];
  uint8_t value = m.Msr;
  if (value & UART_MSR_DELTAS) {
    m.Msr = uint8_t(value & ~UART_MSR_DELTAS);
    UpdateIrq(index);
  }
  return value;
}

// A write clears a pending transmitter-empty condition (a fall) and the
// byte's move on to the line may raise it again; without one pending it
// can only raise the output.
void WriteThr(int index, uint8_t value) {
  UartModel& m = Models[index];
  if (m.Lcr & UART_LCR_DLAB) {
    m.Divisor = uint16_t((m.Divisor & 0xFF00) | value);
    return;
  }
  bool couldFall = m.ThrePending;
  Transmit(index, value);
  UpdateIrqAfter(index, couldFall);
}

// Enabling more conditions can only raise the output; disabling any can
// lower it.
void WriteIer(int index, uint8_t value) {
  UartModel& m = Models[index];
  if (m.Lcr & UART_LCR_DLAB) {
    m.Divisor = uint16_t((m.Divisor & 0x00FF) | (value << 8));
    return;
  }
  bool couldFall = m.Ier & ~value & UART_IER_ALL;
  SetInterruptEnable(index, value);
  UpdateIrqAfter(index, couldFall);
}

void WriteFcr(int index, uint8_t value) {
  Models[index].FifosOn = value & UART_FCR_ENABLE;
  UpdateIrq(index);
}

void WriteLcr(int index, uint8_t value) { SetLineControl(index, value); }

void WriteMcr(int index, uint8_t value) {
  SetModemControl(index, value);
  UpdateIrq(index);
}

void WriteScr(int index, uint8_t value) { Models[index].Scr = value; }

// LSR and MSR are read-only on the 8250.
void WriteReadOnly(int, uint8_t) {}

constexpr PortReader Readers[8] = {ReadRbr, ReadIer, ReadIir, ReadLcr,
                                   ReadMcr, ReadLsr, ReadMsr, ReadScr};
constexpr PortWriter Writers[8] = {WriteThr, WriteIer,      WriteFcr,      WriteLcr,
                                   WriteMcr, WriteReadOnly, WriteReadOnly, WriteScr};

}  // namespace

uint8_t UartModelRead(int index, uint8_t offset) {
  return Valid(index) ? Readers[offset & 7](index) : 0xFF;
}

void UartModelWrite(int index, uint8_t offset, uint8_t value) {
  if (Valid(index)) Writers[offset & 7](index, value);
}

void UartModelsSync() {
  for (int i = 0; i < UartModelCount; ++i) UartModelLineChanged(i);
}

void UartModelLineChanged(int index) {
  if (!Valid(index)) return;
  Models[index].LineInput = true;
  FollowLine(index);
  Shift(index);
  Refill(index);
  UpdateIrq(index);
}

int UartModelIrq(int index) {
  if (!Valid(index)) return -1;
  int irq = HostLineIrq(index);
  if (irq < 0) irq = UsualIrqs[index];
  // On the AT bus a card's IRQ 2 line arrives at the slave's IR1 (IRQ 9).
  return irq == 2 ? 9 : irq;
}

bool UartModelIrqAsserted(int index) { return Valid(index) && OutputAsserted(Models[index]); }

void UartModelReportIrq(int index) {
  if (Valid(index)) UpdateIrq(index);
}

void UartModelStartFifosOn(int index) {
  if (!Valid(index)) return;
  Models[index].FifosOn = true;
  UpdateIrq(index);
}

bool UartModelFifosOn(int index) { return Valid(index) && Models[index].FifosOn; }
uint16_t UartModelDivisor(int index) { return Valid(index) ? Models[index].Divisor : 0; }
uint8_t UartModelLineControl(int index) { return Valid(index) ? Models[index].Lcr : 0; }
uint8_t UartModelModemControl(int index) { return Valid(index) ? Models[index].Mcr : 0; }
uint8_t UartModelInterruptEnable(int index) { return Valid(index) ? Models[index].Ier : 0; }

void UartModelLineError(int index, uint8_t errors) {
  if (!Valid(index)) return;
  Models[index].Lsr |= uint8_t(errors & UART_LSR_INT_ANY);
  UpdateIrq(index);
}

void ResetUartModels() {
  ResetPcBus();  // first: the models claim its ports and IRQ inputs
  SetHostLineListener(UartModelLineChanged);
  for (int i = 0; i < UartModelCount; ++i) {
    Models[i] = UartModel{};
    ConnectIrqSource(i, IrqSourceHooks{UartModelReportIrq, UartModelIrq, LetLineGo});
    ReportIrq(i);
    for (int offset = 0; offset < 8; ++offset)
      ClaimPort(uint16_t(Bases[i] + offset), i, Readers[offset], Writers[offset]);
  }
}
