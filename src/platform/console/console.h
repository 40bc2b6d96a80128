#pragma once
// The local console: an 80x25 screen of (code page 437 byte, attribute)
// cells with a text window, a cursor, colours and the local keyboard. When
// the process has a controlling terminal the screen is mirrored there
// (changed cells only, CP437 as Unicode glyphs) and keys come from it in
// raw mode; without one it is a buffer only. Consoles attached over the
// node's socket (server.h) see the same screen and type on the
// same keyboard.
// Rows and columns are 1-based (screen.h).

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/console/screen.h"

// Binds to the controlling terminal (when there is one and it is not
// switched off by the test hooks); restores it at every exit. The stop
// also ends the console's socket (server.h).
void ConsoleStart();
void ConsoleStop();
// The terminal restored and the console's socket removed with
// async-signal-safe calls only, for a fatal signal's handler.
void ConsoleEmergencyRestore();

// Window in absolute coordinates; the cursor goes to its top left.
void SetWindow(int left, int top, int right, int bottom);
int WindowTop();
int WindowBottom();
// Cursor inside the window; a position outside it is ignored.
void GotoXY(int column, int row);
int WhereX();  // column in the window
int WhereY();  // row in the window
void SetTextAttr(uint8_t attr);
uint8_t GetTextAttr();

// Writes bytes at the cursor in the current attribute. 7 rings the bell,
// 8 moves one column left (not past the window's left edge), 10 moves to
// the next row (same column), scrolling the window at its bottom, 13 goes
// to the window's left edge; every other byte is shown as its glyph, and
// writing past the right edge wraps to the next row.
void ConsoleWrite(std::string_view bytes);
void ConsoleWriteLine(std::string_view bytes);  // bytes, then CR LF
void ClearWindow();  // current attribute, cursor home
void ClearToEndOfLine();
// Cursor shape in scan lines; start with bit 5 set (0x20) hides it.
void SetCursorShape(uint8_t start, uint8_t end);
uint16_t CursorShape();
uint8_t VideoMode();
void SetVideoMode(uint8_t mode);

ScreenCellValue ScreenCell(int column, int row);  // absolute
std::string ScreenRowText(int row);              // the 80 bytes of a row
int CursorColumn();  // absolute
int CursorRow();     // absolute
uint32_t BellCount();

// Keyboard: plain keys as typed, extended keys as 0 then the scan code
// (F1..F10 = 59..68, arrows, Home, End, PgUp, PgDn, Ins, Del).
bool KeyPressed();
// True when no local keyboard can ever deliver a key: no terminal is
// attached (and no test script is set), or the terminal went away (end of
// input, an I/O error, a hangup), or a signal is ending the program. ReadKey then returns 13 at once and
// KeyPressed stays false, so no wait on the local keyboard can hang.
bool KeyboardGone();
uint8_t ReadKey();  // waits (idling) for a key
// ReadKey that also gives 13 once stop() answers true while no key waits:
// a local visit whose time runs out stops waiting for the keyboard.
uint8_t ReadKeyUnless(bool (*stop)());
// A line from the local keyboard with ordinary editing (backspace), echoed,
// at most 255 characters, without its line end; stop as for ReadKeyUnless.
std::string ConsoleReadLine(bool (*stop)() = nullptr);

// How a wait for a key passes its time, a tick at a time: the machine's
// idle wait, which the BIOS registers at its reset (wiring, which
// ResetConsole keeps); a plain pass of the event loop until then.
using ConsoleIdler = void (*)(int milliseconds);
void SetConsoleIdler(ConsoleIdler idler);

// Mirrors what changed to the terminal and to every attached console; the
// event loop calls it before every wait.
void FlushConsole();
int ConsoleInputFd();  // for poll(); -1 without a terminal

// Test hooks: no terminal at all, and a scripted keyboard. When the script
// is used up, a wait for a key halts with code 251 instead of hanging.
void DetachTerminalForTests(bool detached);
void ScriptLocalKeys(const std::string& keys);
size_t ScriptedKeysLeft();
// Back to the terminal's keys (ResetTestHooks).
void ClearLocalKeyScript();
// A script is set and every key of it has been read.
bool KeyScriptExhausted();
// Says so on stderr and halts with code 251: the end of a test whose
// script ran out while the program still waits.
[[noreturn]] void KeyScriptUsedUp();
// How many bytes ConsoleWrite was given since the reset: a sign of
// activity that costs nothing to keep.
uint64_t ConsoleBytesWritten();

// Test hook: keep every byte ConsoleWrite is given, controls included, for
// a test to read which texts were shown. Off unless a test turns it on (a
// visit's text would otherwise pile up in memory for the whole visit); the
// setting survives ResetConsole, the recording does not.
void RecordConsoleTranscript(bool on);
const std::string& ConsoleTranscript();
void ClearConsoleTranscript();

void ResetConsole();
