#pragma once
// Bonkara's player files (namelist.dat, players.dat) under the lock-file
// convention, and the file helpers.

#include <array>
#include <cstdint>
#include <string>

namespace Field {
enum : int {
  Name = 0, Bux, HostField2, Sex, HostField4, EscapeTried, Awake, CrazyUsed,
  AdvantageFlag, HostField9, Stage, HostField11, HostField12, HostField13,
  HostField14, HostField15, HostField16, HostField17, HostField18, HostField19,
  Marker, Weapon, Armour, Health, Experience, Level, HostField26, ShadowFights,
  UserBattles, HostField29, HostField30, HostField31, HostField32,
  Count
};
}  // namespace Field

constexpr size_t RecordWidth = 240;

struct FieldLayout {
  int First;  // first column, 1-based
  int Width;
};
extern const std::array<FieldLayout, Field::Count> FieldLayouts;

extern std::array<std::string, Field::Count> PlayerRecord;
// 32 bits wide: a 16-bit count would wrap past record 65,535 and the save
// would write over another player's record.
extern uint32_t PlayerRecordNumber;
extern std::string GameName;
// False when the caller's record was not found: nothing may be saved.
extern bool PlayerFound;

bool FileExists(const std::string& name);
void DeleteIfExists(const std::string& name);
// True (after telling the sysop on the local console) when the file is not
// there; the open that follows then ends the program with the file error.
bool ReportMissingFile(const std::string& name);
// What a wait for a lock another holds may give up for. The load's wait
// ends at once when the caller is gone (a hang-up signal, the carrier
// dropped, the local keyboard gone), as nothing is loaded yet; the save's
// goes on, gone caller or not, for at most 30 s in all, as the record must
// not be lost to a lock that merely keeps changing hands. Either wait
// wakes the moment the lock goes, and breaks a lock one holder has kept
// for 55 ticks, never a live one.
enum class LockWait { Load, Save };
// Waits for and takes the lock; false when the wait was given up, and then
// the lock is not held. A halt while it is held lets go of it (RunProgram).
[[nodiscard]] bool LockFile(const std::string& dataFile, LockWait purpose = LockWait::Load);
// Deletes the lock file if this program still holds it, never another's.
// The program holds one lock at a time: the name only shows which at the
// call.
void UnlockFile(const std::string& dataFile);
void FindGameName(const std::string& directory, const std::string& callerName);
// How the load ended: the caller's record read, searched for and not
// there, or not searched at all as the wait for the lock was given up (the
// caller gone: EndRequested is raised then). Logs which (record-loaded,
// record-not-found, record-not-loaded).
enum class LoadOutcome { Loaded, NotFound, Locked };
LoadOutcome LoadPlayer(const std::string& gameName, const std::string& directory);
// Writes the caller's record back and logs record-saved, or why not
// (record-not-saved).
void SavePlayer(const std::string& directory);
void ParseRecord(const std::string& raw);
std::string BuildRecord();
std::string ReadField(const std::string& raw, int first, int width);
void WriteField(std::string& raw, const std::string& text, int first, int width);

// A numeric field read with TextToNumber, and a wide value stored with
// NumberToText after holding it at the signed 32-bit range's ends.
int32_t FieldNumber(int field);
void SetFieldNumber(int field, int64_t value);

void ResetPlayers();
