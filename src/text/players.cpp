#include "text/players.h"

#include <cstdint>
#include <string_view>

#include "comm/comm.h"
#include "door/input.h"
#include "door/node_log.h"
#include "entry/run_state.h"
#include "platform/console/keyboard.h"
#include "platform/console/screen_buffer.h"
#include "platform/files/dos_path.h"
#include "platform/files/lock_file.h"
#include "platform/files/record_file.h"
#include "platform/files/text_file.h"
#include "platform/os/halt.h"
#include "platform/os/signals.h"
#include "platform/pc/clock.h"
#include "text/numbers.h"
#include "text/prompts.h"

// Columns of Bonkara's 240-byte players.dat record.
const std::array<FieldLayout, Field::Count> FieldLayouts = {{
    {1, 15},  {16, 8},  {24, 8},  {32, 1},  {33, 4},  {37, 1},  {38, 1},
    {39, 1},  {40, 1},  {41, 1},  {42, 1},  {43, 3},  {46, 1},  {47, 1},
    {48, 1},  {49, 1},  {50, 1},  {51, 1},  {52, 3},  {55, 1},  {56, 1},
    {57, 1},  {58, 1},  {59, 8},  {67, 8},  {75, 2},  {77, 10}, {87, 2},
    {89, 1},  {90, 3},  {93, 10}, {103, 8}, {111, 130},
}};

std::array<std::string, Field::Count> PlayerRecord;
uint32_t PlayerRecordNumber = 0;
std::string GameName;
bool PlayerFound = false;

namespace {

// A lock left behind by a node that died is broken after this many ticks.
constexpr uint32_t StaleLockTicks = 55;
// The longest the save waits for a lock that keeps changing hands: 30 s.
constexpr uint32_t SaveWaitTicks = 547;

// The caller's name as the load found it (upper-cased): what the save looks
// for.
std::string LoadedName;
// Where the load reads, for the line that says players.dat is corrupted.
std::string LoadingPath;

std::string LockName(const std::string& dataFile) {
  std::string name = dataFile;
  if (!name.empty()) name.back() = 'X';
  return name;
}

// A lock wait's view of the lock another holds: a lock's age counts from
// when this waiter first saw it, so a lock that changed hands starts afresh.
struct LockWaitState {
  bool Watching{false};
  DosFileIdentity Watched;
  uint32_t SeenSince{0};
};

// The save's bound, one for the whole save: it starts at the save's first
// wait and goes on through a wait again after a lost lock.
struct SaveBound {
  bool Started{false};
  uint32_t StartedAt{0};
};

// Nobody is left to play for: the BBS signalled the end, the port's
// carrier dropped, or the sysop's keyboard went on a local node.
bool CallerGone() { return HangupSignalled() || ((LocalMode || CommOpened) && CarrierGone()); }

bool GivesUp(SaveBound& bound, LockWait purpose, uint32_t now) {
  LogSignal();  // in the log's order of events, whatever the wait does next
  if (purpose == LockWait::Load) return CallerGone();
  if (!bound.Started) {
    bound.Started = true;
    bound.StartedAt = now;
  }
  return TicksBetween(bound.StartedAt, now) >= SaveWaitTicks;
}

// The wake on the lock's release lasts as long as the wait, halts included.
struct LockReleaseWatch {
  explicit LockReleaseWatch(const std::string& lock) { DosWatchLockRelease(lock); }
  ~LockReleaseWatch() { DosStopWatchingLock(); }
  LockReleaseWatch(const LockReleaseWatch&) = delete;
  LockReleaseWatch& operator=(const LockReleaseWatch&) = delete;
};

// One look at the lock: one not seen before starts its count now; one seen
// for 55 ticks is taken to be left over from a node that died, and only
// that one is deleted.
void WatchLock(LockWaitState& wait, const std::string& lock, uint32_t now) {
  DosFileIdentity seen;
  if (!DosLockIdentity(lock, seen)) return;  // gone: the next create may take it
  if (!wait.Watching || !(seen == wait.Watched)) {
    wait.Watching = true;
    wait.Watched = seen;
    wait.SeenSince = now;
  } else if (TicksBetween(wait.SeenSince, now) >= StaleLockTicks) {
    DosRemoveLock(lock, seen);
  }
}

// Decimal text with optional leading blanks and sign: the texts the game
// stores in numeric fields.
bool IsDecimalText(const std::string& text) {
  size_t i = text.find_first_not_of(' ');
  if (i == std::string::npos) return false;
  if (text[i] == '+' || text[i] == '-') ++i;
  if (i >= text.size()) return false;
  for (; i < text.size(); ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  return true;
}

int64_t DecimalValue(const std::string& text) {
  size_t i = text.find_first_not_of(' ');
  bool negative = text[i] == '-';
  if (text[i] == '+' || text[i] == '-') ++i;
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > INT64_MAX / 100) break;  // far beyond any field already
  }
  return negative ? -value : value;
}

