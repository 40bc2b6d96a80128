#pragma once
// The sysop's status row (row 25) and the local cursor.

#include <cstdint>

extern int LastSecondsShown;
extern int StatusForeground;
extern int StatusBackground;

void UpdateStatusLine();
// The clock alone brought up to date, at once: after the sysop's F7 or F8,
// and each minute while the door waits (StatusClockDue), when nothing is
// written that would run UpdateStatusLine.
void RefreshStatusClock();
bool StatusClockDue();
void ShowHelpLine();
void ToggleHelp();
void ShowCursor();
void HideCursor();
// The local video adapter, as the cursor's size depends on it.
enum class Adapter : uint8_t { Monochrome = 0, Cga = 1, EgaMonochrome = 2, EgaColour = 3 };

Adapter AdapterType();
int CharacterHeight();

void ResetStatus();
