#include "comm/comm.h"

#include "comm/fossil.h"
#include "comm/uart.h"
#include "platform/pc/bus.h"

uint8_t CommDriver = 1;
uint8_t CommPort = 1;
bool CommOpened = false;
uint16_t ReceiveRingSize = 2048;
uint16_t TransmitRingSize = 2048;

namespace {

constexpr uint8_t FossilDriver = 0;
constexpr uint8_t UartDriver = 1;

bool UsingFossil() { return CommDriver == FossilDriver; }

}  // namespace

void CommDefaults() {
  CommDriver = UartDriver;
  CommPort = 1;
  ReceiveRingSize = 2048;
  TransmitRingSize = 2048;
}

void CommUseUart() { CommDriver = UartDriver; }

void CommUseFossil(std::string& ident) {
  CommDriver = FossilDriver;
  FossilIdentify(ident);
}

void CommGetPortTable(PortTable& table) {
  for (int i = 0; i < PortCount; ++i) {
    table.Base[i] = UartBuiltInBase[i];
    table.Irq[i] = UartBuiltInIrq[i];
  }
}

void CommSetPortTable(const PortTable& table) {
  for (int i = 0; i < PortCount; ++i) UartSetPort(uint8_t(i + 1), table.Base[i], table.Irq[i]);
}

void CommOpen(uint8_t port) {
  CommPort = port;
  if (UsingFossil()) {
    CommOpened = FossilOpen(port);
    return;
  }
  UartCloseAll();
  CommOpened = UartOpen(port, ReceiveRingSize, TransmitRingSize);
}

void CommSetSpeed(int32_t bitsPerSecond) {
  if (UsingFossil())
    FossilSetSpeed(bitsPerSecond);
  else
    UartSetLine(CommPort, bitsPerSecond, 8, 'N', 1);
}

void CommSendChar(char c) {
  if (UsingFossil()) {
    FossilSendChar(c);
    return;
  }
  // Paced one byte at a time: wait for clear-to-send and an empty holding
  // register, giving up on the byte as soon as the carrier is gone.
  for (;;) {
    if (!CommCarrier()) return;
    if (!UartCtsLow(CommPort) && !UartTransmitterBusy(CommPort)) break;
  }
  UartPutChar(CommPort, uint8_t(c));
}

void CommReadChar(char& c) {
  if (UsingFossil())
    FossilReadChar(c);
  else
    c = char(UartGetChar(CommPort));
}

bool CommCarrier() { return UsingFossil() ? FossilCarrier() : UartCarrier(CommPort); }

bool CommCharReady() {
  if (UsingFossil()) return FossilCharReady();
  // The ring is memory the handler fills; let a pending interrupt in first
  // so that a loop asking only this still sees bytes arrive.
  ServiceInterrupts();
  return !(UartStatus(CommPort) & RxEmpty);
}

void CommFlushOutput() {
  if (UsingFossil())
    FossilFlushOutput();
  else
    UartWaitSent(CommPort);
}

void CommClose(uint8_t port) {
  if (UsingFossil())
    FossilClose();
  else
    UartClose(port);
}

void ResetComm() {
  CommDriver = UartDriver;
  CommPort = 1;
  CommOpened = false;
  ReceiveRingSize = 2048;
  TransmitRingSize = 2048;
  ResetFossilFrontEnd();
  UartReset();
}
