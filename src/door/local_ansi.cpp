#include "door/local_ansi.h"

#include <cstdint>
#include <string_view>

#include "platform/console/screen_buffer.h"

namespace {

// PC colours by ANSI colour digit.
constexpr uint8_t NormalColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};
constexpr uint8_t BrightColour[8] = {8, 12, 10, 14, 9, 13, 11, 15};

constexpr size_t SequenceLimit = 255;
constexpr uint8_t BlinkBit = 0x80;

bool InEscape = false;      // inside a sequence
bool JustAfterEsc = false;  // the character before was ESC
std::string Sequence;       // from the "[" after ESC
bool Bold = false;
bool Blink = false;
int LastColour = 0;  // ANSI colour index of the last foreground
int SavedColumn = 0;
int SavedRow = 0;

// What one colour sequence said, beyond its immediate effects.
struct ColourFlags {
  bool ResetSeen{false};
  bool AnyColour{false};
  bool ForegroundGiven{false};
  bool BackgroundGiven{false};
};

void SetTextColour(uint8_t colour, bool blinking) {
  SetTextAttr(static_cast<uint8_t>((GetTextAttr() & 0x70) | colour | (blinking ? BlinkBit : 0)));
}

void SetBackgroundColour(uint8_t colour) {
  SetTextAttr(static_cast<uint8_t>((GetTextAttr() & 0x8F) | (colour << 4)));
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The character at a 1-based position of the sequence, 0 past its end.
char At(size_t position) { return position >= 1 && position <= Sequence.size() ? Sequence[position - 1] : 0; }

// One or two digits at a position; -1 when no digit stands there.
int NumberAt(size_t position) {
  if (!IsDigit(At(position))) return -1;
  int number = At(position) - '0';
  if (IsDigit(At(position + 1))) number = number * 10 + (At(position + 1) - '0');
  return number;
}

void ApplyColourParameter(int p, ColourFlags& flags) {
  if (p == 0) {
    flags.ResetSeen = flags.AnyColour = true;
    Bold = Blink = false;
  } else if (p == 1) {
    Bold = true;
  } else if (p == 2) {
    ClearWindow();
    flags.AnyColour = true;
  } else if (p == 5) {
    Blink = flags.AnyColour = true;
  } else if (p >= 30 && p <= 37) {
    flags.AnyColour = flags.ForegroundGiven = true;
    LastColour = p - 30;
    SetTextColour(Bold ? BrightColour[LastColour] : NormalColour[LastColour], Blink);
  } else if (p >= 40 && p <= 47) {
    flags.AnyColour = flags.BackgroundGiven = true;
    SetBackgroundColour(NormalColour[p - 40]);
  }
}

// Bold and blink without a foreground parameter recolour the last colour.
void ApplyBoldAndBlink() {
  if (Bold) {
    SetTextColour(BrightColour[LastColour], Blink);
  } else if (Blink) {
    SetTextColour(NormalColour[LastColour], true);
  }
}

void ApplyReset(const ColourFlags& flags) {
  if (!flags.ForegroundGiven) {
    SetTextColour(7, false);
    if (!flags.BackgroundGiven) SetBackgroundColour(0);
    LastColour = 7;
    ApplyBoldAndBlink();
  } else if (!flags.BackgroundGiven) {
    SetBackgroundColour(0);
  }
}

void ExecuteColours() {
  ColourFlags flags;
  size_t end = Sequence.size();  // the final character's position
  for (size_t i = 2; i < end;) {
    if (!IsDigit(At(i))) {
      ++i;
      continue;
    }
    int p = At(i) - '0';
    if (i + 1 < end && IsDigit(At(i + 1))) p = p * 10 + (At(++i) - '0');
    ++i;
    ApplyColourParameter(p, flags);
  }
  if (flags.ResetSeen) ApplyReset(flags);
  if (!flags.AnyColour) SetTextColour(BrightColour[LastColour], false);
  if (!flags.ForegroundGiven) ApplyBoldAndBlink();
}

int WindowRows() { return WindowBottom() - WindowTop() + 1; }

void MoveTo() {
  int row = NumberAt(2);
  size_t columnAt = 3;
  if (row < 0) {
    row = 1;
  } else {
    columnAt = IsDigit(At(3)) ? 5 : 4;
  }
  int column = NumberAt(columnAt);
  if (column < 0) column = 1;
  if (row >= 1 && row <= WindowRows() && column >= 1 && column <= ScreenColumns) GotoXY(column, row);
}

void ExecuteSequence() {
  char final = Sequence.back();
  int n = NumberAt(2) < 0 ? 1 : NumberAt(2);
  int column = WhereX();
  int row = WhereY();
  switch (final) {
    case 'K':
    case 'k': ClearToEndOfLine(); break;
    case 's':
      SavedColumn = column;
      SavedRow = row;
      break;
    case 'u':
      if (SavedColumn != 0 || SavedRow != 0) GotoXY(SavedColumn, SavedRow);
      break;
    case 'C':
      if (column + n <= ScreenColumns) GotoXY(column + n, row);
      break;
    case 'D':
      if (column - n >= 1) GotoXY(column - n, row);
      break;
    case 'A':
      if (row - n >= 1) GotoXY(column, row - n);
      break;
    case 'B':
      if (row + n <= ScreenRows && row + n <= WindowRows()) GotoXY(column, row + n);
      break;
    case 'H':
    case 'f': MoveTo(); break;
    case 'm':
    case 'J': ExecuteColours(); break;
    case 14: ConsoleWriteLine(Sequence); break;
    default: break;
  }
}

bool IsFinal(char c) {
  switch (c) {
    case 'A': case 'B': case 'C': case 'D': case 'H': case 'J': case 'K':
    case 'f': case 'k': case 'm': case 's': case 'u': case 14: return true;
    default: return false;
  }
}

void LeaveEscape() {
  InEscape = false;
  JustAfterEsc = false;
  Sequence.clear();
}

void EscapeCharacter(char ch) {
  if (JustAfterEsc && ch != '[') {
    Bold = Blink = false;
    LeaveEscape();
    ConsoleWrite("\x1b");  // the ESC glyph; ch is dropped
    return;
  }
  JustAfterEsc = false;
  // The final character always finds room, so a long sequence still ends.
  if (Sequence.size() < SequenceLimit - 1 || IsFinal(ch)) Sequence += ch;
  if (ch == '\r') {
    // Malformed text: what was collected is dropped with the sequence.
    LeaveEscape();
  } else if (IsFinal(ch)) {
    ExecuteSequence();
    LeaveEscape();
  }
}

void Tab() {
  int column = WhereX();
  ConsoleWrite(std::string(static_cast<size_t>(8 - column % 8), ' '));
}

bool PlainCharacter(char ch) { return !InEscape && ch != 12 && ch != 9 && ch != 27; }

// Inside a sequence, after the "[": a character that only extends it (not
// a control the interpreter acts on, a carriage return or a final).
bool ExtendsSequence(char ch) { return ch != 12 && ch != 9 && ch != 27 && ch != '\r' && !IsFinal(ch); }

// Such characters are collected in one append, up to the sequence's limit.
size_t CollectSequence(std::string_view text) {
  size_t n = 0;
  while (n < text.size() && ExtendsSequence(text[n])) ++n;
  size_t room = SequenceLimit - 1 > Sequence.size() ? SequenceLimit - 1 - Sequence.size() : 0;
  Sequence.append(text.substr(0, n < room ? n : room));
  return n;
}

}  // namespace

void LocalAnsiWrite(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    char ch = text[i];
    if (PlainCharacter(ch)) {
      // A run of plain characters goes to the console in one write.
      size_t end = i + 1;
      while (end < text.size() && PlainCharacter(text[end])) ++end;
      ConsoleWrite(std::string_view(text).substr(i, end - i));
      i = end;
      continue;
    }
    if (ch == 12) {
      ClearWindow();
    } else if (ch == 9) {
      Tab();
    } else if (ch == 27) {
      InEscape = true;
      JustAfterEsc = true;
    } else if (!JustAfterEsc && ExtendsSequence(ch)) {
      i += CollectSequence(std::string_view(text).substr(i));
      continue;
    } else {
      EscapeCharacter(ch);
    }
    ++i;
  }
}

void ResetLocalAnsi() {
  LeaveEscape();
  Bold = false;
  Blink = false;
}

void ResetLocalAnsiState() {
  ResetLocalAnsi();
  LastColour = 0;
  SavedColumn = 0;
  SavedRow = 0;
}
