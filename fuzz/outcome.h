#pragma once
// What one input gave, for a replay that runs every input twice and
// compares: each run's exit code and screen (fuzz::Run notes them) and the
// values a target checks. Kept only while a replay asks for it, so a long
// libFuzzer run holds nothing; and the printable form of bytes that the
// messages about an input use.

#include <cstdio>
#include <string>

namespace fuzz {

struct OutcomeLog {
  bool Kept{false};
  std::string Text;
};

inline OutcomeLog& Outcome() {
  static OutcomeLog log;
  return log;
}

// Each value with its length in front, so two outcomes are equal only when
// every value is.
inline void Note(const std::string& value) {
  if (!Outcome().Kept) return;
  Outcome().Text += std::to_string(value.size()) + ":" + value;
}

// A printable form of a byte string for failure messages.
inline std::string Shown(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c >= 32 && c < 127 && c != '\\') {
      out += char(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    }
  }
  return out;
}

}  // namespace fuzz
