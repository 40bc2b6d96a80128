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
int AdapterType();
int CharacterHeight();

void ResetStatus();