// The number held at the largest (or smallest) value a field of this width
// can show, so a too-long number never turns into its first digits.
std::string FitNumber(const std::string& text, int width) {
  int64_t value = DecimalValue(text);
  int64_t largest = 1;
  for (int i = 0; i < width && largest < INT64_MAX / 100; ++i) largest *= 10;
  largest -= 1;
  int64_t smallest = width > 1 ? -(largest / 10) : 0;
  if (value > largest) value = largest;
  if (value < smallest) value = smallest;
  return std::to_string(value);
}

// ParseRecord found a record without its marker: players.dat is not ours
// to read any further.
[[noreturn]] void CorruptedPlayerFile() {
  ConsoleWrite("Player.dat is corrupted!");
  SayOnStderr("Player.dat is corrupted! Record " + std::to_string(PlayerRecordNumber) + " of " +
              (LoadingPath.empty() ? "players.dat" : LoadingPath) + " has no \"|\" in column 56");
  DosReleaseLock();  // before the pause: every other node waits on it
  PauseForKey();
  Halt(0);
}

// A missing players.dat ends the program with the open's file error before
// any lock is taken, so no stale lock is left for the other nodes.
void HaltIfMissing(const std::string& path) {
  if (ReportMissingFile(path)) RecordFile halts(path, RecordWidth);
}

// The record's name, its trailing blanks dropped and upper-cased, is the
// wanted one; compared in place, without splitting the record.
bool NameMatches(std::string_view raw, const std::string& wanted) {
  const FieldLayout& at = FieldLayouts[Field::Name];
  size_t begin = size_t(at.First - 1);
  size_t end = begin + size_t(at.Width);
  while (end > begin && raw[end - 1] == ' ') --end;
  if (end - begin != wanted.size()) return false;
  for (size_t i = 0; i < wanted.size(); ++i)
    if (UpperLetter(raw[begin + i]) != wanted[i]) return false;
  return true;
}

bool HasMarker(std::string_view raw) {
  return raw[size_t(FieldLayouts[Field::Marker].First - 1)] == '|';
}

// The caller's record holds his name and the marker, as the record the
// load found did.
bool IsCallersRecord(const std::string& raw) { return HasMarker(raw) && NameMatches(raw, LoadedName); }

// The caller's record is where the load found it, unless the host game has
// removed, inserted or moved records since; then it is wherever his name
// stands now. False when it is nowhere.
bool FindCallersRecord(RecordFile& file, size_t& index) {
  std::string raw;
  file.Seek(index);
  if (file.ReadNext(raw) && IsCallersRecord(raw)) return true;
  file.Seek(0);
  for (index = 0; file.ReadNext(raw); ++index)
    if (IsCallersRecord(raw)) return true;
  return false;
}

enum class SaveOutcome { Written, Gone, LockLost };

