// The colour-code writer under arbitrary game text: the expansion against a
// reference built from the code table, the attribute sequences, and a whole
// ShowLine on the local screen.

#include <cstdint>
#include <string>
#include <vector>

#include "door/local_ansi.h"
#include "fuzz_support.h"
#include "platform/clock.h"
#include "text/colour.h"

namespace {

// The code table as the sysop's texts use it: code character to attribute,
// -1 for a character that is no code, -2 for the random colour.
int ReferenceCode(char c) {
  static const std::string codes = ".1234567890!@#$%";
  static const int attributes[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  if (c == ')') return 20;
  if (c == '?') return -2;
  size_t at = codes.find(c);
  return at == std::string::npos ? -1 : attributes[at];
}

std::string ReferenceSequence(int attribute) {
  static const char* ansi[8] = {"30", "34", "32", "36", "31", "35", "33", "37"};
  if (attribute == 7) return "\x1b[0m";
  std::string s = "\x1b[";
  s += (attribute & 8) ? "1;" : "0;";
  if (attribute & 16) s += "5;";
  s += ansi[attribute & 7];
  s += "m";
  return s;
}

// The expansion with the draws of "`?" taken from draws in order.
std::string ReferenceExpand(const std::string& text, const std::vector<uint32_t>& draws, size_t& used) {
  std::string out;
  used = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '`') {
      out += text[i];
      continue;
    }
    if (i + 1 == text.size()) break;
    int code = ReferenceCode(text[++i]);
    if (code == -2) code = int(draws[used++]) + 1;
    if (code >= 0) out += ReferenceSequence(code);
  }
  if (out.size() > 255) out.resize(255);
  return out;
}

size_t RandomCodes(const std::string& text) {
  size_t n = 0;
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != '`') continue;
    if (text[i + 1] == '?') ++n;
    ++i;
  }
  return n;
}

void CheckAttributes(uint8_t attribute) {
  std::string got = AttributeToAnsi(attribute);
  if (attribute <= 31) {
    fuzz::Check(got == ReferenceSequence(attribute), "AttributeToAnsi", std::to_string(attribute) + " gave " + fuzz::Shown(got));
  } else {
    fuzz::Check(got.empty() || (got.rfind("\x1b[", 0) == 0 && got.back() == 'm'), "AttributeToAnsi out of range",
                fuzz::Shown(got));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  uint8_t control = data[0];
  std::string text = fuzz::Bytes(data + 1, size - 1);
  CheckAttributes(control);

  // The draws for "`?" come from the text's own bytes, so a run is
  // reproducible and the reference knows every colour.
  std::vector<uint32_t> draws;
  for (size_t i = 0, n = RandomCodes(text); i < n; ++i) draws.push_back(uint32_t(uint8_t(text[i % text.size()])) % 15);
  size_t used = 0;
  std::string expected = ReferenceExpand(text, draws, used);

  UseFakeClock(12, 0, 0);
  ScriptDraws(draws);
  std::string got = ExpandColourCodes(text);
  fuzz::Check(ScriptedDrawsLeft() == 0, "every \"`?\" draws once");
  fuzz::Check(got == expected, "ExpandColourCodes", fuzz::Shown(text) + " gave " + fuzz::Shown(got));
  fuzz::Check(got.size() <= 255, "expansion longer than 255");
  fuzz::Check(got.find('`') == std::string::npos, "a backtick survived", fuzz::Shown(got));

  // ShowLine on the local screen: inside the installer (no status row) or
  // during a local visit (status row and time check first).
  bool installer = control & 1;
  std::vector<uint32_t> lineDraws;
  std::string prepared = ("`%" + text).substr(0, 255);
  for (size_t i = 0, n = RandomCodes(prepared); i < n; ++i) lineDraws.push_back(i % 15);
  ScriptDraws(lineDraws);
  int code = fuzz::Run([&] {
    InstallerMode = installer;
    LocalMode = true;
    if (!installer) SetWindow(1, 1, ScreenColumns, ScreenRows - 1);
    ClearConsoleTranscript();
    ShowLine(text);
    fuzz::Check(CursorColumn() >= 1 && CursorColumn() <= ScreenColumns, "cursor column");
    fuzz::Check(CursorRow() >= WindowTop() && CursorRow() <= WindowBottom(), "cursor row outside the window");
    const std::string& shown = ConsoleTranscript();
    fuzz::Check(shown.size() >= 2 && shown.compare(shown.size() - 2, 2, "\r\n") == 0, "ShowLine ends the line");
    // Text without control characters reaches the console as exactly its
    // plain characters: the sequences are all taken by the interpreter.
    bool plain = true;
    for (unsigned char c : text) plain = plain && c >= 32;
    if (installer && plain) {
      size_t ignored = 0;
      std::string ansi = ReferenceExpand(prepared, lineDraws, ignored);
      std::string visible;
      for (size_t i = 0; i < ansi.size(); ++i) {
        if (ansi[i] == '\x1b') {
          while (i < ansi.size() && ansi[i] != 'm') ++i;
          continue;
        }
        visible += ansi[i];
      }
      fuzz::Check(shown == visible + "\r\n", "ShowLine shows the plain text", fuzz::Shown(shown));
    }
  });
  ResetTestHooks();
  fuzz::Check(code == 0, "ShowLine halted", std::to_string(code));
  return 0;
}
