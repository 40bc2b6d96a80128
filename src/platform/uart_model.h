#pragma once
// The four 8250 UART models of the emulated PC (COM1 at 0x3F8, COM2 0x2F8,
// COM3 0x3E8, COM4 0x2E8). Each model's line side is the host line of the
// same index. The pcbus routes port I/O here and asks each model for its
// interrupt output.

#include <cstdint>

constexpr int UartModelCount = 4;

// 8250 register offsets and bits, datasheet names.
constexpr uint8_t UART_RBR = 0, UART_THR = 0, UART_DLL = 0;
constexpr uint8_t UART_IER = 1, UART_DLM = 1;
constexpr uint8_t UART_IIR = 2, UART_FCR = 2;
constexpr uint8_t UART_LCR = 3, UART_MCR = 4, UART_LSR = 5, UART_MSR = 6, UART_SCR = 7;

constexpr uint8_t UART_IER_RDI = 0x01;   // received data available
constexpr uint8_t UART_IER_THRI = 0x02;  // transmitter holding register empty
constexpr uint8_t UART_IER_RLSI = 0x04;  // receiver line status
constexpr uint8_t UART_IER_MSI = 0x08;   // modem status

constexpr uint8_t UART_IIR_NO_INT = 0x01;
constexpr uint8_t UART_IIR_MSI = 0x00;
constexpr uint8_t UART_IIR_THRI = 0x02;
constexpr uint8_t UART_IIR_RDI = 0x04;
constexpr uint8_t UART_IIR_RLSI = 0x06;
constexpr uint8_t UART_IIR_CTI = 0x0C;        // character time-out (FIFOs on)
constexpr uint8_t UART_IIR_FIFO_ON = 0xC0;

constexpr uint8_t UART_FCR_ENABLE = 0x01;

constexpr uint8_t UART_LCR_DLAB = 0x80;

constexpr uint8_t UART_MCR_DTR = 0x01;
constexpr uint8_t UART_MCR_RTS = 0x02;
constexpr uint8_t UART_MCR_OUT2 = 0x08;  // gates the interrupt output on a PC

constexpr uint8_t UART_LSR_DR = 0x01;
constexpr uint8_t UART_LSR_OE = 0x02;
constexpr uint8_t UART_LSR_PE = 0x04;
constexpr uint8_t UART_LSR_FE = 0x08;
constexpr uint8_t UART_LSR_BI = 0x10;
constexpr uint8_t UART_LSR_THRE = 0x20;
constexpr uint8_t UART_LSR_TEMT = 0x40;

constexpr uint8_t UART_MSR_DCTS = 0x01;
constexpr uint8_t UART_MSR_DDSR = 0x02;
constexpr uint8_t UART_MSR_DDCD = 0x08;
constexpr uint8_t UART_MSR_CTS = 0x10;
constexpr uint8_t UART_MSR_DSR = 0x20;
constexpr uint8_t UART_MSR_DCD = 0x80;
constexpr uint8_t UART_MSR_DELTAS = 0x0F;

// Which model answers this I/O port, or -1; offset receives the register.
int UartModelAt(uint16_t port, uint8_t& offset);
uint8_t UartModelRead(int index, uint8_t offset);
void UartModelWrite(int index, uint8_t offset, uint8_t value);

// Brings each model up to date with its host line: the next received byte
// into an empty receive buffer, a held byte out to a line that has room,
// carrier changes into the modem status.
void UartModelsSync();

// The IRQ the model raises, and whether its interrupt output is asserted
// (a pending enabled condition, gated by OUT2).
int UartModelIrq(int index);
bool UartModelIrqAsserted(int index);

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

void ResetUartModels();
