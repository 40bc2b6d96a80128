// The cursor-report probe of the caller's character set.

#include "platform/lines/charset_probe.h"

#include <cctype>

namespace {

// A report is ESC [ ROW ; COLUMN R (ESC [ ? ... R from some terminals).
constexpr int MostDigits = 4;

enum class Match { None, Prefix, Whole };

// Reads one number of at most MostDigits digits at text[at]; at moves past it.
bool Number(const std::string& text, size_t& at, int& value, bool& ended) {
  size_t start = at;
  value = 0;
  while (at < text.size() && std::isdigit(uint8_t(text[at]))) {
    if (at - start == MostDigits) return false;
    value = value * 10 + (text[at++] - '0');
  }
  ended = at == text.size();
  return at > start || ended;
}

Match MatchReport(const std::string& text, int& row, int& column) {
  if (text[0] != '\x1b') return Match::None;
  if (text.size() == 1) return Match::Prefix;
  if (text[1] != '[') return Match::None;
  size_t at = 2;
  if (at < text.size() && text[at] == '?') ++at;
  bool ended = false;
  if (!Number(text, at, row, ended)) return Match::None;
  if (ended) return Match::Prefix;
  if (text[at++] != ';') return Match::None;
  if (!Number(text, at, column, ended)) return Match::None;
  if (ended) return Match::Prefix;
  if (text[at] != 'R' || at + 1 != text.size()) return Match::None;
  return Match::Whole;
}

// The question's character, at the cursor: one column in UTF-8, two in
// code page 437.
const char Question[] = "\x1b[6n\xc3\xa9\x1b[6n";

void Erase(const CharsetProbe& probe, WireBytes& wire) {
  if (probe.Answers == 0) {
    wire.Append("\b\b  \b\b");  // as the two glyphs a code page 437 terminal showed
    return;
  }
  wire.Append("\x1b[" + std::to_string(probe.Row[0]) + ";" + std::to_string(probe.Column[0]) + "H\x1b[K");
}

// One report read: while asking, the second ends it.
bool Reported(CharsetProbe& probe, int row, int column, WireBytes& wire) {
  if (probe.Answers < 2) {
    probe.Row[probe.Answers] = row;
    probe.Column[probe.Answers] = column;
    ++probe.Answers;
  }
  if (probe.Now == CharsetProbe::Stage::Late) {
    if (probe.Answers == 2) probe.Now = CharsetProbe::Stage::Off;
    return false;
  }
  if (probe.Answers < 2) return false;
  probe.Utf8 = probe.Row[0] == probe.Row[1] && probe.Column[1] - probe.Column[0] == 1;
  Erase(probe, wire);
  probe.Now = CharsetProbe::Stage::Off;
  return true;
}

// Where the caller's own bytes go: kept while asking, else on.
std::string& Sink(CharsetProbe& probe, std::string& out) {
  return probe.Now == CharsetProbe::Stage::Asking ? probe.Kept : out;
}

}  // namespace

std::string StartCharsetProbe(CharsetProbe& probe) {
  probe = CharsetProbe{};
  probe.Now = CharsetProbe::Stage::Asking;
  return Question;
}

bool ProbeReceive(CharsetProbe& probe, std::string_view data, std::string& out, WireBytes& wire) {
  bool ended = false;
  for (char byte : data) {
    if (probe.Now == CharsetProbe::Stage::Off) {
      out += byte;
      continue;
    }
    probe.Partial += byte;
    int row = 0, column = 0;
    Match match = MatchReport(probe.Partial, row, column);
    // What cannot begin a report is the caller's; what follows its first
    // byte may still begin one.
    while (match == Match::None) {
      Sink(probe, out) += probe.Partial[0];
      probe.Partial.erase(0, 1);
      if (probe.Partial.empty()) break;
      match = MatchReport(probe.Partial, row, column);
    }
    if (match != Match::Whole) continue;
    probe.Partial.clear();
    ended = Reported(probe, row, column, wire) || ended;
  }
  // A late report is taken out only when it comes whole in one read: a
  // lone Escape the caller typed is never held back.
  if (probe.Now != CharsetProbe::Stage::Asking) {
    out += probe.Partial;
    probe.Partial.clear();
  }
  return ended;
}

void EndCharsetProbe(CharsetProbe& probe, WireBytes& wire) {
  if (probe.Now != CharsetProbe::Stage::Asking) return;
  probe.Utf8 = false;
  Erase(probe, wire);
  probe.Kept += probe.Partial;
  probe.Partial.clear();
  probe.Now = CharsetProbe::Stage::Late;
}
