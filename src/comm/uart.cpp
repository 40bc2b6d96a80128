#include "comm/uart.h"

#include <new>
#include <vector>

#include "platform/os/halt.h"
#include "platform/pc/bus.h"
#include "platform/pc/clock.h"
#include "platform/pc/pic8259.h"
#include "platform/pc/uart8250.h"

bool IrqAbove7 = false;
bool SlaveEoi = false;

namespace {

constexpr int Ports = UartPortCount;

// Received data, line status and modem status; the transmit interrupt is
// switched on only while the transmit ring holds bytes.
constexpr uint8_t OpenInterrupts = UART_IER_RDI | UART_IER_RLSI | UART_IER_MSI;
constexpr uint8_t LinesOn = UART_MCR_DTR | UART_MCR_RTS | UART_MCR_OUT2;
// Exit code of the runtime's memory error.
constexpr int OutOfMemory = 203;
// How long a wait lets the transmit ring stand still before it gives up:
// about two seconds of the BIOS clock. A ring that never moves while the
// holding register is empty has lost its interrupt (the IRQ the modem file
// names is not the one the UART raises).
constexpr uint32_t TransmitQuietTicks = 37;

struct UartPort {
  uint16_t Base{0};
  uint8_t Irq{0};
  bool Open{false};
  std::vector<uint8_t> Rx;
  std::vector<uint8_t> Tx;
  uint16_t RxSize{0};
  uint16_t TxSize{0};
  uint16_t RxHead{0};
  uint16_t RxTail{0};
  uint16_t TxHead{0};
  uint16_t TxTail{0};
  uint8_t Status{RxEmpty | TxEmpty};
  // A byte was given up on because the ring stood still; bytes are dropped
  // at once until it moves again.
  bool TxStuck{false};
  uint16_t StuckTail{0};
};

// Index 0 unused so that ports keep their numbers 1 to 4.
UartPort Port[Ports + 1];
uint8_t SavedIer = 0;
InterruptHandler SavedVector[16] = {};

bool InRange(uint8_t port) { return port >= 1 && port <= Ports; }
bool IsOpen(uint8_t port) { return InRange(port) && Port[port].Open; }

uint16_t Next(uint16_t index, uint16_t size) {
  uint16_t next = uint16_t(index + 1);
  return next >= size ? 0 : next;
}

uint8_t IrqVector(uint8_t irq) { return irq > 7 ? uint8_t(0x70 + irq - 8) : uint8_t(8 + irq); }

// Restores the interrupt flag a procedure found on entry.
void RestoreInterrupts(bool wereEnabled) {
  if (wereEnabled) EnableInterrupts();
}

// A ring of size bytes; the runtime's memory error when there is no room.
void Allocate(std::vector<uint8_t>& ring, uint16_t size) {
  try {
    ring.assign(size, 0);
  } catch (const std::bad_alloc&) {
    Halt(OutOfMemory);
  }
}

// One wait for the transmit ring to move, timed on the BIOS clock only
// while it stands still: a tick read in the same tick waits for the next,
// and is then the wait itself.
class RingWait {
 public:
  explicit RingWait(const UartPort& p) : port_(p), tail_(p.TxTail) {}
  // Waits a little; true once the ring has stood still for TransmitQuietTicks.
  bool StoodStill() {
    if (port_.TxTail != tail_) {
      tail_ = port_.TxTail;
      passes_ = 0;
    }
    if (passes_ == 0) {
      ++passes_;
      EnableInterruptsAndWait();
      return false;
    }
    uint32_t now = BiosTicks();
    if (passes_++ == 1) since_ = now;
    return TicksBetween(since_, now) >= TransmitQuietTicks;
  }

 private:
  const UartPort& port_;
  uint16_t tail_;
  int passes_{0};
  uint32_t since_{0};
};

// Writing IER with the transmit interrupt off and back on makes a waiting
// transmitter interrupt come again.
void ToggleTransmitInterrupt(const UartPort& p) {
  uint8_t ier = PortIn(p.Base + UART_IER);
  PortOut(p.Base + UART_IER, uint8_t(ier & ~UART_IER_THRI));
  PortOut(p.Base + UART_IER, ier);
}

// One read of each register whose read clears a pending condition: modem
// status changes, line errors, received data, then a transmitter-empty
// the identification shows.
void ClearConditions(const UartPort& p) {
  PortIn(p.Base + UART_MSR);
  PortIn(p.Base + UART_LSR);
  PortIn(p.Base + UART_RBR);
  PortIn(p.Base + UART_IIR);
}

// Reads the modem status (clearing its change bits) and keeps the transmit
// interrupt on exactly while the transmit ring holds bytes.
void ModemStatusStep(const UartPort& p) {
  PortIn(p.Base + UART_MSR);
  uint8_t ier = PortIn(p.Base + UART_IER);
  if (p.Status & TxEmpty)
    PortOut(p.Base + UART_IER, uint8_t(ier & ~UART_IER_THRI));
  else
    PortOut(p.Base + UART_IER, uint8_t(ier | UART_IER_THRI));
}

}  // namespace

