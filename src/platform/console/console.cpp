// The local console: the 80x25 screen buffer with its window, cursor and
// attribute, the transcript tests read, and the local keyboard (the
// terminal's decoded keys or a test's key script).

#include "platform/console/console.h"

#include <algorithm>
#include <cstring>

#include "platform/console/keys.h"
#include "platform/console/server.h"
#include "platform/console/terminal.h"
#include "platform/lines/setting.h"
#include "platform/os/event_loop.h"
#include "platform/os/halt.h"
#include "platform/os/os.h"
#include "platform/os/signals.h"

namespace {

constexpr uint16_t NormalCursorShape = 0x0607;
constexpr uint16_t CursorHiddenBit = 0x2000;
constexpr uint8_t TextMode80x25Colour = 3;
constexpr int TickMs = 55;

struct ScreenState {
  ScreenCells Cells{};
  int Left{1}, Top{1}, Right{ScreenColumns}, Bottom{ScreenRows};  // the window
  int Column{1}, Row{1};                                          // absolute cursor
  uint8_t Attr{7};
  uint16_t Shape{NormalCursorShape};
  uint8_t Mode{TextMode80x25Colour};
  uint32_t Bells{0};
  uint32_t BellsUnsent{0};
  uint64_t Written{0};     // bytes given to ConsoleWrite
  std::string Transcript;  // the same bytes, while a test records them
};

struct KeyboardState {
  std::string Queue;  // decoded keys not read yet
  TimedKeyDecoder Decoder;
  bool Gone{false};
  int Watch{0};  // the event loop's watch of the terminal
};

ScreenState Screen;
KeyboardState Keyboard;
int MirrorHook = 0;  // the event loop's hook that mirrors the screen before a wait
// The terminal shows this screen: ConsoleStart bound it. The sysop's attach
// opens the same terminal for a visit's frames, which nothing here draws over.
bool Mirroring = false;

void PassTheTime(int milliseconds) { LoopRunOnce(milliseconds); }
ConsoleIdler Idler = PassTheTime;  // wiring: kept by ResetConsole

// Test configuration: survives ResetConsole.
bool TerminalDetached = false;
bool TranscriptOn = false;
bool ScriptOn = false;
std::string Script;
size_t ScriptPos = 0;

// ---- the screen buffer ----

void FillCells(int left, int top, int right, int bottom, uint8_t attr) {
  for (int r = top; r <= bottom; ++r) {
    for (int c = left; c <= right; ++c) Screen.Cells[r - 1][c - 1] = ScreenCellValue{' ', attr};
  }
}

void ScrollWindowUp() {
  // Each row of the window is one run of cells, and a window as wide as
  // the screen (a visit's) is one run of rows: copied whole.
  int width = Screen.Right - Screen.Left + 1;
  if (width == ScreenColumns) {
    std::memmove(Screen.Cells[Screen.Top - 1], Screen.Cells[Screen.Top],
                 size_t(Screen.Bottom - Screen.Top) * sizeof Screen.Cells[0]);
  } else {
    for (int r = Screen.Top; r < Screen.Bottom; ++r) {
      const ScreenCellValue* from = &Screen.Cells[r][Screen.Left - 1];
      std::copy(from, from + width, &Screen.Cells[r - 1][Screen.Left - 1]);
    }
  }
  FillCells(Screen.Left, Screen.Bottom, Screen.Right, Screen.Bottom, Screen.Attr);
}

void LineFeed() {
  if (Screen.Row < Screen.Bottom) {
    ++Screen.Row;
  } else {
    ScrollWindowUp();
  }
}

bool IsControl(uint8_t byte) { return byte == 7 || byte == 8 || byte == 10 || byte == 13; }

void WriteControl(uint8_t byte) {
  switch (byte) {
    case 7:
      ++Screen.Bells;
      ++Screen.BellsUnsent;
      break;
    case 8:
      if (Screen.Column > Screen.Left) --Screen.Column;
      break;
    case 10:
      LineFeed();
      break;
    default:  // 13
      Screen.Column = Screen.Left;
  }
}

// Stores the glyphs at the start of bytes, up to the first control or the
// window's right edge, in one pass (the cursor kept in locals, which the
// cell stores cannot alias); wraps at the edge. Returns how many it took.
size_t PutGlyphs(std::string_view bytes) {
  ScreenCellValue* row = Screen.Cells[Screen.Row - 1];
  int column = Screen.Column;
  const int right = Screen.Right;
  const uint8_t attr = Screen.Attr;
  size_t n = 0;
  while (n < bytes.size() && column <= right && !IsControl(uint8_t(bytes[n]))) {
    row[column - 1] = ScreenCellValue{uint8_t(bytes[n]), attr};
    ++column;
    ++n;
  }
  Screen.Column = column;
  if (column > right) {
    Screen.Column = Screen.Left;
    LineFeed();
  }
  return n;
}

bool ValidWindow(int left, int top, int right, int bottom) {
  return left >= 1 && top >= 1 && right <= ScreenColumns && bottom <= ScreenRows && left <= right && top <= bottom;
}

// ---- the keyboard ----

void EndSequence() { Keyboard.Queue += EndKeySequence(Keyboard.Decoder); }

void StopWatchingTerminal() {
  LoopUnwatch(Keyboard.Watch);
  Keyboard.Watch = 0;
  StopKeyTimer(Keyboard.Decoder);
}

// The terminal has something: keys into the queue. An unfinished escape
// sequence waits a short time for the rest; then a lone ESC is Escape.
void OnTerminalInput(short revents) {
  std::string bytes;
  if (!TerminalReadInput(revents, bytes)) Keyboard.Gone = true;
  Keyboard.Queue += FeedKeys(Keyboard.Decoder, bytes, EndSequence);
  if (Keyboard.Gone) {
    StopWatchingTerminal();
    Keyboard.Queue += FlushKeyDecoder(Keyboard.Decoder.Decoder);
  }
}

// The terminal given back: no more keys read from it, no more mirror on it.
void LetGoOfTerminal() {
  StopWatchingTerminal();
  TerminalClose();
  Mirroring = false;
}

void WatchTerminal() {
  StopWatchingTerminal();
  if (!TerminalAttached() || Keyboard.Gone) return;
  Keyboard.Watch = LoopWatch(TerminalFd(), ScriptOn ? 0 : POLLIN, OnTerminalInput);
}

// Keys typed on attached consoles act exactly as the local keyboard's; the
// event loop has read them from the console's socket.
void TakeAttachedKeys() {
  if (ConsoleServerRunning()) Keyboard.Queue += ConsoleServerTakeKeys();
}

// A note about the node's console (a refused attach), on a line of its own.
void ShowNote(const std::string& line) {
  ConsoleWriteLine("");
  ConsoleWriteLine(line);
}

uint8_t TakeQueuedKey() {
  uint8_t key = uint8_t(Keyboard.Queue[0]);
  Keyboard.Queue.erase(0, 1);
  return key;
}

}  // namespace

