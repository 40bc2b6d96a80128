#pragma once
// A host line's state and its life in the event loop: the buffers, the
// writes and reads the loop runs, the watches, the stall watch and taking
// the line down, and the calls of hostline.h about those (the stall limit,
// the listener). hostline.cpp, which connects lines and offers the other
// calls of hostline.h, is its only user.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "platform/lines/codec.h"
#include "platform/lines/hostline.h"
#include "platform/lines/sequence_cut.h"
#include "platform/lines/setting.h"

constexpr int LineCount = 4;
// A line holds at most this much output before the transmitter shows
// busy; a full buffer is written at once, the rest before the next wait.
constexpr size_t OutputLimit = 4096;
// The most bytes one byte from the UART can become on the wire (a UTF-8
// glyph is three, a doubled IAC two).
constexpr size_t OutputReserve = 8;
// Received input waiting unread is held to this, so a caller who pastes a
// book slows down instead of losing text. It counts decoded bytes and what
// the codec holds back while it asks the caller's terminal (which joins
// them after), never more than the bytes read (compression is never let
// in, telnet.h) and the few the telnet filter held back from the read
// before (an IAC, or IAC SB, until the byte after it shows what it
// starts): a read takes only what fits with those.
constexpr size_t InputLimit = 16384;
constexpr size_t HeldBackMost = 2;
constexpr size_t ReadLimit = InputLimit - HeldBackMost;

struct HostLine {
  bool Requested{false};
  bool Configured{false};
  bool Connected{false};
  LineSetting Setting;
  int InFd{-1};
  int OutFd{-1};
  bool OwnsFds{false};
  bool OutSocket{false};
  int InFlags{-1};
  int OutFlags{-1};
  bool Tty{false};
  std::string SavedTty;
  bool Dcd{true};  // a serial device's carrier detect
  int32_t Speed{0};
  LineCodec Codec;
  std::deque<uint8_t> Input;
  WireBytes Output;  // waiting for the line
  // The last bytes written, where a short write may have cut a sequence.
  char Sent[LongestSequence]{};
  size_t SentSize{0};
  int InWatch{0};   // the event loop's watch of InFd (and OutFd when the same)
  int OutWatch{0};  // of OutFd when it differs
  int CarrierTimer{0};
  int AskTimer{0};          // armed while the caller's terminal is asked
  int StallTimer{0};        // armed while anything waits for the caller
  int64_t LastProgress{0};  // when output last left (or the kernel's), or began to wait
  long LastQueued{-1};      // what the kernel held at the stall watch's last look
  bool Stalled{false};      // taken down because its output never moved
  // Nothing was waiting to go out at the last wait: the next byte is
  // written at once, as an idle transmitter starts on its first byte; the
  // ones after it gather until the next wait.
  bool Idle{false};
};

extern HostLine Lines[LineCount];

inline size_t Pending(const HostLine& line) { return line.Output.Size(); }
inline bool Carrier(const HostLine& line) { return line.Connected && line.Dcd; }
// Room for one more byte from the UART.
inline bool Room(const HostLine& line) {
  return Pending(line) + OutputReserve <= OutputLimit && CodecReady(line.Codec);
}

inline HostLineState StateOf(const HostLine& line) {
  HostLineState state;
  state.Carrier = Carrier(line);
  state.InputReady = !line.Input.empty();
  state.Room = !state.Carrier || Room(line);
  state.OutputEmpty = Pending(line) == 0;
  return state;
}

// Why a line goes down: its peer or its descriptor failed (nothing more is
// written), or this side takes it down (a hang-up signal, a stall): a
// sequence cut by a short write is then completed first.
enum class Down { Failed, Taken };
void Disconnect(HostLine& line, Down why);

// Writes what the line will take now.
void Flush(HostLine& line);
// The two ways out of the common case of a send and of a status, both out
// of line: that case must stay a few loads and a store, and inlined here
// they would make every call pay the frame they need.
//
// A full line writes what it can now; the state it is in then (with room,
// or gone and with it every reason to wait, or still full).
[[gnu::noinline]] HostLineState MakeRoom(HostLine& line);
// A byte for the caller, as the transmitter hands it on: false when the
// line has no room. The way every byte goes; the sender skips it only for
// the common case it ends in, a byte stored on a plain line that has room
// and is already sending.
[[gnu::noinline]] bool SendByte(HostLine& line, uint8_t byte);

// The loop's interest in the line, after anything that may have changed it.
void UpdateWatches(HostLine& line);

// A device without modem lines (a pty) has carrier while it is open.
bool TtyDcd(int fd);

// A line just connected: its watches, its timers, and the pump before
// every wait.
void StartPump(HostLine& line);
// The stall limit, read once per run (WARDWHISTLE_STALL_SECONDS).
void ReadStallLimit();
// How long the caller's terminal is given to answer what it is asked.
constexpr int AskMilliseconds = 1000;

void ResetPump();
