#pragma once
// The serial front-end: thirteen operations passed to the internal UART
// driver or to a FOSSIL driver.

#include <cstdint>
#include <string>

#include "comm/uart.h"

constexpr int PortCount = UartPortCount;

extern uint8_t CommDriver;  // 0 FOSSIL, 1 internal UART
extern uint8_t CommPort;
extern bool CommOpened;
extern uint16_t ReceiveRingSize;
extern uint16_t TransmitRingSize;

struct PortTable {
  uint16_t Base[PortCount];
  uint8_t Irq[PortCount];
};

void CommDefaults();
void CommUseUart();
void CommUseFossil(std::string& ident);
void CommGetPortTable(PortTable& table);
void CommSetPortTable(const PortTable& table);
void CommOpen(uint8_t port);
void CommSetSpeed(int32_t bitsPerSecond);
void CommSendChar(char c);
void CommReadChar(char& c);
bool CommCarrier();
bool CommCharReady();
void CommFlushOutput();
void CommClose(uint8_t port);

void ResetComm();
