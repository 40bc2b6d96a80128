/*
 * Runs a visit from the node's arguments to the exit code. StartVisit stores the names, sets up
 * the door, finds and loads the player, derives the level values from the loaded record and hands
 * over to the lobby. EndVisit is the common way out: it saves the player, writes the time left and
 * halts. The level values are shared globals that stay 0 until SetLevelTable runs, so code that
 * scales gains by them depends on that call.
 */
#include "entry/visit.h"

#include "door/input.h"
#include "door/node_log.h"
#include "door/node_status.h"
#include "door/output.h"
#include "door/setup.h"
#include "door/time_account.h"
#include "entry/run_state.h"
#include "game/display.h"
#include "game/elevator.h"
#include "game/lobby.h"
#include "platform/files/text_file.h"
#include "platform/os/halt.h"
#include "platform/runtime/random.h"
#include "text/colour.h"
#include "text/numbers.h"
#include "text/players.h"
#include "text/prompts.h"

bool ElevatorAtStart = false;
int32_t ExperienceScale = 0;
int32_t MaxHealth = 0;
int32_t BuxScale = 0;

namespace {

struct LevelRow {
  int32_t ExperienceScale;
  int32_t MaxHealth;
  int32_t BuxScale;
};

constexpr LevelRow LevelTable[12] = {
    {10, 20, 15},           {75, 30, 100},          {200, 40, 400},
    {425, 60, 950},         {1000, 80, 2000},       {3500, 100, 6000},
    {6200, 120, 12000},     {11500, 140, 25000},    {20000, 200, 75000},
    {43000, 300, 200000},   {85000, 450, 400000},   {120000, 700, 600000},
};

// A caller without a record of their own plays nothing and saves nothing;
// one whose load gave up waiting for the lock (the BBS ending the visit)
// is told nothing.
[[noreturn]] void NoCharacterFound(LoadOutcome loaded) {
  if (loaded == LoadOutcome::NotFound) {
    ShowLine("`@No character was found for you in this game.");
    PauseForKey();
  }
  EndVisit();
}

// The file goes to the current directory under the node's name, such as timeleft.3 for node 3.
void WriteTimeLeftFile() {
  TextWriter file(Cut255("timeleft." + NodeName), TextWriter::Mode::Create);
  file.WriteLine(NumberToText(MinutesLeft()));
  file.WriteLine(" 0");
  file.Close();
}

}  // namespace

void SetLevelTable(int32_t level) {
  // The level is compared on its low 16 bits.
  uint16_t low = uint16_t(uint32_t(level) & 0xFFFF);
  // Clearing first means a level outside the table leaves zeros, not the previous level's values.
  // Because of the 16-bit cut, level 65537 becomes 1 and takes the first row, while 65536 becomes
  // 0 and takes none.
  ExperienceScale = MaxHealth = BuxScale = 0;
  if (low < 1 || low > 12) return;
  ExperienceScale = LevelTable[low - 1].ExperienceScale;
  MaxHealth = LevelTable[low - 1].MaxHealth;
  BuxScale = LevelTable[low - 1].BuxScale;
}

void StartVisit(const std::string& node, const std::string& hostDir, const std::string& moduleDir) {
  // The roll runs from 0 to 99, so 89 to 99 give a ride in 11 visits of 100.
  ElevatorAtStart = Random(100) > 88;
  ModuleDir = Cut255(moduleDir);
  HostDir = Cut255(hostDir);
  NodeName = Cut255(node);
  DoorSetup();
  ClearScreen();
  ShowLine("`4V`@ersion `?10:01...12/31/96...v2.50");
  ShowNodeConsoleWarning();
  PauseForKey();
  FindGameName(HostDir, CallerName);
  LogVisitStart(GameName);
  LoadOutcome loaded = LoadPlayer(GameName, HostDir);
  // NoCharacterFound does not return, so from here on a player is loaded and the Level field can
  // be read.
  if (loaded != LoadOutcome::Loaded) NoCharacterFound(loaded);
  ClearScreen();
  if (ElevatorAtStart) Elevator();
  SetLevelTable(FieldNumber(Field::Level));
  ShowLocation("IntroRoom");
  PauseForKey();
  Lobby();
}

void EndVisit() {
  ShowLocation("bye");
  SavePlayer(HostDir);
  // Renamed before the file is written, so a visit on node cfg leaves timeleft.0.
  if (NodeName == "cfg") NodeName = "0";
  WriteTimeLeftFile();
  Halt(1);
}

void EndVisitIfEnding() {
  if (VisitEnding()) EndVisit();
}

bool AskYesNoOrEnd(const std::string& question) {
  bool yes = AskYesNo(question);
  EndVisitIfEnding();
  return yes;
}

void ResetVisit() {
  ElevatorAtStart = false;
  ExperienceScale = 0;
  MaxHealth = 0;
  BuxScale = 0;
}
