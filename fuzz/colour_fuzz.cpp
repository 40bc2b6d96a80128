// The colour-code writer under arbitrary game text: the expansion against a
// reference built from the code table, the attribute sequences, and a whole
// ShowLine on the local screen.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "entry/run_state.h"
#include "fuzz_support.h"
#include "platform/console/screen_buffer.h"
#include "platform/console/test_seam.h"
#include "platform/pc/clock.h"
#include "platform/runtime/random.h"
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

// The expansion before the cut at 255, as pieces: fixed text, or the
// sequence of a random colour, which draws from a stream of its own.
struct Piece {
  bool Random;
  std::string Text;
};

std::vector<Piece> ReferencePieces(const std::string& text) {
  std::vector<Piece> pieces;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '`') {
      pieces.push_back({false, std::string(1, text[i])});
      continue;
    }
    if (i + 1 == text.size()) break;
    int code = ReferenceCode(text[++i]);
    if (code == -2) pieces.push_back({true, ""});
    if (code >= 0) pieces.push_back({false, ReferenceSequence(code)});
  }
  return pieces;
}

// Matches text at got[at]; a text that runs past got's end must have been
// cut there at 255.
bool MatchAt(const std::string& got, size_t& at, const std::string& text, bool& cut) {
  size_t n = std::min(text.size(), got.size() - at);
  if (got.compare(at, n, text, 0, n) != 0) return false;
  at += n;
  cut = n < text.size();
  return !cut || got.size() == 255;
}

// True when got is the pieces in order, each random colour one of 1 to 15
// (never black), the whole cut at 255.
bool MatchesPieces(const std::string& got, const std::vector<Piece>& pieces) {
  size_t at = 0;
  for (const Piece& piece : pieces) {
    bool cut = false;
    bool matched = !piece.Random && MatchAt(got, at, piece.Text, cut);
    // The colour sequences all end in their only "m": none is another's
    // prefix, so the first that fits is the one drawn.
    for (int attribute = 1; piece.Random && attribute <= 15 && !matched; ++attribute) {
      size_t from = at;
      matched = MatchAt(got, at, ReferenceSequence(attribute), cut);
      if (!matched) at = from;
    }
    if (!matched) return false;
    if (cut) return true;
  }
  return at == got.size();
}

// The plain characters of an expansion: its sequences taken out.
std::string Visible(const std::vector<Piece>& pieces) {
  std::string visible;
  for (const Piece& piece : pieces) {
    if (!piece.Random && piece.Text[0] != '\x1b') visible += piece.Text;
  }
  return visible;
}

// The longest the expansion can be: every random colour a seven-byte one.
size_t LongestExpansion(const std::vector<Piece>& pieces) {
  size_t size = 0;
  for (const Piece& piece : pieces) size += piece.Random ? 7 : piece.Text.size();
  return size;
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

  // The random colours are not the game's draws: a scripted one stays. A
  // run of its own: outside one the colour stream goes on from the input
  // before.
  UseFakeClock(12, 0, 0);
  ScriptDraws({0});
  std::string got;
  int code = fuzz::Run([&] { got = ExpandColourCodes(text); });
  fuzz::Check(ScriptedDrawsLeft() == 1, "a \"`?\" took a game draw");
  ResetTestHooks();
  fuzz::Check(code == 0, "ExpandColourCodes halted", std::to_string(code));
  fuzz::Note(got);
  fuzz::Check(MatchesPieces(got, ReferencePieces(text)), "ExpandColourCodes", fuzz::Shown(text) + " gave " + fuzz::Shown(got));
  fuzz::Check(got.size() <= 255, "expansion longer than 255");
  fuzz::Check(got.find('`') == std::string::npos, "a backtick survived", fuzz::Shown(got));

  // ShowLine on the local screen: inside the installer (no status row) or
  // during a local visit (status row and time check first).
  bool installer = control & 1;
  std::vector<Piece> line = ReferencePieces(("`%" + text).substr(0, 255));
  UseFakeClock(12, 0, 0);
  code = fuzz::Run([&] {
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
    // Where the cut at 255 falls depends on the colours drawn, so a text
    // that may be cut shows a beginning of them.
    bool plain = true;
    for (unsigned char c : text) plain = plain && c >= 32;
    if (installer && plain) {
      std::string visible = Visible(line) + "\r\n";
      std::string body = shown.substr(0, shown.size() - 2);
      bool whole = LongestExpansion(line) <= 255;
      fuzz::Check(whole ? shown == visible : visible.compare(0, body.size(), body) == 0,
                  "ShowLine shows the plain text", fuzz::Shown(shown));
    }
  });
  ResetTestHooks();
  fuzz::Check(code == 0, "ShowLine halted", std::to_string(code));
  return 0;
}
