#pragma once
// The emulated PC's serial hardware: I/O ports, the interrupt flag, the
// vector table, a master and a slave 8259 and four 8250 UARTs whose line
// sides are host lines. Interrupts are delivered at instruction boundaries:
// every call here made while interrupts are enabled first delivers a
// pending unmasked IRQ by calling its vector with interrupts disabled.

#include <cstdint>

using InterruptHandler = void (*)();

uint8_t PortIn(uint16_t port);
void PortOut(uint16_t port, uint8_t value);
void DisableInterrupts();
void EnableInterrupts();
bool InterruptsEnabled();
InterruptHandler GetVector(uint8_t number);
void SetVector(uint8_t number, InterruptHandler handler);
// Delivers pending interrupts now (when enabled); a no-op otherwise.
void ServiceInterrupts();

void ResetPcBus();
