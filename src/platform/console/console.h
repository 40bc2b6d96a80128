#pragma once
// The local console: the screen (screen_buffer.h) and the keyboard
// (keyboard.h) bound to the controlling terminal when there is one: the
// screen mirrored there (changed cells only, CP437 as Unicode glyphs), keys
// read from it in raw mode. Without one they are a buffer and a queue
// only. Consoles attached over the node's socket (server.h) see the same
// screen and type on the same keyboard.

// Binds to the controlling terminal when there is one, it is the
// program's own (its foreground process group is the program's), and
// neither WARDWHISTLE_CONSOLE=none nor the test seam switches it off;
// restores it at every exit. A terminal that goes to another job later
// (the shell put the program in the background) is given up at the next
// mirror, with nothing more written to it. The stop also ends the
// console's socket (server.h).
void ConsoleStart();
void ConsoleStop();
// The terminal restored and the console's socket removed with
// async-signal-safe calls only, for a fatal signal's handler.
void ConsoleEmergencyRestore();

// Mirrors what changed to the terminal and to every attached console; the
// event loop calls it before every wait.
void FlushConsole();

// The screen cleared, the keyboard emptied, the terminal given back.
void ResetConsole();
