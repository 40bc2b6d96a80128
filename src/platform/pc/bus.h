#pragma once
// The emulated PC's bus: I/O ports, the interrupt flag, the vector table
// and a master and a slave 8259, whose IRQ inputs the devices drive (the
// UART models). Interrupts are delivered at instruction boundaries:
// every call here made while interrupts are enabled first delivers a
// pending unmasked IRQ by calling its vector with interrupts disabled.

#include <cstdint>

using InterruptHandler = void (*)();

uint8_t PortIn(uint16_t port);
void PortOut(uint16_t port, uint8_t value);

// A device's side of one I/O port, as the bus calls it: a read's value and
// a write's effect, given the unit number the device claimed the port with
// (which of its kind it is). The bus decodes ports 0 to 0x3FF, where the
// PC's cards live; a port nobody claimed reads 0xFF and ignores writes.
using PortReader = uint8_t (*)(int unit);
using PortWriter = void (*)(int unit, uint8_t value);
void ClaimPort(uint16_t port, int unit, PortReader read, PortWriter write);
void DisableInterrupts();
void EnableInterrupts();
bool InterruptsEnabled();
InterruptHandler GetVector(uint8_t number);
void SetVector(uint8_t number, InterruptHandler handler);
// Delivers pending interrupts now (when enabled); a no-op otherwise.
void ServiceInterrupts();

// STI then HLT: enables interrupts and, when none is pending, waits in the
// event loop until one can come (a byte arrives, a line that was full can
// take more, a carrier changes) or a few milliseconds pass. Waiting loops
// call it instead of spinning.
void EnableInterruptsAndWait();

// The devices that drive IRQ inputs (sources 0 to 3: the UART models), and
// what the bus may ask of them; each connects at its reset, which follows
// the bus's.
constexpr int IrqSourceCount = 4;
struct IrqSourceHooks {
  // Report the interrupt output now (a rise it left for later).
  void (*Report)(int source){nullptr};
  // The IRQ the source drives.
  int (*Irq)(int source){nullptr};
  // A driver masked that IRQ, which is how a driver lets a port go.
  void (*Masked)(int source){nullptr};
};
void ConnectIrqSource(int source, const IrqSourceHooks& hooks);
// A source reports its interrupt output and the IRQ it drives after a
// change.
void SetIrqSource(int source, int irq, bool asserted);
// Devices whose interrupt output may have risen since they last reported
// it, one bit per source. A rise may wait: before the bus delivers, or
// shows a controller's requests, it asks each device marked here to report
// (its Report hook). A fall is reported at once, for a fall followed by
// a rise is a new request that a late look would miss.
extern uint8_t IrqRisesPending;

// The handler that every vector holds at reset, as the BIOS installs for
// hardware interrupts nobody claimed: it masks the IRQ that called it and
// ends the interrupt, so a stray request cannot repeat forever.
void UnclaimedInterrupt();

// Test hooks: the controllers' registers as a program would read them.
struct PicState {
  uint8_t Imr{0xFF};
  uint8_t Irr{0};
  uint8_t Isr{0};
};
PicState MasterPic();
PicState SlavePic();
// How many hardware interrupts were delivered since the reset.
uint64_t DeliveredInterrupts();

// The controllers, the vectors and the ports as at power-on; no source
// connected.
void ResetPcBus();