void UartReset() {
  for (int i = 1; i <= Ports; ++i) {
    Port[i] = UartPort{};
    Port[i].Base = UartBuiltInBase[i - 1];
    Port[i].Irq = UartBuiltInIrq[i - 1];
  }
  SavedIer = 0;
  for (auto& v : SavedVector) v = nullptr;
  IrqAbove7 = false;
  SlaveEoi = false;
}

void UartSetPort(uint8_t port, uint16_t base, uint8_t irq) {
  if (!InRange(port)) return;
  Port[port].Base = base;
  Port[port].Irq = irq;
}

bool UartOpen(uint8_t port, uint16_t rxSize, uint16_t txSize) {
  IrqAbove7 = false;
  SlaveEoi = false;
  // A ring of size 0 could hold nothing and its index would run off it;
  // the PC has IRQs 0 to 15 only.
  if (!InRange(port) || Port[port].Open || rxSize == 0 || txSize == 0 || Port[port].Irq > 15)
    return false;
  UartPort& p = Port[port];
  DisableInterrupts();
  SavedIer = PortIn(p.Base + UART_IER);
  PortIn(p.Base + UART_MCR);
  // A 16550 whose FIFOs earlier software left on would report
  // identification values the handler does not serve; switch them off.
  PortOut(p.Base + UART_FCR, 0);
  PortOut(p.Base + UART_IER, OpenInterrupts);
  ClearConditions(p);
  uint8_t vector = IrqVector(p.Irq);
  if (p.Irq > 7) {
    IrqAbove7 = true;
    // Every port on the slave needs its end of interrupt, also the second
    // one to share an IRQ whose handler is already in place.
    SlaveEoi = true;
  }
  // Install only over a vector that is not ours yet, so that a second port
  // on the same IRQ keeps the original vector saved for the last close.
  InterruptHandler current = GetVector(vector);
  if (current != UartInterrupt) {
    SavedVector[p.Irq] = current;
    SetVector(vector, UartInterrupt);
    if (p.Irq > 7) {
      PortOut(PicMasterData, uint8_t(PortIn(PicMasterData) & ~PicCascadeBit));
      PortOut(PicSlaveData, uint8_t(PortIn(PicSlaveData) & ~(1u << (p.Irq - 8))));
    } else {
      PortOut(PicMasterData, uint8_t(PortIn(PicMasterData) & ~(1u << p.Irq)));
    }
  }
  PortOut(p.Base + UART_MCR, LinesOn);
  p.RxSize = rxSize;
  p.TxSize = txSize;
  Allocate(p.Rx, rxSize);
  Allocate(p.Tx, txSize);
  p.Open = true;
  EnableInterrupts();
  return true;
}

void UartSetLine(uint8_t port, int32_t bitsPerSecond, uint8_t dataBits, char parity,
                 uint8_t stopBits) {
  if (!IsOpen(port)) return;
  const UartPort& p = Port[port];
  DisableInterrupts();
  int32_t speed = bitsPerSecond < 300 ? 300 : bitsPerSecond > 115200 ? 115200 : bitsPerSecond;
  uint16_t divisor = uint16_t((2 * 115200 + speed) / (2 * speed));
  uint8_t lcr = (dataBits >= 5 && dataBits <= 8) ? uint8_t(UART_LCR_WLEN5 + dataBits - 5) : UART_LCR_WLEN8;
  if (stopBits == 2) lcr |= UART_LCR_STOP;
  switch (parity >= 'a' && parity <= 'z' ? char(parity - 'a' + 'A') : parity) {
    case 'O': lcr |= UART_LCR_PARITY; break;
    case 'E': lcr |= UART_LCR_PARITY | UART_LCR_EPAR; break;
    case 'M': lcr |= UART_LCR_PARITY | UART_LCR_SPAR; break;
    case 'S': lcr |= UART_LCR_PARITY | UART_LCR_EPAR | UART_LCR_SPAR; break;
    default: break;
  }
  PortIn(p.Base + UART_LSR);
  PortIn(p.Base + UART_RBR);
  PortOut(p.Base + UART_LCR, lcr);
  PortOut(p.Base + UART_LCR, uint8_t(lcr | UART_LCR_DLAB));
  PortOut(p.Base + UART_DLL, uint8_t(divisor & 0xFF));
  PortOut(p.Base + UART_DLM, uint8_t(divisor >> 8));
  PortOut(p.Base + UART_LCR, lcr);
  ClearConditions(p);
  PortOut(p.Base + UART_MCR, LinesOn);
  UartClearRings(port, 'B');
  PortOut(PicMasterCommand, PicNonSpecificEoi);
  if (IrqAbove7) PortOut(PicSlaveCommand, PicNonSpecificEoi);
  EnableInterrupts();
}

