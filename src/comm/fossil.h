#pragma once
// The front-end's FOSSIL column: each operation as an INT 14h call to the
// resident FOSSIL driver.

#include <cstdint>
#include <string>

extern uint16_t FossilPort;
extern bool FossilIsBnu;

// The speed code for function 00h; magic is true when BX and CX must carry
// 0x69DC (a BNU driver's high rates).
uint8_t FossilSpeedCode(int32_t bitsPerSecond, bool bnu, bool& magic);

void FossilIdentify(std::string& ident);
bool FossilOpen(uint8_t port);
void FossilSetSpeed(int32_t bitsPerSecond);
void FossilSendChar(char c);
void FossilReadChar(char& c);
bool FossilCarrier();
bool FossilCharReady();
void FossilFlushOutput();
void FossilClose();

void ResetFossilFrontEnd();
