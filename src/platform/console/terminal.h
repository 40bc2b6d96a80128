#pragma once
// The console's terminal side: the controlling terminal in raw mode on
// its alternate screen, a model of what it shows so that only changed
// cells are redrawn, and its key bytes. Used by the console, and by the
// sysop's attach, which passes a visit's frames through to it.

#include <cstdint>
#include <string>

#include "platform/console/render.h"

// Opens /dev/tty, saves its settings, makes it raw and switches to the
// alternate screen; false when there is no terminal.
bool TerminalOpen();
// Back to the saved settings and the main screen, cursor shown; idempotent.
void TerminalClose();
bool TerminalAttached();
int TerminalFd();

// Brings the terminal up to the screen in one write: changed cells, then
// bells, the cursor position and its visibility.
void TerminalDraw(const ScreenCells& cells, int column, int row, bool cursorVisible, uint32_t bells);
// Bytes drawn by someone else (an attached visit's frames), as they are.
void TerminalWriteRaw(const std::string& bytes);

// Appends the bytes waiting on the terminal, which poll() found ready with
// revents; false once it is gone (end of input, an I/O error, a hangup).
bool TerminalReadInput(short revents, std::string& bytes);

// The restore with async-signal-safe calls only.
void TerminalEmergencyRestore();