void UartClearRings(uint8_t port, char which) {
  if (!IsOpen(port)) return;
  UartPort& p = Port[port];
  if (which >= 'a' && which <= 'z') which = char(which - 'a' + 'A');
  bool wereEnabled = InterruptsEnabled();
  DisableInterrupts();
  if (which == 'I' || which == 'B') {
    p.RxHead = p.RxTail = 0;
    p.Status = uint8_t((p.Status & ~(RxFull | RxDropped)) | RxEmpty);
    ClearConditions(p);
  }
  if (which == 'O' || which == 'B') {
    p.TxHead = p.TxTail = 0;
    p.Status = uint8_t((p.Status & ~TxFull) | TxEmpty);
    PortIn(p.Base + UART_IIR);
    PortIn(p.Base + UART_MSR);
    PortIn(p.Base + UART_LSR);
  }
  RestoreInterrupts(wereEnabled);
}

uint8_t UartGetChar(uint8_t port) {
  if (!IsOpen(port)) return 0;
  UartPort& p = Port[port];
  bool wereEnabled = InterruptsEnabled();
  DisableInterrupts();
  uint8_t byte = 0;
  if (!(p.Status & RxEmpty)) {
    p.RxTail = Next(p.RxTail, p.RxSize);
    byte = p.Rx[p.RxTail];
    p.Status = uint8_t(p.Status & ~(RxFull | RxDropped));
    if (p.RxTail == p.RxHead) p.Status |= RxEmpty;
  }
  RestoreInterrupts(wereEnabled);
  return byte;
}

// A full ring waits for the handler to take a byte; the byte is dropped
// when nobody can take it: the carrier is gone, or the ring stands still
// with the holding register empty, so the transmit interrupt is not coming.
void UartPutChar(uint8_t port, uint8_t byte) {
  if (!IsOpen(port)) return;
  UartPort& p = Port[port];
  RingWait wait(p);
  for (;;) {
    DisableInterrupts();
    if (!(p.Status & TxFull)) break;
    EnableInterrupts();
    if (p.TxStuck && p.TxTail == p.StuckTail) return;
    if (!UartCarrier(port)) return;
    if (wait.StoodStill() && !UartTransmitterBusy(port)) {
      p.TxStuck = true;
      p.StuckTail = p.TxTail;
      return;
    }
  }
  p.TxStuck = false;
  p.TxHead = Next(p.TxHead, p.TxSize);
  p.Tx[p.TxHead] = byte;
  if (p.TxHead == p.TxTail) p.Status |= TxFull;
  p.Status = uint8_t(p.Status & ~TxEmpty);
  PortOut(p.Base + UART_IER, uint8_t(PortIn(p.Base + UART_IER) | UART_IER_THRI));
  EnableInterrupts();
}

// Bounded, for it runs at every program end: it ends when the carrier is
// gone, and when no byte has left the ring for TransmitQuietTicks (a caller
// who takes nothing, an interrupt that never comes). The sends share that
// bound with it: once a send gave up on a ring that stood still, the wait
// ends at once until the ring moves again.
void UartWaitSent(uint8_t port) {
  if (!IsOpen(port)) return;
  const UartPort& p = Port[port];
  if (p.TxStuck && p.TxTail == p.StuckTail) return;
  RingWait wait(p);
  for (;;) {
    DisableInterrupts();
    bool sent = (p.Status & TxEmpty) && !(PortIn(p.Base + UART_IER) & UART_IER_THRI);
    EnableInterrupts();
    if (sent || !UartCarrier(port) || wait.StoodStill()) return;
  }
}

