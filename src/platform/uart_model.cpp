#include "platform/uart_model.h"

#include "platform/hostline.h"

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
};

UartModel Models[UartModelCount];

bool Valid(int index) { return index >= 0 && index < UartModelCount; }

uint8_t Identify(const UartModel& m) {
  uint8_t id = UART_IIR_NO_INT;
  if ((m.Ier & UART_IER_RLSI) && (m.Lsr & (UART_LSR_OE | 0x1C)))
    id = UART_IIR_RLSI;
  else if ((m.Ier & UART_IER_RDI) && (m.Lsr & UART_LSR_DR))
    id = m.FifosOn ? UART_IIR_CTI : UART_IIR_RDI;
  else if ((m.Ier & UART_IER_THRI) && m.ThrePending)
    id = UART_IIR_THRI;
  else if ((m.Ier & UART_IER_MSI) && (m.Msr & UART_MSR_DELTAS))
    id = UART_IIR_MSI;
  return m.FifosOn ? uint8_t(id | UART_IIR_FIFO_ON) : id;
}

// The next byte from the host line into an empty receive buffer. Only a
// UART whose program raised DTR takes from the line; the FOSSIL driver
// reads the same line directly and must find every byte there.
void Refill(int index) {
  UartModel& m = Models[index];
  uint8_t byte = 0;
  if (!(m.Lsr & UART_LSR_DR) && (m.Mcr & UART_MCR_DTR) && HostLineTakeByte(index, byte)) {
    m.Rbr = byte;
    m.Lsr |= UART_LSR_DR;
  }
}

// The held byte out to the line when it has room; a line without carrier
// takes every byte and loses it, as a wire with nobody on it would.
void Shift(int index) {
  UartModel& m = Models[index];
  if (m.ThrFull && HostLineHasRoom(index)) {
    HostLinePutByte(index, m.Thr);
    m.ThrFull = false;
  }
  if (!m.ThrFull && !(m.Lsr & UART_LSR_THRE)) {
    m.Lsr |= UART_LSR_THRE | UART_LSR_TEMT;
    m.ThrePending = true;
  }
}

// Carrier, DSR and CTS follow the host line; a change sets its delta bit.
void FollowLine(int index) {
  UartModel& m = Models[index];
  uint8_t now = HostLineCarrier(index) ? (UART_MSR_DCD | UART_MSR_DSR | UART_MSR_CTS) : 0;
  uint8_t changed = uint8_t((m.Msr ^ now) & 0xF0);
  if (!changed) return;
  uint8_t deltas = 0;
  if (changed & UART_MSR_CTS) deltas |= UART_MSR_DCTS;
  if (changed & UART_MSR_DSR) deltas |= UART_MSR_DDSR;
  if (changed & UART_MSR_DCD) deltas |= UART_MSR_DDCD;
  m.Msr = uint8_t(now | (m.Msr & UART_MSR_DELTAS) | deltas);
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
  m.Ier = value & 0x0F;
  // Enabling the transmit interrupt while the holding register is empty
  // raises it at once; drivers start a transmission this way.
  if (!(old & UART_IER_THRI) && (m.Ier & UART_IER_THRI) && (m.Lsr & UART_LSR_THRE))
    m.ThrePending = true;
}