// Never over another player: the record is written only where the caller's
// name stands, and only while the lock is still ours (a node stopped for
// longer than the stale-lock limit has lost it to another).
SaveOutcome WriteCallersRecord(const std::string& path) {
  RecordFile file(path, RecordWidth);
  size_t index = PlayerRecordNumber - 1u;
  SaveOutcome outcome = FindCallersRecord(file, index) ? SaveOutcome::Written : SaveOutcome::Gone;
  if (outcome == SaveOutcome::Written && !DosLockStillHeld()) outcome = SaveOutcome::LockLost;
  if (outcome == SaveOutcome::Written) {
    file.Seek(index);
    file.Write(BuildRecord());
    PlayerRecordNumber = uint32_t(index + 1);
  }
  file.Close();
  return outcome;
}


// Every record read is checked for its marker, the caller's or not; only
// the caller's is split into the fields. A search that finds nobody leaves
// the file's last record in PlayerRecord, as one that split them all.
bool SearchRecords(RecordFile& file, const std::string& wanted) {
  std::string_view raw;
  while (file.ReadNext(raw)) {
    ++PlayerRecordNumber;
    if (!HasMarker(raw) || NameMatches(raw, wanted)) {
      ParseRecord(std::string(raw));  // a record without its marker ends the program here
      return true;
    }
  }
  std::string last;
  if (PlayerRecordNumber == 0) return false;
  file.Seek(PlayerRecordNumber - 1u);
  if (file.ReadNext(last)) ParseRecord(last);
  return false;
}

}  // namespace

bool FileExists(const std::string& name) { return DosFileExists(name); }

// A link is deleted itself, also one that leads nowhere.
void DeleteIfExists(const std::string& name) { DosDeleteIfPresent(name); }

bool ReportMissingFile(const std::string& name) {
  if (FileExists(name)) return false;
  ConsoleWriteLine("Cannot open " + name);
  return true;
}

namespace {

bool TakeLock(const std::string& dataFile, LockWait purpose, SaveBound& bound) {
  std::string lock = LockName(dataFile);
  // The exclusive create is the test and the take in one step, so two nodes
  // can never both hold the lock. A lock that is free at once costs no
  // look at the clock.
  if (DosTakeLock(lock)) return true;
  // Taken again once the wake is set: a release in between would wake
  // nothing.
  LockReleaseWatch released(lock);
  LockWaitState wait;
  while (!DosTakeLock(lock)) {
    uint32_t now = BiosTicks();  // a repeated read waits for the next tick or the lock's release
    if (GivesUp(bound, purpose, now)) return false;
    WatchLock(wait, lock, now);
  }
  return true;
}

}  // namespace

bool LockFile(const std::string& dataFile, LockWait purpose) {
  SaveBound bound;
  return TakeLock(dataFile, purpose, bound);
}

// The lock held is the one LockFile took: the program holds one at a time.
void UnlockFile(const std::string&) { DosReleaseLock(); }

void FindGameName(const std::string& directory, const std::string& callerName) {
  std::string path = directory + "namelist.dat";
  ReportMissingFile(path);
  TextReader file(path);
  while (!file.Eof()) {
    std::string line = file.ReadLine();
    size_t tilde = line.find('~');
    if (tilde == std::string::npos) continue;
    // The character just before the "~" separates and is not part of the key.
    std::string key = tilde >= 1 ? line.substr(0, tilde - 1) : "";
    if (key == callerName) {
      GameName = line.substr(tilde + 1);
      break;
    }
  }
  file.Close();
}