bool UartCtsLow(uint8_t port) {
  return InRange(port) && !(PortIn(Port[port].Base + UART_MSR) & UART_MSR_CTS);
}

bool UartTransmitterBusy(uint8_t port) {
  return InRange(port) && !(PortIn(Port[port].Base + UART_LSR) & UART_LSR_THRE);
}

bool UartCarrier(uint8_t port) {
  return InRange(port) && (PortIn(Port[port].Base + UART_MSR) & UART_MSR_DCD);
}

void UartInterrupt() {
  for (;;) {
    bool served = false;
    for (uint8_t n = 1; n <= Ports && !served; ++n) {
      UartPort& p = Port[n];
      if (!p.Open) continue;
      uint8_t iir = PortIn(p.Base + UART_IIR);
      if (iir & UART_IIR_NO_INT) continue;
      served = true;
      // Bits 1 and 2 name the condition. Masking the rest reads a 16550
      // with its FIFOs on (bits 6 and 7 set, 0x0C for a character time-out)
      // as the four 8250 values, so no value can leave the scan looping.
      switch (iir & UART_IIR_ID) {
        case UART_IIR_RLSI:
          PortIn(p.Base + UART_LSR);
          ToggleTransmitInterrupt(p);
          break;
        case UART_IIR_RDI: {
          uint8_t byte = PortIn(p.Base + UART_RBR);
          if (p.Status & RxFull) {
            p.Status |= RxDropped;
          } else {
            p.Status = uint8_t(p.Status & ~RxEmpty);
            p.RxHead = Next(p.RxHead, p.RxSize);
            p.Rx[p.RxHead] = byte;
            if (p.RxHead == p.RxTail) p.Status |= RxFull;
          }
          ToggleTransmitInterrupt(p);
          break;
        }
        case UART_IIR_THRI:
          if (!(p.Status & TxEmpty)) {
            p.TxTail = Next(p.TxTail, p.TxSize);
            PortOut(p.Base + UART_THR, p.Tx[p.TxTail]);
            if (p.TxTail == p.TxHead) p.Status |= TxEmpty;
          }
          p.Status = uint8_t(p.Status & ~TxFull);
          ModemStatusStep(p);
          break;
        default:
          ModemStatusStep(p);
          break;
      }
    }
    if (!served) break;
  }
  PortOut(PicMasterCommand, PicNonSpecificEoi);
  if (SlaveEoi) PortOut(PicSlaveCommand, PicNonSpecificEoi);
}

void UartClose(uint8_t port) {
  if (!IsOpen(port)) return;
  UartPort& p = Port[port];
  bool wereEnabled = InterruptsEnabled();
  DisableInterrupts();
  PortOut(p.Base + UART_IER, SavedIer);
  p.Open = false;
  bool shared = false;
  for (uint8_t n = 1; n <= Ports; ++n)
    if (Port[n].Open && Port[n].Irq == p.Irq) shared = true;
  if (!shared) {
    // The port's own IRQ decides which controller it is on; the flag of
    // the port opened last may belong to another port.
    if (p.Irq > 7) {
      PortOut(PicSlaveData, uint8_t(PortIn(PicSlaveData) | (1u << (p.Irq - 8))));
    } else {
      PortOut(PicMasterData, uint8_t(PortIn(PicMasterData) | (1u << p.Irq)));
    }
    SetVector(IrqVector(p.Irq), SavedVector[p.Irq]);
  }
  ClearConditions(p);
  p.Rx = {};
  p.Tx = {};
  RestoreInterrupts(wereEnabled);
}

void UartCloseAll() {
  for (uint8_t n = 1; n <= Ports; ++n)
    if (Port[n].Open) UartClose(n);
}

uint8_t UartStatus(uint8_t port) { return InRange(port) ? Port[port].Status : uint8_t(RxEmpty | TxEmpty); }
bool UartIsOpen(uint8_t port) { return IsOpen(port); }

uint16_t UartReceived(uint8_t port) {
  if (!IsOpen(port)) return 0;
  const UartPort& p = Port[port];
  if (p.Status & RxEmpty) return 0;
  if (p.Status & RxFull) return p.RxSize;
  return uint16_t(p.RxHead > p.RxTail ? p.RxHead - p.RxTail : p.RxSize - p.RxTail + p.RxHead);
}