void SetModemControl(int index, uint8_t value) {
  UartModel& m = Models[index];
  bool dtrRose = !(m.Mcr & UART_MCR_DTR) && (value & UART_MCR_DTR);
  m.Mcr = value & 0x1F;
  if (dtrRose) {
    HostLineRequest(index);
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

}  // namespace

int UartModelAt(uint16_t port, uint8_t& offset) {
  for (int i = 0; i < UartModelCount; ++i) {
    if (port >= Bases[i] && port < Bases[i] + 8) {
      offset = uint8_t(port - Bases[i]);
      return i;
    }
  }
  return -1;
}

uint8_t UartModelRead(int index, uint8_t offset) {
  if (!Valid(index)) return 0xFF;
  UartModel& m = Models[index];
  bool latch = m.Lcr & UART_LCR_DLAB;
  switch (offset) {
    case UART_RBR: {
      if (latch) return uint8_t(m.Divisor & 0xFF);
      uint8_t value = m.Rbr;
      m.Lsr &= uint8_t(~UART_LSR_DR);
      Refill(index);
      return value;
    }
    case UART_IER:
      return latch ? uint8_t(m.Divisor >> 8) : m.Ier;
    case UART_IIR: {
      uint8_t id = Identify(m);
      if ((id & 0x0F) == UART_IIR_THRI) m.ThrePending = false;
      return id;
    }
    case UART_LCR:
      return m.Lcr;
    case UART_MCR:
      return m.Mcr;
    case UART_LSR: {
      if (!(m.Lsr & UART_LSR_THRE)) {
        // A program reading a busy transmitter is waiting for it; park
        // until the host line can take more instead of letting it spin.
        Shift(index);
        if (!(m.Lsr & UART_LSR_THRE)) {
          HostLineWaitWritable(index, BusyParkMs);
          Shift(index);
        }
      }
      if (!(m.Lsr & UART_LSR_DR)) Refill(index);
      uint8_t value = m.Lsr;
      m.Lsr &= uint8_t(~(UART_LSR_OE | 0x1C));  // error bits clear on read
      return value;
    }
    case UART_MSR: {
      FollowLine(index);
      uint8_t value = m.Msr;
      m.Msr &= uint8_t(~UART_MSR_DELTAS);
      return value;
    }
    default:
      return m.Scr;
  }
}

void UartModelWrite(int index, uint8_t offset, uint8_t value) {
  if (!Valid(index)) return;
  UartModel& m = Models[index];
  bool latch = m.Lcr & UART_LCR_DLAB;
  switch (offset) {
    case UART_THR:
      if (latch)
        m.Divisor = uint16_t((m.Divisor & 0xFF00) | value);
      else
        Transmit(index, value);
      break;
    case UART_IER:
      if (latch)
        m.Divisor = uint16_t((m.Divisor & 0x00FF) | (value << 8));
      else
        SetInterruptEnable(index, value);
      break;
    case UART_FCR:
      m.FifosOn = value & UART_FCR_ENABLE;
      break;
    case UART_LCR:
      SetLineControl(index, value);
      break;
    case UART_MCR:
      SetModemControl(index, value);
      break;
    case UART_LSR:
    case UART_MSR:
      break;  // read-only on the 8250
    default:
      m.Scr = value;
  }
}

void UartModelsSync() {
  for (int i = 0; i < UartModelCount; ++i) {
    FollowLine(i);
    Shift(i);
    Refill(i);
  }
}

int UartModelIrq(int index) {
  if (!Valid(index)) return -1;
  int irq = HostLineIrq(index);
  if (irq < 0) irq = UsualIrqs[index];
  // On the AT bus a card's IRQ 2 line arrives at the slave's IR1 (IRQ 9).
  return irq == 2 ? 9 : irq;
}

bool UartModelIrqAsserted(int index) {
  if (!Valid(index)) return false;
  const UartModel& m = Models[index];
  return (m.Mcr & UART_MCR_OUT2) && !(Identify(m) & UART_IIR_NO_INT);
}

void UartModelStartFifosOn(int index) {
  if (Valid(index)) Models[index].FifosOn = true;
}

bool UartModelFifosOn(int index) { return Valid(index) && Models[index].FifosOn; }
uint16_t UartModelDivisor(int index) { return Valid(index) ? Models[index].Divisor : 0; }
uint8_t UartModelLineControl(int index) { return Valid(index) ? Models[index].Lcr : 0; }
uint8_t UartModelModemControl(int index) { return Valid(index) ? Models[index].Mcr : 0; }
uint8_t UartModelInterruptEnable(int index) { return Valid(index) ? Models[index].Ier : 0; }

void UartModelLineError(int index, uint8_t errors) {
  if (Valid(index)) Models[index].Lsr |= uint8_t(errors & (UART_LSR_OE | UART_LSR_PE | UART_LSR_FE | UART_LSR_BI));
}

void ResetUartModels() {
  for (auto& m : Models) m = UartModel{};
}