LoadOutcome LoadPlayer(const std::string& gameName, const std::string& directory) {
  std::string path = directory + "players.dat";
  PlayerRecordNumber = 0;
  PlayerFound = false;
  HaltIfMissing(path);
  // A caller gone during the wait ends the visit with nothing loaded; why
  // is told as at any wait.
  if (!LockFile(path)) {
    VisitEnding();  // raises EndRequested: the wait gave up only for a caller gone
    NodeLog("record-not-loaded", {{"game", gameName}});
    return LoadOutcome::Locked;
  }
  LoadingPath = path;
  RecordFile file(path, RecordWidth);
  PlayerFound = SearchRecords(file, UpperCaseText(gameName));
  file.Close();
  UnlockFile(path);
  if (!PlayerFound) {
    ConsoleWriteLine("Player Not Found Error");
    NodeLog("record-not-found", {{"game", gameName}});
    return LoadOutcome::NotFound;
  }
  LoadedName = UpperCaseText(PlayerRecord[Field::Name]);
  NodeLog("record-loaded", {{"game", gameName}, {"record", std::to_string(PlayerRecordNumber)}});
  return LoadOutcome::Loaded;
}

void SavePlayer(const std::string& directory) {
  // Without a found record the number points at someone else's.
  if (!PlayerFound || PlayerRecordNumber == 0) return LogRecordNotSaved("not-found");
  std::string path = directory + "players.dat";
  HaltIfMissing(path);
  SaveOutcome outcome = SaveOutcome::LockLost;
  SaveBound bound;
  while (outcome == SaveOutcome::LockLost) {
    if (!TakeLock(path, LockWait::Save, bound)) {
      TellSysop("Player record not saved: " + LockName(path) + " stayed locked for 30 s");
      return LogRecordNotSaved("lock-busy");
    }
    outcome = WriteCallersRecord(path);
    UnlockFile(path);
  }
  if (outcome == SaveOutcome::Written) {
    NodeLog("record-saved", {{"record", std::to_string(PlayerRecordNumber)}});
  } else {
    // A record that vanished meanwhile is not recreated anywhere else.
    ConsoleWriteLine("Player record no longer in " + path);
    LogRecordNotSaved("gone");
  }
  PauseForKey();
}

void ParseRecord(const std::string& raw) {
  for (int f = 0; f <= Field::Marker; ++f)
    PlayerRecord[f] = ReadField(raw, FieldLayouts[f].First, FieldLayouts[f].Width);
  if (PlayerRecord[Field::Marker] != "|") CorruptedPlayerFile();
  for (int f = Field::Marker + 1; f < Field::Count; ++f)
    PlayerRecord[f] = ReadField(raw, FieldLayouts[f].First, FieldLayouts[f].Width);
}

std::string BuildRecord() {
  std::string raw = BlankLine;
  raw.resize(RecordWidth, ' ');
  for (int f = 0; f < Field::Count; ++f)
    WriteField(raw, PlayerRecord[f], FieldLayouts[f].First, FieldLayouts[f].Width);
  return raw;
}

std::string ReadField(const std::string& raw, int first, int width) {
  size_t begin = size_t(first - 1);
  if (begin >= raw.size() || width <= 0) return "";
  std::string text = raw.substr(begin, size_t(width));
  size_t last = text.find_last_not_of(' ');
  return last == std::string::npos ? "" : text.substr(0, last + 1);
}

void WriteField(std::string& raw, const std::string& text, int first, int width) {
  if (first < 1 || width <= 0) return;
  std::string value = text;
  if (value.size() > size_t(width) && IsDecimalText(value)) value = FitNumber(value, width);
  size_t begin = size_t(first - 1);
  for (size_t i = 0; i < value.size() && i < size_t(width) && begin + i < raw.size(); ++i)
    raw[begin + i] = value[i];
}

int32_t FieldNumber(int field) { return TextToNumber(PlayerRecord[field]); }

void SetFieldNumber(int field, int64_t value) {
  PlayerRecord[field] = NumberToText(ClampToInt32(value));
}

void ResetPlayers() {
  for (auto& field : PlayerRecord) field.clear();
  PlayerRecordNumber = 0;
  GameName.clear();
  PlayerFound = false;
  LoadedName.clear();
  LoadingPath.clear();
}
