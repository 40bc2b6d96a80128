#pragma once
// The local keyboard: keys decoded from the console's terminal, keys typed
// on attached consoles (server.h), or a test's script (test_seam.h), in one
// queue; and the waits for a key.

#include <cstdint>
#include <string>

// Plain keys as typed, extended keys as 0 then the scan code (F1..F10 =
// 59..68, arrows, Home, End, PgUp, PgDn, Ins, Del).
bool KeyPressed();
// True when no local keyboard can ever deliver a key: no terminal is
// attached (and no test script is set), or the terminal went away (end of
// input, an I/O error, a hangup), or a signal is ending the program.
// ReadKey then returns 13 at once and KeyPressed stays false, so no wait
// on the local keyboard can hang.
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

int ConsoleInputFd();  // for poll(); -1 without a terminal's keys

// The console's part: the keys of the terminal it has just bound are
// read from now on; no more are; a test's script came or went.
void StartTerminalKeys();
void StopTerminalKeys();
void FollowKeyScript();

void ResetKeyboard();
