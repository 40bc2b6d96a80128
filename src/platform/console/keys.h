#pragma once
// Decoding of the bytes a terminal sends for keys into PC keys: plain keys
// as typed, extended keys as 0 then the scan code, from a table of xterm,
// rxvt and Linux-console escape sequences; UTF-8 glyphs back to their code
// page 437 byte. Pure functions over a small state, so split sequences can
// be fed in any pieces; and the timer of the event loop that ends an
// unfinished sequence, for the terminal and every attached console alike.
// Among the bytes may come xterm's report of a window's size, "ESC [ 8 ;
// rows ; columns t", which is no key: the sysop's attach sends it to tell
// the visit the size of its terminal.

#include <cstdint>
#include <string>

#include "platform/os/event_loop.h"

namespace ScanCode {
constexpr uint8_t F1 = 59;  // F1..F10 are 59..68
constexpr uint8_t Home = 71, Up = 72, PageUp = 73, Left = 75, Right = 77;
constexpr uint8_t End = 79, Down = 80, PageDown = 81, Insert = 82, Delete = 83;
}  // namespace ScanCode

struct KeyDecoder {
  std::string Pending;  // the start of a sequence that may still complete
  uint32_t SizeReports{0};  // window sizes reported so far; the last one:
  int ReportedColumns{0};
  int ReportedRows{0};
};

// The report of a window of columns by rows, as xterm words it.
std::string SizeReport(int columns, int rows);

// Decodes bytes after what is pending; returns the keys complete so far.
std::string DecodeKeys(KeyDecoder& decoder, const std::string& bytes);
// The terminal has sent nothing more for a while: a pending lone ESC is
// the Escape key (27), an unfinished sequence is dropped.
std::string FlushKeyDecoder(KeyDecoder& decoder);

// How long an unfinished sequence waits for its next byte.
constexpr int KeySequenceTimeoutMs = 30;

// A decoder whose unfinished sequence ends on the event loop's timer, so
// that waiting for a key never reads the clock.
struct TimedKeyDecoder {
  KeyDecoder Decoder;
  int Timer{0};
};

// Decodes bytes (none: nothing changes). While a sequence is left
// unfinished, a timer calls onQuiet KeySequenceTimeoutMs after the last
// bytes; onQuiet finds the decoder and calls EndKeySequence.
std::string FeedKeys(TimedKeyDecoder& decoder, const std::string& bytes, const LoopTimerCallback& onQuiet);
// The timer has fired: what the pending bytes decode to on their own.
std::string EndKeySequence(TimedKeyDecoder& decoder);
void StopKeyTimer(TimedKeyDecoder& decoder);
