#pragma once
// Door output: text to the caller and mirrored on the local screen, and the
// door's colour operations with the shortest ANSI sequences.

#include <cstdint>
#include <string>

extern int RemoteForeground;
extern int RemoteBackground;
extern int DefaultForeground;
extern int DefaultBackground;
extern int LocalForegroundSet;  // remembered local colours
extern int LocalBackgroundSet;
extern bool LocalColoursOn;
extern bool LocalAnsiOn;

void SendToCaller(const std::string& text);
void DoorWrite(const std::string& text);
void DoorWriteLine(const std::string& text);
void ClearDoorScreen();
// The screen cleared: the local window in LocalMode, else the door's.
void ClearScreen();
void SetForeground(int attribute);
void SetBackground(int colour);
void SetColours(int attribute, int colour);
void SetLocalForeground(int attribute);
void SetLocalBackground(int colour);

void ResetDoorOutput();
