#pragma once
// The internal serial driver: an interrupt-driven 8250 driver with a
// receive ring and a transmit ring per port, written for the PC's ports,
// interrupt controllers and vector table (platform/pc/bus.h). Ports are
// numbered 1 to 4.

#include <cstdint>

// Ports 1 to 4 and their built-in base addresses and IRQs, the defaults
// the driver starts with and the front-end's port table hands out.
constexpr int UartPortCount = 4;
constexpr uint16_t UartBuiltInBase[UartPortCount] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
constexpr uint8_t UartBuiltInIrq[UartPortCount] = {4, 3, 4, 3};

// Status bits of a port.
constexpr uint8_t RxEmpty = 0x01;
constexpr uint8_t RxFull = 0x02;
constexpr uint8_t TxEmpty = 0x04;
constexpr uint8_t TxFull = 0x08;
constexpr uint8_t RxDropped = 0x10;

extern bool IrqAbove7;
extern bool SlaveEoi;

void UartReset();
bool UartOpen(uint8_t port, uint16_t rxSize, uint16_t txSize);
void UartClose(uint8_t port);
void UartCloseAll();
void UartSetLine(uint8_t port, int32_t bitsPerSecond, uint8_t dataBits, char parity,
                 uint8_t stopBits);
void UartClearRings(uint8_t port, char which);
uint8_t UartGetChar(uint8_t port);
void UartPutChar(uint8_t port, uint8_t byte);
void UartWaitSent(uint8_t port);
bool UartCtsLow(uint8_t port);
bool UartTransmitterBusy(uint8_t port);
bool UartCarrier(uint8_t port);
void UartInterrupt();

// The driver's per-port base address and IRQ (the front-end's port table).
void UartSetPort(uint8_t port, uint16_t base, uint8_t irq);

// For the front-end and tests: a port's status bits, whether it is open,
// and how many bytes its receive ring holds.
uint8_t UartStatus(uint8_t port);
bool UartIsOpen(uint8_t port);
uint16_t UartReceived(uint8_t port);
