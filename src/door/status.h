#pragma once
// The sysop's status row (row 25) and the local cursor.

#include <cstdint>

extern int LastSecondsShown;
extern int StatusForeground;
extern int StatusBackground;

void UpdateStatusLine();
void ShowHelpLine();
void ToggleHelp();
void ShowCursor();
void HideCursor();
// The local video adapter, as the cursor's size depends on it.
enum class Adapter : uint8_t { Monochrome = 0, Cga = 1, EgaMonochrome = 2, EgaColour = 3 };

Adapter AdapterType();
int CharacterHeight();

void ResetStatus();
