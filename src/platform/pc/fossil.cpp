#include "platform/pc/fossil.h"

#include "platform/console/screen.h"
#include "platform/lines/hostline.h"
#include "platform/os/event_loop.h"
#include "platform/os/os.h"
#include "platform/pc/memory.h"

// A FOSSIL driver (revision 5 interface) over the host lines: the port
// index in DX is the host line (0 is COM1). Buffering and flow control are
// the host lines'.

namespace {

constexpr int Ports = 4;
constexpr uint16_t Signature = 0x1954;
constexpr uint16_t MaxFunctionAndRevision = 0x051B;  // BH revision 5, BL highest function
constexpr uint16_t BnuHighRate = 0x69DC;
constexpr int InfoBlockSize = 19;
// Where the identification text lives in the emulated memory (an upper
// memory block nothing else uses).
constexpr uint16_t IdentSegment = 0xD000;
constexpr uint16_t IdentOffset = 0x0000;
constexpr size_t IdentMax = 255;
// The flush (08h) waits this long at most while bytes leave, the close
// (05h) the end's bound (EndWaitMs); both end as soon as no byte has left
// the line for that bound (HostLineDrain).
constexpr int FlushWaitMs = 30000;

const char* const DefaultIdent = "Wardwhistle FOSSIL for Linux";

bool Initialised[Ports] = {};

// Line status in AH, modem status in AL, as function 03h reports them.
uint16_t StatusWord(const HostLineState& line) {
  uint8_t ah = 0;
  if (line.InputReady) ah |= 0x01;   // input data available
  if (line.Room) ah |= 0x20;         // room in the output buffer
  if (line.OutputEmpty) ah |= 0x40;  // output buffer empty
  uint8_t al = 0x08;                 // always set
  if (line.Carrier) al |= 0x80;      // carrier detect
  return uint16_t((ah << 8) | al);
}

uint16_t Status(int port) { return StatusWord(HostLineStatus(port)); }

// Waits while the line has carrier and no room (a line without carrier
// always has room), then queues the byte.
[[gnu::noinline]] void WaitToTransmit(int port, uint8_t byte) {
  while (!HostLineSend(port, byte)) HostLineWaitWritable(port, 50);
}

void Transmit(int port, uint8_t byte) {
  if (!HostLineSend(port, byte)) WaitToTransmit(port, byte);
}

int32_t RateOf(uint8_t al, bool bnuHighRate) {
  // The codes for 300, 600 and 1200 double as the high rates: no caller
  // comes in at 300 bit/s any more, and BNU-style callers send them so.
  static const int32_t Rates[8] = {19200, 38400, 57600, 76800, 115200, 2400, 4800, 9600};
  static const int32_t BnuRates[8] = {19200, 38400, 57600, 57600, 115200, 2400, 4800, 9600};
  int code = al >> 5;
  return bnuHighRate ? BnuRates[code] : Rates[code];
}

void InfoBlock(Registers& regs) {
  std::string ident = OsGetEnv("WARDWHISTLE_FOSSIL_ID");
  if (ident.empty()) ident = DefaultIdent;
  if (ident.size() > IdentMax) ident.resize(IdentMax);
  for (size_t i = 0; i < ident.size(); ++i)
    PokeByte(IdentSegment, uint16_t(IdentOffset + i), uint8_t(ident[i]));
  PokeByte(IdentSegment, uint16_t(IdentOffset + ident.size()), 0);
  int port = regs.dx;
  uint16_t inSize = 16384, outSize = uint16_t(HostLineOutputCapacity(port));
  uint16_t waiting = uint16_t(HostLineInputCount(port) > 0xFFFF ? 0xFFFF : HostLineInputCount(port));
  size_t pending = HostLineOutputPending(port);
  uint16_t freeOut = uint16_t(pending >= outSize ? 0 : outSize - pending);
  uint8_t block[InfoBlockSize] = {
      InfoBlockSize, 0, 5, 1,
      uint8_t(IdentOffset & 0xFF), uint8_t(IdentOffset >> 8),
      uint8_t(IdentSegment & 0xFF), uint8_t(IdentSegment >> 8),
      uint8_t(inSize & 0xFF), uint8_t(inSize >> 8),
      uint8_t(waiting & 0xFF), uint8_t(waiting >> 8),
      uint8_t(outSize & 0xFF), uint8_t(outSize >> 8),
      uint8_t(freeOut & 0xFF), uint8_t(freeOut >> 8),
      uint8_t(ScreenColumns), uint8_t(ScreenRows), 0x83};
  size_t n = regs.cx;
  if (n > InfoBlockSize) n = InfoBlockSize;
  if (!regs.buffer) n = 0;
  if (n > regs.bufferSize) n = regs.bufferSize;
  for (size_t i = 0; i < n; ++i) regs.buffer[i] = block[i];
  regs.ax = uint16_t(n);
}

// Every function but transmit: called now and then.
[[gnu::noinline]] void OtherFunction(Registers& regs) {
  int port = regs.dx;
  bool valid = port >= 0 && port < Ports;
  switch (regs.ah()) {
    case 0x00:  // set line: rate code in AL bits 7-5
      if (!valid) return;
      HostLineSetSpeed(port, RateOf(regs.al(), regs.bx == BnuHighRate && regs.cx == BnuHighRate));
      regs.ax = Status(port);
      return;
    case 0x01:  // transmit with wait, to a port that is not there
      return;
    case 0x02: {  // receive with wait; gives up when the carrier is gone
      if (!valid) return;
      uint8_t byte = 0;
      while (Initialised[port] && !HostLineInputReady(port) && HostLineCarrier(port))
        LoopRunOnce(50);
      if (HostLineTakeByte(port, byte))
        regs.ax = byte;
      else
        regs.ax = 0x8000;  // timed out
      return;
    }
    case 0x03:  // status; the event loop brings the line up to date
      if (!valid) return;
      regs.ax = Status(port);
      return;
    case 0x04:  // initialise
      if (!valid) return;
      if (HostLineRequest(port)) {
        Initialised[port] = true;
        regs.ax = Signature;
        regs.bx = MaxFunctionAndRevision;
      }
      return;
    case 0x05:  // deinitialise; DTR and the line stay as they are
      if (!valid) return;
      HostLineDrain(port, EndWaitMs);
      Initialised[port] = false;
      return;
    case 0x08:  // wait until all output has been sent
      if (!valid) return;
      HostLineDrain(port, FlushWaitMs);
      return;
    case 0x1B:
      InfoBlock(regs);
      return;
    default:
      return;  // functions this system never calls
  }
}

}  // namespace

void FossilInterrupt(Registers& regs) {
  int port = regs.dx;
  // Transmit comes once a byte, everything else now and then: asked first.
  if (regs.ah() == 0x01 && port < Ports) {
    if (Initialised[port]) Transmit(port, regs.al());
    regs.ax = Status(port);
    return;
  }
  OtherFunction(regs);
}

void ResetFossil() {
  for (bool& i : Initialised) i = false;
}
