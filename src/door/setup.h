#pragma once
// Door setup from the node files, the multitasker, time slices, and the
// door's exit procedure.

#include <cstdint>
#include <string>

#include "platform/clock.h"

extern std::string CallerName;
extern int16_t TimeLeft;
extern uint8_t NodePort;
extern int32_t LineSpeed;
extern bool UseFossil;
extern std::string DriverIdent;
extern TimeOfDay StartTime;
extern bool PortInUse;
extern uint8_t SavedVideoMode;
extern uint8_t ScreenLines;
extern int MultitaskerKind;
extern bool DesqviewPresent;
extern std::string HostInfoLines[5];

std::string DoorSetup();
void DoorExit();
void DetectMultitasker();
void ReleaseTimeSlice();
void ShowEnvironment(const std::string& driverIdent);
const char* MultitaskerMessage(int kind);

void ResetDoorSetup();
