/*
 * Each operation loads a fresh register set with a function number and the current port, raises
 * INT 14h and reads the answer from AX or a buffer. The port stays 0 until an open sets it, and
 * later calls reuse it. Identification must come before setting the speed, because its driver flag
 * selects the speed table.
 */
#include "comm/fossil.h"

#include "platform/pc/bios.h"
#include "platform/pc/memory.h"

// Counted from 0, so COM1 is 0.
uint16_t FossilPort = 0;
bool FossilIsBnu = false;

namespace {

constexpr uint8_t FossilInterruptNumber = 0x14;
constexpr uint16_t FossilSignature = 0x1954;
constexpr uint16_t BnuHighRate = 0x69DC;
constexpr int InfoBlockSize = 19;
constexpr int IdentMax = 61;

Registers Call(uint8_t function) {
  Registers r;
  r.setAh(function);
  r.dx = FossilPort;
  return r;
}

// Bit 8 of the result means a received byte waits, bit 7 that the carrier is present.
uint16_t Status() {
  Registers r = Call(0x03);
  Intr(FossilInterruptNumber, r);
  return r.ax;
}

}  // namespace

// The top three bits carry the rate, the low five 8N1. High rates reuse low codes: 57600 gives
// 0x43 without BNU, but 0x63 with magic set on BNU. Unlisted rates below 9600 fall to 0x03, the
// code for 19200.
uint8_t FossilSpeedCode(int32_t s, bool bnu, bool& magic) {
  magic = false;
  if (bnu) {
    if (s > 57600) {
      magic = true;
      return 0x83;
    }
    if (s >= 38401) {
      magic = true;
      return 0x63;
    }
  } else {
    if (s > 76800) return 0x83;
    if (s >= 57601) return 0x63;
  }
  switch (s) {
    case 300: return 0x43;
    case 600: return 0x63;
    case 1200: return 0x83;
    case 2400: return 0xA3;
    case 4800: return 0xC3;
    case 9600: return 0xE3;
    default: break;
  }
  if (s >= 9601 && s <= 19200) return 0x03;
  if (s >= 19201 && s <= 38400) return 0x23;
  if (!bnu && s >= 38401 && s <= 57600) return 0x43;
  return 0x03;
}

void FossilIdentify(std::string& ident) {
  uint8_t block[InfoBlockSize] = {};
  Registers r = Call(0x1B);
  r.cx = InfoBlockSize;
  r.buffer = block;
  r.bufferSize = InfoBlockSize;
  Intr(FossilInterruptNumber, r);
  // Bytes 4 to 7 hold a far pointer to the zero-terminated name, offset first.
  uint16_t offset = uint16_t(block[4] | (block[5] << 8));
  uint16_t segment = uint16_t(block[6] | (block[7] << 8));
  ident.clear();
  for (int i = 0; i < IdentMax; ++i) {
    uint8_t c = PeekByte(segment, uint16_t(offset + i));
    if (c == 0) break;
    ident += char(c);
  }
  std::string upper = ident;
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  if (upper.find("BNU") != std::string::npos) FossilIsBnu = true;
}

bool FossilOpen(uint8_t port) {
  // Must precede both calls, which take DX from it.
  FossilPort = uint16_t(port - 1);
  Registers deinit = Call(0x05);
  Intr(FossilInterruptNumber, deinit);
  Registers init = Call(0x04);
  init.bx = 0;
  Intr(FossilInterruptNumber, init);
  return init.ax == FossilSignature;
}

void FossilSetSpeed(int32_t bitsPerSecond) {
  bool magic = false;
  Registers r = Call(0x00);
  r.setAl(FossilSpeedCode(bitsPerSecond, FossilIsBnu, magic));
  if (magic) r.bx = r.cx = BnuHighRate;
  Intr(FossilInterruptNumber, r);
}

void FossilSendChar(char c) {
  Registers r = Call(0x01);
  r.setAl(uint8_t(c));
  Intr(FossilInterruptNumber, r);
}

void FossilReadChar(char& c) {
  c = 0;
  // Function 02h waits for a byte, so an empty buffer returns 0 here instead.
  if (!(Status() & 0x0100)) return;
  Registers r = Call(0x02);
  Intr(FossilInterruptNumber, r);
  c = char(r.al());
}

bool FossilCarrier() { return Status() & 0x0080; }

bool FossilCharReady() { return Status() & 0x0100; }

void FossilFlushOutput() {
  Registers r = Call(0x08);
  Intr(FossilInterruptNumber, r);
}

void FossilClose() {
  Registers r = Call(0x05);
  Intr(FossilInterruptNumber, r);
}

void ResetFossilFrontEnd() {
  FossilPort = 0;
  FossilIsBnu = false;
}
