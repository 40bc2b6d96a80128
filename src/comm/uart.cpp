#include "comm/uart.h"

#include <memory>
#include <new>

#include "platform/pcbus.h"
#include "platform/runtime.h"

bool IrqAbove7 = false;
bool SlaveEoi = false;

namespace {

constexpr int Ports = UartPortCount;

// Register offsets from a port's base.
constexpr uint16_t RBR = 0, THR = 0, DLL = 0, IER = 1, DLM = 1, IIR = 2, FCR = 2, LCR = 3,
                   MCR = 4, LSR = 5, MSR = 6;
constexpr uint16_t MasterCommand = 0x20, MasterMask = 0x21;
constexpr uint16_t SlaveCommand = 0xA0, SlaveMask = 0xA1;
constexpr uint8_t NonSpecificEoi = 0x20;
constexpr uint8_t TransmitInterrupt = 0x02;
// Exit code of the runtime's memory error.
constexpr int OutOfMemory = 203;

struct UartPort {
  uint16_t Base{0};
  uint8_t Irq{0};
  bool Open{false};
  std::unique_ptr<uint8_t[]> Rx;
  std::unique_ptr<uint8_t[]> Tx;
  uint16_t RxSize{0};
  uint16_t TxSize{0};
  uint16_t RxHead{0};
  uint16_t RxTail{0};
  uint16_t TxHead{0};
  uint16_t TxTail{0};
  uint8_t Status{RxEmpty | TxEmpty};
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

uint8_t* Allocate(uint16_t size) {
  uint8_t* ring = new (std::nothrow) uint8_t[size];
  if (!ring) Halt(OutOfMemory);
  return ring;
}

// Writing IER with the transmit interrupt off and back on makes a waiting
// transmitter interrupt come again.
void ToggleTransmitInterrupt(const UartPort& p) {
  uint8_t ier = PortIn(p.Base + IER);
  PortOut(p.Base + IER, uint8_t(ier & ~TransmitInterrupt));
  PortOut(p.Base + IER, ier);
}

// Reads the modem status (clearing its change bits) and keeps the transmit
// interrupt on exactly while the transmit ring holds bytes.
void ModemStatusStep(const UartPort& p) {
  PortIn(p.Base + MSR);
  uint8_t ier = PortIn(p.Base + IER);
  if (p.Status & TxEmpty)
    PortOut(p.Base + IER, uint8_t(ier & ~TransmitInterrupt));
  else
    PortOut(p.Base + IER, uint8_t(ier | TransmitInterrupt));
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
  SavedIer = PortIn(p.Base + IER);
  PortIn(p.Base + MCR);
  // A 16550 whose FIFOs earlier software left on would report
  // identification values the handler does not serve; switch them off.
  PortOut(p.Base + FCR, 0);
  PortOut(p.Base + IER, 0x0D);
  PortIn(p.Base + MSR);
  PortIn(p.Base + LSR);
  PortIn(p.Base + RBR);
  PortIn(p.Base + IIR);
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
      PortOut(MasterMask, uint8_t(PortIn(MasterMask) & ~0x04));
      PortOut(SlaveMask, uint8_t(PortIn(SlaveMask) & ~(1u << (p.Irq - 8))));
    } else {
      PortOut(MasterMask, uint8_t(PortIn(MasterMask) & ~(1u << p.Irq)));
    }
  }
  PortOut(p.Base + MCR, 0x0B);
  p.RxSize = rxSize;
  p.TxSize = txSize;
  p.Rx.reset(Allocate(rxSize));
  p.Tx.reset(Allocate(txSize));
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
  uint8_t lcr = (dataBits >= 5 && dataBits <= 8) ? uint8_t(dataBits - 5) : 3;
  if (stopBits == 2) lcr |= 0x04;
  switch (parity >= 'a' && parity <= 'z' ? char(parity - 'a' + 'A') : parity) {
    case 'O': lcr |= 0x08; break;
    case 'E': lcr |= 0x18; break;
    case 'M': lcr |= 0x28; break;
    case 'S': lcr |= 0x38; break;
    default: break;
  }
  PortIn(p.Base + LSR);
  PortIn(p.Base + RBR);
  PortOut(p.Base + LCR, lcr);
  PortOut(p.Base + LCR, uint8_t(lcr | 0x80));
  PortOut(p.Base + DLL, uint8_t(divisor & 0xFF));
  PortOut(p.Base + DLM, uint8_t(divisor >> 8));
  PortOut(p.Base + LCR, lcr);
  PortIn(p.Base + MSR);
  PortIn(p.Base + LSR);
  PortIn(p.Base + RBR);
  PortIn(p.Base + IIR);
  PortOut(p.Base + MCR, 0x0B);
  UartClearRings(port, 'B');
  PortOut(MasterCommand, NonSpecificEoi);
  if (IrqAbove7) PortOut(SlaveCommand, NonSpecificEoi);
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
    PortIn(p.Base + MSR);
    PortIn(p.Base + LSR);
    PortIn(p.Base + RBR);
    PortIn(p.Base + IIR);
  }
  if (which == 'O' || which == 'B') {
    p.TxHead = p.TxTail = 0;
    p.Status = uint8_t((p.Status & ~TxFull) | TxEmpty);
    PortIn(p.Base + IIR);
    PortIn(p.Base + MSR);
    PortIn(p.Base + LSR);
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

void UartPutChar(uint8_t port, uint8_t byte) {
  if (!IsOpen(port)) return;
  UartPort& p = Port[port];
  for (;;) {
    DisableInterrupts();
    if (!(p.Status & TxFull)) break;
    EnableInterruptsAndWait();
  }
  p.TxHead = Next(p.TxHead, p.TxSize);
  p.Tx[p.TxHead] = byte;
  if (p.TxHead == p.TxTail) p.Status |= TxFull;
  p.Status = uint8_t(p.Status & ~TxEmpty);
  PortOut(p.Base + IER, uint8_t(PortIn(p.Base + IER) | TransmitInterrupt));
  EnableInterrupts();
}

void UartWaitSent(uint8_t port) {
  if (!IsOpen(port)) return;
  const UartPort& p = Port[port];
  for (;;) {
    DisableInterrupts();
    bool sent = (p.Status & TxEmpty) && !(PortIn(p.Base + IER) & TransmitInterrupt);
    if (sent) break;
    EnableInterruptsAndWait();
  }
  EnableInterrupts();
}

bool UartCtsLow(uint8_t port) {
  return InRange(port) && !(PortIn(Port[port].Base + MSR) & 0x10);
}

bool UartTransmitterBusy(uint8_t port) {
  return InRange(port) && !(PortIn(Port[port].Base + LSR) & 0x20);
}

bool UartCarrier(uint8_t port) {
  return InRange(port) && (PortIn(Port[port].Base + MSR) & 0x80);
}

void UartInterrupt() {
  for (;;) {
    bool served = false;
    for (uint8_t n = 1; n <= Ports && !served; ++n) {
      UartPort& p = Port[n];
      if (!p.Open) continue;
      uint8_t iir = PortIn(p.Base + IIR);
      if (iir & 0x01) continue;
      served = true;
      // Bits 1 and 2 name the condition. Masking the rest reads a 16550
      // with its FIFOs on (bits 6 and 7 set, 0x0C for a character time-out)
      // as the four 8250 values, so no value can leave the scan looping.
      switch (iir & 0x06) {
        case 0x06:
          PortIn(p.Base + LSR);
          ToggleTransmitInterrupt(p);
          break;
        case 0x04: {
          uint8_t byte = PortIn(p.Base + RBR);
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
        case 0x02:
          if (!(p.Status & TxEmpty)) {
            p.TxTail = Next(p.TxTail, p.TxSize);
            PortOut(p.Base + THR, p.Tx[p.TxTail]);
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
  PortOut(MasterCommand, NonSpecificEoi);
  if (SlaveEoi) PortOut(SlaveCommand, NonSpecificEoi);
}

void UartClose(uint8_t port) {
  if (!IsOpen(port)) return;
  UartPort& p = Port[port];
  bool wereEnabled = InterruptsEnabled();
  DisableInterrupts();
  PortOut(p.Base + IER, SavedIer);
  p.Open = false;
  bool shared = false;
  for (uint8_t n = 1; n <= Ports; ++n)
    if (Port[n].Open && Port[n].Irq == p.Irq) shared = true;
  if (!shared) {
    // The port's own IRQ decides which controller it is on; the flag of
    // the port opened last may belong to another port.
    if (p.Irq > 7) {
      PortOut(SlaveMask, uint8_t(PortIn(SlaveMask) | (1u << (p.Irq - 8))));
    } else {
      PortOut(MasterMask, uint8_t(PortIn(MasterMask) | (1u << p.Irq)));
    }
    SetVector(IrqVector(p.Irq), SavedVector[p.Irq]);
  }
  PortIn(p.Base + MSR);
  PortIn(p.Base + LSR);
  PortIn(p.Base + RBR);
  PortIn(p.Base + IIR);
  p.Rx.reset();
  p.Tx.reset();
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
