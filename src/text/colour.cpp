#include "text/colour.h"

#include "door/local_ansi.h"
#include "door/output.h"
#include "door/status.h"
#include "entry/run_state.h"
#include "platform/console/screen_buffer.h"
#include "platform/runtime/random.h"

namespace {

// ANSI colour numbers by PC colour: the PC orders blue before red, ANSI
// the other way round.
constexpr const char* AnsiColourNumber[8] = {"30", "34", "32", "36", "31", "35", "33", "37"};

constexpr size_t TextLimit = 255;

// The attribute of a colour code character, or -1 for one that is no code.
// "`?" is drawn anew at each occurrence, from the colour stream.
int CodeAttribute(char code) {
  switch (code) {
    case '.': return 0;
    case '1': return 1;
    case '2': return 2;
    case '3': return 3;
    case '4': return 4;
    case '5': return 5;
    case '6': return 6;
    case '7': return 7;
    case '8': return 8;
    case '9': return 9;
    case '0': return 10;
    case '!': return 11;
    case '@': return 12;
    case '#': return 13;
    case '$': return 14;
    case '%': return 15;
    case ')': return 20;
    case '?': return static_cast<int>(ColourRandom(15)) + 1;
    default: return -1;
  }
}

// Every write starts white, so colours never carry over between calls.
std::string PrepareText(const std::string& text) {
  if (!InstallerMode) UpdateStatusLine();
  return ExpandColourCodes(Cut255("`%" + text));
}

}  // namespace

std::string Cut255(std::string text) {
  if (text.size() > TextLimit) text.resize(TextLimit);
  return text;
}

std::string AttributeToAnsi(int attribute) {
  if (attribute < 0 || attribute > 31) return "";
  if (attribute == 7) return "\x1b[0m";
  static constexpr const char* Prefix[4] = {"\x1b[0;", "\x1b[1;", "\x1b[0;5;", "\x1b[1;5;"};
  return std::string(Prefix[attribute / 8]) + AnsiColourNumber[attribute % 8] + "m";
}

std::string ExpandColourCodes(const std::string& text) {
  std::string result;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '`') {
      result += text[i];
      continue;
    }
    if (i + 1 == text.size()) break;  // a lone trailing backtick is dropped
    int attribute = CodeAttribute(text[++i]);
    if (attribute >= 0) result += AttributeToAnsi(attribute);
  }
  return Cut255(std::move(result));
}

void ShowText(const std::string& text) {
  std::string ansi = PrepareText(text);
  if (LocalMode) {
    LocalAnsiWrite(ansi);
  } else {
    DoorWrite(ansi);
  }
}

void ShowLine(const std::string& text) {
  std::string ansi = PrepareText(text);
  if (LocalMode) {
    LocalAnsiWrite(ansi);
    ConsoleWrite("\r\n");
  } else {
    DoorWriteLine(ansi);
  }
}

void ShowLines(std::initializer_list<const char*> lines) {
  for (const char* line : lines) ShowLine(line);
}

char LowerLetter(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
