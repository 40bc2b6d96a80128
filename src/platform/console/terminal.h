#pragma once
// The console's terminal side: the controlling terminal in raw mode on
// its alternate screen, a model of what it shows so that only changed
// cells are redrawn, and its key bytes. Used by the console, and by the
// sysop's attach, which passes a visit's frames through to it.

#include <cstdint>
#include <string>

#include "platform/console/screen.h"

// Opens /dev/tty, saves its settings, makes it raw and switches to the
// alternate screen; false when there is no terminal, or when its
// foreground process group is not this process's (a background job's).
bool TerminalOpen();
// Back to the saved settings and the main screen, cursor shown; idempotent.
// A terminal that was lost is only closed: it is another job's.
void TerminalClose();
bool TerminalAttached();
// True once the terminal has gone to another job (the shell put this one
// in the background): nothing more is written to it, and a read fails.
bool TerminalLost();
int TerminalFd();

// The size of the controlling terminal when it is this process's own,
// without taking it; false when there is none.
bool ProbeTerminal(int& columns, int& rows);

// Brings the terminal up to the screen in one write: changed cells, then
// bells, the cursor position and its visibility. After a change of the
// window's size (SIGWINCH) it reads the size anew and repaints it whole.
void TerminalDraw(const ScreenCells& cells, int column, int row, bool cursorVisible, uint32_t bells);
// Bytes drawn by someone else (an attached visit's frames), as they are.
void TerminalWriteRaw(const std::string& bytes);

// Appends the bytes waiting on the terminal, which poll() found ready with
// revents; false once it is gone (end of input, an I/O error, a hangup).
bool TerminalReadInput(short revents, std::string& bytes);

// The restore with async-signal-safe calls only.
void TerminalEmergencyRestore();
