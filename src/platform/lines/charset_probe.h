#pragma once
// Finding the caller's character set (,utf8=auto): the terminal is asked
// for its cursor position before and after a character that takes one
// column in UTF-8 and two in code page 437 (é, C3 A9), and the character
// is erased as soon as the answers show where it went. A terminal that
// does not answer is taken for code page 437, the door's own. What the
// caller types meanwhile is kept, in order, and handed on once the answer
// is known; the answers themselves never reach the door, also when they
// come late.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/lines/wire.h"

struct CharsetProbe {
  enum class Stage : uint8_t { Off, Asking, Late };
  Stage Now{Stage::Off};
  uint8_t Answers{0};  // cursor reports read (two are asked for)
  int Row[2]{};
  int Column[2]{};
  std::string Partial;  // what may be the start of a report
  std::string Kept;     // the caller's bytes while asking, as they came
  bool Utf8{false};     // the finding, once asking is over
};

// Starts asking: the question for the wire.
std::string StartCharsetProbe(CharsetProbe& probe);

// The caller's bytes (telnet already taken out): reports are taken out,
// the rest goes to Kept while asking and to out once the answer is known.
// True when this call ended the asking: the answer's erasing goes into
// wire, and Kept is then the caller's to decode.
bool ProbeReceive(CharsetProbe& probe, std::string_view data, std::string& out, WireBytes& wire);

// Nothing more is waited for: code page 437 unless the answers came; the
// erasing of the question into wire. Kept is then the caller's to decode.
void EndCharsetProbe(CharsetProbe& probe, WireBytes& wire);