// ---- terminal ----

void ConsoleStart() {
  if (TerminalDetached || TerminalAttached()) return;
  // A caller on our standard streams means the BBS gave us no local
  // screen: the controlling terminal, if any, is not the sysop's.
  for (const char* name : {"WARDWHISTLE_COM1", "WARDWHISTLE_COM2", "WARDWHISTLE_COM3", "WARDWHISTLE_COM4"}) {
    if (IsStdioSetting(OsGetEnv(name))) return;
  }
  if (!TerminalOpen()) return;
  Mirroring = true;
  Keyboard.Gone = false;
  WatchTerminal();
}

void ConsoleStop() {
  FlushConsole();
  LetGoOfTerminal();
  ConsoleServerStop(Screen.Cells, Screen.Column, Screen.Row, !(Screen.Shape & CursorHiddenBit));
}

void ConsoleEmergencyRestore() {
  TerminalEmergencyRestore();
  ConsoleServerEmergencyRemove();
}

void FlushConsole() {
  bool cursorVisible = !(Screen.Shape & CursorHiddenBit);
  if (Mirroring) TerminalDraw(Screen.Cells, Screen.Column, Screen.Row, cursorVisible, Screen.BellsUnsent);
  ConsoleServerDraw(Screen.Cells, Screen.Column, Screen.Row, cursorVisible, Screen.BellsUnsent);
  Screen.BellsUnsent = 0;
}

int ConsoleInputFd() {
  if (ScriptOn || Keyboard.Gone || !TerminalAttached()) return -1;
  return TerminalFd();
}

// ---- screen ----

void SetWindow(int left, int top, int right, int bottom) {
  if (!ValidWindow(left, top, right, bottom)) return;
  Screen.Left = left;
  Screen.Top = top;
  Screen.Right = right;
  Screen.Bottom = bottom;
  Screen.Column = left;
  Screen.Row = top;
}

int WindowTop() { return Screen.Top; }
int WindowBottom() { return Screen.Bottom; }

void GotoXY(int column, int row) {
  int c = Screen.Left + column - 1;
  int r = Screen.Top + row - 1;
  if (column < 1 || row < 1 || c > Screen.Right || r > Screen.Bottom) return;
  Screen.Column = c;
  Screen.Row = r;
}

int WhereX() { return Screen.Column - Screen.Left + 1; }
int WhereY() { return Screen.Row - Screen.Top + 1; }
void SetTextAttr(uint8_t attr) { Screen.Attr = attr; }
uint8_t GetTextAttr() { return Screen.Attr; }

void ConsoleWrite(std::string_view bytes) {
  Screen.Written += bytes.size();
  if (TranscriptOn) Screen.Transcript.append(bytes);
  for (size_t i = 0; i < bytes.size();) {
    if (IsControl(uint8_t(bytes[i])))
      WriteControl(uint8_t(bytes[i++]));
    else
      i += PutGlyphs(bytes.substr(i));
  }
}

void ConsoleWriteLine(std::string_view bytes) {
  ConsoleWrite(bytes);
  ConsoleWrite("\r\n");
}

