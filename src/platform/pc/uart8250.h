#pragma once
// The 8250/16450/16550 UART's registers and bits, by their datasheet names.
// Shared by the emulated UART and the door's own UART driver, which program
// the same chip from its two sides.

#include <cstdint>

// Register offsets from the base address. With LCR's DLAB set, offsets 0
// and 1 are the divisor latch.
constexpr uint8_t UART_RBR = 0;  // receive buffer (read)
constexpr uint8_t UART_THR = 0;  // transmit holding register (write)
constexpr uint8_t UART_DLL = 0;  // divisor latch, low byte
constexpr uint8_t UART_IER = 1;  // interrupt enable
constexpr uint8_t UART_DLM = 1;  // divisor latch, high byte
constexpr uint8_t UART_IIR = 2;  // interrupt identification (read)
constexpr uint8_t UART_FCR = 2;  // FIFO control (write, 16550)
constexpr uint8_t UART_LCR = 3;  // line control
constexpr uint8_t UART_MCR = 4;  // modem control
constexpr uint8_t UART_LSR = 5;  // line status
constexpr uint8_t UART_MSR = 6;  // modem status
constexpr uint8_t UART_SCR = 7;  // scratch

constexpr uint8_t UART_IER_RDI = 0x01;   // received data available
constexpr uint8_t UART_IER_THRI = 0x02;  // transmitter holding register empty
constexpr uint8_t UART_IER_RLSI = 0x04;  // receiver line status
constexpr uint8_t UART_IER_MSI = 0x08;   // modem status
constexpr uint8_t UART_IER_ALL = 0x0F;   // the bits an 8250 has

constexpr uint8_t UART_IIR_NO_INT = 0x01;  // no interrupt pending
constexpr uint8_t UART_IIR_ID = 0x06;      // the condition, in an 8250's four values
constexpr uint8_t UART_IIR_MSI = 0x00;     // modem status
constexpr uint8_t UART_IIR_THRI = 0x02;    // transmitter holding register empty
constexpr uint8_t UART_IIR_RDI = 0x04;     // received data available
constexpr uint8_t UART_IIR_RLSI = 0x06;    // receiver line status
constexpr uint8_t UART_IIR_CTI = 0x0C;     // character time-out (FIFOs on)
constexpr uint8_t UART_IIR_COND = 0x0F;    // the condition with its time-out bit
constexpr uint8_t UART_IIR_FIFO_ON = 0xC0; // FIFOs enabled (16550)

constexpr uint8_t UART_FCR_ENABLE = 0x01;  // FIFOs on

constexpr uint8_t UART_LCR_WLEN5 = 0x00;   // word length 5 bits; 6 to 8 are 1 to 3
constexpr uint8_t UART_LCR_WLEN8 = 0x03;
constexpr uint8_t UART_LCR_STOP = 0x04;    // two stop bits
constexpr uint8_t UART_LCR_PARITY = 0x08;  // parity on
constexpr uint8_t UART_LCR_EPAR = 0x10;    // even parity
constexpr uint8_t UART_LCR_SPAR = 0x20;    // stick parity
constexpr uint8_t UART_LCR_DLAB = 0x80;    // divisor latch access

constexpr uint8_t UART_MCR_DTR = 0x01;
constexpr uint8_t UART_MCR_RTS = 0x02;
constexpr uint8_t UART_MCR_OUT1 = 0x04;
constexpr uint8_t UART_MCR_OUT2 = 0x08;  // gates the interrupt output on a PC
constexpr uint8_t UART_MCR_LOOP = 0x10;
constexpr uint8_t UART_MCR_ALL = 0x1F;   // the bits an 8250 has

constexpr uint8_t UART_LSR_DR = 0x01;       // data ready
constexpr uint8_t UART_LSR_OE = 0x02;       // overrun error
constexpr uint8_t UART_LSR_PE = 0x04;       // parity error
constexpr uint8_t UART_LSR_FE = 0x08;       // framing error
constexpr uint8_t UART_LSR_BI = 0x10;       // break interrupt
constexpr uint8_t UART_LSR_THRE = 0x20;     // transmit holding register empty
constexpr uint8_t UART_LSR_TEMT = 0x40;     // transmitter empty
constexpr uint8_t UART_LSR_INT_ANY = 0x1E;  // the error bits that raise a line status interrupt

constexpr uint8_t UART_MSR_DCTS = 0x01;    // delta clear to send
constexpr uint8_t UART_MSR_DDSR = 0x02;    // delta data set ready
constexpr uint8_t UART_MSR_TERI = 0x04;    // trailing edge ring indicator
constexpr uint8_t UART_MSR_DDCD = 0x08;    // delta data carrier detect
constexpr uint8_t UART_MSR_CTS = 0x10;
constexpr uint8_t UART_MSR_DSR = 0x20;
constexpr uint8_t UART_MSR_RI = 0x40;
constexpr uint8_t UART_MSR_DCD = 0x80;
constexpr uint8_t UART_MSR_DELTAS = 0x0F;  // the change bits, cleared by a read
constexpr uint8_t UART_MSR_LINES = 0xF0;   // the modem lines themselves
