#pragma once
// The four 8250 UART models of the emulated PC (COM1 at 0x3F8, COM2 0x2F8,
// COM3 0x3E8, COM4 0x2E8). Each model's line side is the host line of the
// same index. Each model claims its eight I/O ports on the pcbus at reset,
// keeps its interrupt output up to date after every change of its state
// and tells the pcbus when it changes.

#include <cstdint>

constexpr int UartModelCount = 4;

// A register read or write by model and offset, as the bus makes it but
// without delivering interrupts (for tests).
uint8_t UartModelRead(int index, uint8_t offset);
void UartModelWrite(int index, uint8_t offset, uint8_t value);

// The host line of the port changed (input arrived, output room, carrier):
// the next received byte into an empty receive buffer, a held byte out to
// a line that has room, carrier changes into the modem status. The model
// keeps what it learns here, so its registers answer without asking the
// line again.
void UartModelLineChanged(int index);
// Every model so (for tests that drive the lines by hand).
void UartModelsSync();

// The IRQ the model raises, and whether its interrupt output is asserted
// (a pending enabled condition, gated by OUT2).
int UartModelIrq(int index);
bool UartModelIrqAsserted(int index);
// Reports the interrupt output to the bus now (a rise it left for later).
void UartModelReportIrq(int index);

// Test hooks.
// Starts the model as a 16550 whose FIFOs earlier software left on: its
// identification values carry bits 6 and 7, received data shows as a
// character time-out, until a program writes 0 to the FIFO control register.
void UartModelStartFifosOn(int index);
// Turns the FIFOs on as another program would (FCR bit 0).
bool UartModelFifosOn(int index);
// The divisor latch as last programmed.
uint16_t UartModelDivisor(int index);
uint8_t UartModelLineControl(int index);
uint8_t UartModelModemControl(int index);
uint8_t UartModelInterruptEnable(int index);
// The receiver reports these line errors (overrun, parity, framing, break)
// with the byte it holds, as a noisy line would; no host line makes them.
void UartModelLineError(int index, uint8_t errors);

// The serial hardware as at power-on: the bus first (ResetPcBus), then the
// models, which claim its ports and IRQ inputs.
void ResetUartModels();