void ClearWindow() {
  FillCells(Screen.Left, Screen.Top, Screen.Right, Screen.Bottom, Screen.Attr);
  Screen.Column = Screen.Left;
  Screen.Row = Screen.Top;
}

void ClearToEndOfLine() { FillCells(Screen.Column, Screen.Row, Screen.Right, Screen.Row, Screen.Attr); }

void SetCursorShape(uint8_t start, uint8_t end) { Screen.Shape = uint16_t(start << 8 | end); }
uint16_t CursorShape() { return Screen.Shape; }
uint8_t VideoMode() { return Screen.Mode; }

// A mode set clears the screen, as the video BIOS does; the window stays.
void SetVideoMode(uint8_t mode) {
  Screen.Mode = mode;
  FillCells(1, 1, ScreenColumns, ScreenRows, 7);
  Screen.Shape = NormalCursorShape;
  Screen.Column = Screen.Left;
  Screen.Row = Screen.Top;
}

ScreenCellValue ScreenCell(int column, int row) {
  if (column < 1 || column > ScreenColumns || row < 1 || row > ScreenRows) return ScreenCellValue{};
  return Screen.Cells[row - 1][column - 1];
}

std::string ScreenRowText(int row) {
  std::string text;
  for (int c = 1; c <= ScreenColumns; ++c) text += char(ScreenCell(c, row).Char);
  return text;
}

int CursorColumn() { return Screen.Column; }
int CursorRow() { return Screen.Row; }
uint32_t BellCount() { return Screen.Bells; }

// ---- keyboard ----

// The queue is filled by the event loop as the terminal sends: asking
// costs nothing, and the key wait asks on every pass.
bool KeyPressed() {
  if (ScriptOn) return ScriptPos < Script.size();
  TakeAttachedKeys();
  return !Keyboard.Queue.empty();
}

bool KeyboardGone() {
  if (HangupSignalled()) return true;  // the program is to end: nobody answers
  if (ScriptOn) return false;
  return Keyboard.Queue.empty() && (!TerminalAttached() || Keyboard.Gone);
}

uint8_t ReadKey() { return ReadKeyUnless(nullptr); }

uint8_t ReadKeyUnless(bool (*stop)()) {
  for (;;) {
    if (ScriptOn) {
      if (ScriptPos < Script.size()) return uint8_t(Script[ScriptPos++]);
      if (stop && stop()) return 13;
      KeyScriptUsedUp();
    }
    TakeAttachedKeys();
    if (!Keyboard.Queue.empty()) return TakeQueuedKey();
    if (KeyboardGone() || (stop && stop())) return 13;
    Idler(TickMs);
  }
}

std::string ConsoleReadLine(bool (*stop)()) {
  std::string line;
  for (;;) {
    uint8_t key = ReadKeyUnless(stop);
    if (key == 13) break;
    if (key == 0) {
      ReadKey();  // the scan code of an extended key: no editing meaning here
    } else if (key == 8) {
      if (!line.empty()) {
        line.pop_back();
        ConsoleWrite("\b \b");
      }
    } else if (key >= 32 && line.size() < 255) {
      line += char(key);
      ConsoleWrite(std::string(1, char(key)));
    }
  }
  ConsoleWrite("\r\n");
  return line;
}

// ---- test hooks ----

void DetachTerminalForTests(bool detached) {
  TerminalDetached = detached;
  if (!detached) return;
  LetGoOfTerminal();
}

void ScriptLocalKeys(const std::string& keys) {
  ScriptOn = true;
  Script = keys;
  ScriptPos = 0;
  LoopSetEvents(Keyboard.Watch, 0);
}

size_t ScriptedKeysLeft() { return ScriptOn ? Script.size() - ScriptPos : 0; }

void ClearLocalKeyScript() {
  ScriptOn = false;
  Script.clear();
  ScriptPos = 0;
  LoopSetEvents(Keyboard.Watch, POLLIN);
}

bool KeyScriptExhausted() { return ScriptOn && ScriptPos >= Script.size(); }

void KeyScriptUsedUp() {
  WriteStderrLine("key script exhausted");
  Halt(251);
}

void SetConsoleIdler(ConsoleIdler idler) { Idler = idler ? idler : PassTheTime; }

uint64_t ConsoleBytesWritten() { return Screen.Written; }

void RecordConsoleTranscript(bool on) {
  TranscriptOn = on;
  if (!on) Screen.Transcript.clear();
}

const std::string& ConsoleTranscript() { return Screen.Transcript; }
void ClearConsoleTranscript() { Screen.Transcript.clear(); }

void ResetConsole() {
  LetGoOfTerminal();
  SetConsoleNoteSink(ShowNote);
  ResetConsoleServer();
  Screen = ScreenState{};
  FillCells(1, 1, ScreenColumns, ScreenRows, 7);
  Keyboard = KeyboardState{};
  LoopRemoveBeforeWait(MirrorHook);
  MirrorHook = LoopBeforeWait([] {
    FlushConsole();
    return false;
  });
}
