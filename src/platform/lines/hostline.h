#pragma once
// Host lines: the Linux endpoints behind the emulated serial ports, chosen
// per port by WARDWHISTLE_COM1 .. WARDWHISTLE_COM4 (setting.h). The UART
// models and the FOSSIL driver use them; the lines know neither. A line
// connects when it is first needed and reads its setting then; from then
// on its descriptors are watched by the event loop, which reads input when
// it arrives and writes output before every wait, and the line tells its
// listener when anything changed.

#include <cstddef>
#include <cstdint>
#include <string>

// Everything below takes the port index 0 to 3 (COM1 is 0); other indices
// are ignored, answer false or 0.

// Connects the line the first time it is needed (DTR raised, FOSSIL
// initialised), reading the setting at that moment. A port without a
// setting says so once on stderr. True when the port has a line configured
// (connected or not).
bool HostLineRequest(int index);
// Carrier: up while the line is connected; a hang-up signal disconnects
// every line at the next pass of the event loop (the signal wakes it) or
// at its next write, whichever comes first. A line taken down so (or for
// a stall) never ends its stream inside an escape sequence, a telnet
// command or a UTF-8 character: a cut one is completed first.
bool HostLineCarrier(int index);
// True once the line was taken down because what waits for the caller
// made no progress for WARDWHISTLE_STALL_SECONDS (default 60, 0 never): no
// byte written, and nothing taken of what the kernel holds for him (on a
// socket or a terminal). A caller whose terminal takes nothing counts as
// hung up; one that reads slowly is never one.
bool HostLineStalled(int index);
int HostLineStallSeconds();
// The IRQ set with ,irq=N, or -1.
int HostLineIrq(int index);
// True while any line is connected (something real can end a wait).
bool HostLinesConnected();
// The port's setting as the sysop wrote it (WARDWHISTLE_COMn), "" when
// there is none: how the node's line is described to the sysop.
std::string HostLineSettingText(int index);

// The caller's terminal, as the line found it: on a ,utf8=auto line the
// terminal is asked at connect which character set it shows, on a telnet
// line for its window size (NAWS). HostLineAsking is true while an answer
// is awaited, HostLineAwaitTerminal waits until it came, at most about a
// second from connect (the door's output waits for the character set
// meanwhile; what the caller types is kept).
bool HostLineAsking(int index);
void HostLineAwaitTerminal(int index);
// "utf8" or "cp437" for a connected line, "" while it asks or without one.
std::string HostLineCharset(int index);
// The window the caller's terminal told, in columns and rows; false when
// it told none.
bool HostLineWindow(int index, int& columns, int& rows);

// Received bytes, already translated (telnet, UTF-8) into what the caller
// typed in code page 437.
bool HostLineInputReady(int index);
size_t HostLineInputCount(int index);
bool HostLineTakeByte(int index, uint8_t& byte);

// All of a line's state at once, for a driver that reports it whole.
struct HostLineState {
  bool Carrier{false};
  bool InputReady{false};
  bool Room{true};         // room for a byte (always, without carrier)
  bool OutputEmpty{true};  // nothing waits to be written
};
HostLineState HostLineStatus(int index);

// Bytes to the caller, as a transmitter hands on each byte: false (the
// byte not taken) when the line has no room; a byte for a line without
// carrier is taken and lost, as on a wire with nobody at the other end.
// Output is written when the line holds a few kilobytes and before every
// wait of the event loop. Telnet's answers to the caller's negotiation
// wait beside it, up to another capacity's worth: beyond that the line
// reads nothing more until the caller takes them.
bool HostLineSend(int index, uint8_t byte);
size_t HostLineOutputPending(int index);
size_t HostLineOutputCapacity(int index);
// Waits in the event loop until the line can take output, for at most
// milliseconds.
void HostLineWaitWritable(int index, int milliseconds);
// The bound of the waits at a visit's end for bytes to leave (the door's
// driver's flush and close, the UART's IRQ masked, the program's exit).
constexpr int EndWaitMs = 2000;
// Writes out everything pending, waiting at most milliseconds while the
// line has carrier and bytes leave: it ends as soon as no byte has left the
// line for EndWaitMs, counted from the last byte that left, so that the
// waits at a visit's end share that bound.
void HostLineDrain(int index, int milliseconds);
void HostLinesDrain(int milliseconds);

// The divisor latch's speed, for a serial device.
void HostLineSetSpeed(int index, int32_t bitsPerSecond);

// Who follows the lines: called with the port index after anything about
// a line may have changed (input arrived, room for output, the carrier).
// The UART models register here; it is wiring, which the reset keeps.
using HostLineListener = void (*)(int index);
void SetHostLineListener(HostLineListener listener);

// Closes the lines this program opened, gives back borrowed descriptors in
// their old state, forgets the settings.
void ResetHostLines();
