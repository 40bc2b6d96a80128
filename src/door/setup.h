#pragma once
// Door setup from the node files, the multitasker, time slices, and the
// door's exit procedure.

#include <cstdint>
#include <string>

#include "platform/pc/clock.h"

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
// The environment DetectMultitasker found; the values are the report's.
enum class Multitasker : uint8_t { None = 0, Desqview = 1, Windows = 2, Os2 = 3, WindowsNt = 4, Dos5 = 5 };

extern Multitasker MultitaskerKind;
extern bool DesqviewPresent;
extern std::string HostInfoLines[5];

std::string DoorSetup();
void DoorExit();
void DetectMultitasker();
void ReleaseTimeSlice();
void ShowEnvironment(const std::string& driverIdent);
const char* MultitaskerMessage(Multitasker kind);

void ResetDoorSetup();
