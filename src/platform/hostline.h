#pragma once
// Host lines: the Linux endpoints behind the emulated serial ports, chosen
// per port by WARDWHISTLE_COM1 .. WARDWHISTLE_COM4. The UART models and the
// FOSSIL driver use them; the idle wait polls them.
//
// A setting is one of
//   stdio | fd:N | listen:PORT | tcp:HOST:PORT | tty:DEVICE
// followed by any of ,telnet ,utf8 ,irq=N (docs/serial-lines.md).
// A line connects when it is first needed and reads its setting then.

#include <poll.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Appends the descriptors the idle wait must watch (input, and output while
// a line has bytes it could not write yet).
void HostLinesAddPollFds(std::vector<pollfd>& fds);
// Moves bytes between the host lines and the devices without blocking.
void HostLinesPump();

enum class LineKind { None, Stdio, Fd, Listen, Tcp, Tty };

struct LineSetting {
  LineKind Kind{LineKind::None};
  int Fd{-1};          // fd:N
  int Port{0};         // listen:PORT, tcp:HOST:PORT
  std::string Host;    // tcp:HOST:PORT
  std::string Device;  // tty:DEVICE
  bool Telnet{false};
  bool Utf8{false};
  int Irq{-1};         // -1: the port's usual IRQ
};

// Reads a WARDWHISTLE_COMn value; false with a message for the sysop when
// it does not read.
bool ParseLineSetting(const std::string& text, LineSetting& setting, std::string& error);

// Everything below takes the port index 0 to 3 (COM1 is 0); other indices
// are ignored, answer false or 0.

// Connects the line the first time it is needed (DTR raised, FOSSIL
// initialised), reading the setting at that moment. A port without a
// setting says so once on stderr. True when the port has a line configured
// (connected or not).
bool HostLineRequest(int index);
bool HostLineConfigured(int index);
// Carrier: up while the line is connected and no hang-up was signalled.
bool HostLineCarrier(int index);
// The IRQ set with ,irq=N, or -1.
int HostLineIrq(int index);
// The port's setting as the sysop wrote it (WARDWHISTLE_COMn), "" when
// there is none: how the node's line is described to the sysop.
std::string HostLineSettingText(int index);

// Received bytes, already translated (telnet, UTF-8) into what the caller
// typed in code page 437.
bool HostLineInputReady(int index);
size_t HostLineInputCount(int index);
bool HostLineTakeByte(int index, uint8_t& byte);

// Bytes to the caller. A line without room reports so; PutByte always
// takes the byte (a byte for a line without carrier is lost, as on a wire
// with nobody at the other end).
bool HostLineHasRoom(int index);
void HostLinePutByte(int index, uint8_t byte);
size_t HostLineOutputPending(int index);
size_t HostLineOutputCapacity(int index);
// Parks in poll() until the line can take output, for at most milliseconds.
void HostLineWaitWritable(int index, int milliseconds);
// Writes out everything pending, waiting at most milliseconds while the
// line has carrier.
void HostLineDrain(int index, int milliseconds);
void HostLinesDrain(int milliseconds);

// The divisor latch's speed, for a serial device.
void HostLineSetSpeed(int index, int32_t bitsPerSecond);

// For the pcbus: pumps the lines when the last pump is more than half a
// millisecond ago; true when it pumped.
bool HostLinesTick();
// Waits in poll() on every line for at most milliseconds, then pumps.
void HostLinesPark(int milliseconds);

// Closes the lines this program opened, gives back borrowed descriptors in
// their old state, forgets the settings.
void ResetHostLines();
