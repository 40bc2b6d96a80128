// Finding the rest of a sequence cut by a short write.

#include "platform/lines/sequence_cut.h"

#include <cstdint>

namespace {

constexpr uint8_t Esc = 0x1B, Can = 0x18, Sub = 0x1A;
constexpr uint8_t Iac = 255, Sb = 250, Se = 240, Will = 251, Dont = 254;

size_t Capped(size_t rest, std::string_view pending) { return rest < pending.size() ? rest : pending.size(); }

// A telnet command cut after its IAC or its verb. An IAC ends the bytes as
// a command's start when the run of IACs it closes is odd (IAC IAC is a
// data byte 255).
size_t TelnetRest(std::string_view sent, std::string_view pending) {
  size_t end = sent.size();
  bool afterVerb = end > 0 && uint8_t(sent[end - 1]) >= Will && uint8_t(sent[end - 1]) <= Dont;
  if (afterVerb) --end;
  size_t run = 0;
  while (run < end && uint8_t(sent[end - 1 - run]) == Iac) ++run;
  if (run % 2 == 0) return 0;
  if (afterVerb) return Capped(1, pending);
  if (pending.empty()) return 0;
  uint8_t next = uint8_t(pending[0]);
  if (next >= Will && next <= Dont) return Capped(2, pending);
  if (next != Sb) return 1;
  for (size_t i = 1; i + 1 < pending.size(); ++i)
    if (uint8_t(pending[i]) == Iac && uint8_t(pending[i + 1]) == Se) return i + 2;
  return pending.size();
}

// A UTF-8 character whose lead byte was written but not all of its
// continuation bytes.
size_t Utf8Rest(std::string_view sent) {
  size_t present = 0;
  while (present < 3 && present < sent.size() && (uint8_t(sent[sent.size() - 1 - present]) & 0xC0) == 0x80)
    ++present;
  if (present == sent.size()) return 0;
  uint8_t lead = uint8_t(sent[sent.size() - 1 - present]);
  size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  return length > present + 1 ? length - present - 1 : 0;
}

// An escape sequence: ESC, then a final byte (0x30 to 0x7E), or "[", then
// parameters and intermediates (0x20 to 0x3F) up to a final byte (0x40 to
// 0x7E). CAN and SUB cancel one; another ESC starts anew; other controls
// act inside one without ending it.
enum class Ansi : uint8_t { Outside, Escape, Csi };

Ansi AnsiStep(Ansi state, uint8_t b) {
  if (b == Esc) return Ansi::Escape;
  if (b == Can || b == Sub) return Ansi::Outside;
  if (state == Ansi::Outside || b < 0x20) return state;  // text, or a control acting inside one
  if (state == Ansi::Escape) {
    if (b == '[') return Ansi::Csi;
    return b < 0x30 ? Ansi::Escape : Ansi::Outside;  // an intermediate goes on, a final ends it
  }
  return b < 0x40 ? Ansi::Csi : Ansi::Outside;
}

size_t AnsiRest(std::string_view sent, std::string_view pending) {
  size_t start = sent.rfind(char(Esc));
  if (start == std::string_view::npos) return 0;
  Ansi state = Ansi::Outside;
  for (size_t i = start; i < sent.size(); ++i) state = AnsiStep(state, uint8_t(sent[i]));
  for (size_t i = 0; state != Ansi::Outside && i < pending.size(); ++i) {
    state = AnsiStep(state, uint8_t(pending[i]));
    if (state == Ansi::Outside) return i + 1;
  }
  return state == Ansi::Outside ? 0 : pending.size();
}

}  // namespace

size_t SequenceRest(std::string_view sent, std::string_view pending, bool telnet, bool utf8) {
  if (telnet) {
    size_t rest = TelnetRest(sent, pending);
    if (rest > 0) return rest;
  }
  if (utf8) {
    size_t rest = Utf8Rest(sent);
    if (rest > 0) return Capped(rest, pending);
  }
  return AnsiRest(sent, pending);
}
