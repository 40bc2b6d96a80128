#pragma once
// The console's testing seam: what tests put in the place of the terminal
// (none at all, a scripted keyboard) and what they read back (every byte
// the screen was given). Nothing here is used by a real run; the console
// asks the seam at the few places where a test may stand in.

#include <cstddef>
#include <string>
#include <string_view>

// ---- for tests ----

// No terminal at all, even where the process has one.
void DetachTerminalForTests(bool detached);
// A scripted keyboard. When the script is used up, a wait for a key halts
// with code 251 instead of hanging.
void ScriptLocalKeys(const std::string& keys);
size_t ScriptedKeysLeft();
// Back to the terminal's keys (ResetTestHooks).
void ClearLocalKeyScript();
// A script is set and every key of it has been read.
bool KeyScriptExhausted();
// Says so on stderr and halts with code 251: the end of a test whose
// script ran out while the program still waits.
[[noreturn]] void KeyScriptUsedUp();

// Keeps every byte ConsoleWrite is given, controls included, for a test to
// read which texts were shown. Off unless a test turns it on (a visit's
// text would otherwise pile up in memory for the whole visit); the setting
// survives ResetConsole, the recording does not.
void RecordConsoleTranscript(bool on);
const std::string& ConsoleTranscript();
void ClearConsoleTranscript();

// ---- for the console ----

bool TerminalDetachedForTests();
bool KeyScriptOn();
// The next scripted key; false when the script is used up (or off).
bool NextScriptedKey(char& key);
void NoteConsoleBytes(std::string_view bytes);  // into the transcript, when on

// The console's part when a test changes the seam (the terminal detached,
// a script set or cleared): the console registers it at its reset
// (wiring, which the seam keeps).
using TestSeamListener = void (*)();
void SetTestSeamListener(TestSeamListener listener);
