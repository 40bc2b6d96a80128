// players.dat with 100,000 records, the caller's the last: the load's search
// from the first record to the caller's, and the save of that last record.
// The file is built once in a scratch directory; each benchmark runs its
// whole loop inside one program run, so every process-wide value is reset
// before the first call, as at the start of a visit.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "entry/program.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/runtime.h"
#include "text/players.h"

namespace {

constexpr size_t Records = 100000;
const char* const CallerGameName = "Last Caller";

// A 240-byte record: name, a few numbers and the marker at their columns.
std::string Record(const std::string& name, long bux) {
  std::string raw(RecordWidth, ' ');
  auto put = [&raw](int field, const std::string& text) {
    const FieldLayout& at = FieldLayouts[size_t(field)];
    raw.replace(size_t(at.First - 1), std::min(text.size(), size_t(at.Width)), text, 0, size_t(at.Width));
  };
  put(Field::Name, name);
  put(Field::Bux, std::to_string(bux));
  put(Field::Sex, "M");
  put(Field::Awake, "Y");
  put(Field::Marker, "|");
  put(Field::Weapon, "C");
  put(Field::Armour, "B");
  put(Field::Health, "80");
  put(Field::Experience, "9000");
  put(Field::Level, "5");
  put(Field::ShadowFights, "12");
  put(Field::UserBattles, "1");
  return raw;
}

// The scratch host directory (with its trailing "/"), made on first use and
// removed when the benchmarks end.
struct Host {
  std::string Dir;
  std::string File;
  Host() {
    std::string pattern = (std::filesystem::temp_directory_path() / "wwbench.XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    Dir = pattern + "/";
    File = Dir + "players.dat";
    std::string data;
    data.reserve(Records * RecordWidth);
    for (size_t i = 1; i < Records; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "PLAYER%06zu", i);
      data += Record(name, long(i));
    }
    data += Record("LAST CALLER", 5000);
    std::ofstream(File, std::ios::binary | std::ios::trunc) << data;
    // On disk before any save: otherwise the first save's fsync would write
    // the whole new file.
    int fd = open(File.c_str(), O_RDONLY);
    if (fd >= 0) {
      fsync(fd);
      close(fd);
    }
  }
  ~Host() {
    std::error_code ignored;
    std::filesystem::remove_all(Dir, ignored);
  }
};

Host& TheHost() {
  static Host host;
  return host;
}

benchmark::State* CurrentState = nullptr;
void (*CurrentBody)(benchmark::State&) = nullptr;

void BenchEntry(const std::vector<std::string>&) {
  ResetModuleState();
  CurrentBody(*CurrentState);
}

void InProgram(benchmark::State& state, void (*body)(benchmark::State&)) {
  TheHost();
  CurrentState = &state;
  CurrentBody = body;
  DetachTerminalForTests(true);
  int code = RunProgram({}, BenchEntry);
  if (code != 0) state.SkipWithError(("the program ended with " + std::to_string(code)).c_str());
  ResetTestHooks();
}

// Where the record the load found lies in the file, counted from 1, as the
// save will use it.
void ReportPlace(benchmark::State& state) {
  state.counters["found"] = PlayerFound ? 1 : 0;
  state.counters["record_number"] = double(PlayerRecordNumber);
}

void LoadLast(benchmark::State& state) {
  for (auto _ : state) {
    LoadPlayer(CallerGameName, TheHost().Dir);
    benchmark::DoNotOptimize(PlayerRecord[Field::Name].data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(Records));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Records * RecordWidth));
  ReportPlace(state);
  if (!PlayerFound) state.SkipWithError("the caller's record was not found");
}

// The save ends with the key prompt; on the fake clock its animation costs
// no wall time, and a scripted local key answers it.
void SaveLast(benchmark::State& state) {
  LoadPlayer(CallerGameName, TheHost().Dir);
  if (!PlayerFound) {
    state.SkipWithError("the caller's record was not found");
    return;
  }
  ReportPlace(state);
  LocalMode = true;
  SetFieldNumber(Field::Bux, 777);
  for (auto _ : state) {
    ScriptLocalKeys(" ");
    SavePlayer(TheHost().Dir);
  }
  // The changed record must land on the caller's, the file's last, and
  // nowhere else: every other record still holds its own player.
  std::ifstream in(TheHost().File, std::ios::binary);
  std::string raw(RecordWidth, ' ');
  bool right = true;
  for (size_t i = 0; i < Records && right; ++i) {
    in.read(raw.data(), std::streamsize(RecordWidth));
    if (i + 1 == Records)
      right = raw.compare(0, 11, "LAST CALLER") == 0 && ReadField(raw, 16, 8) == "777";
    else
      right = raw.compare(0, 6, "PLAYER") == 0;
  }
  if (!right) state.SkipWithError("the save did not write over the caller's record alone");
  state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_LoadPlayer_100k_CallerLast(benchmark::State& state) { InProgram(state, LoadLast); }

void BM_SavePlayer_100k_CallerLast(benchmark::State& state) {
  UseFakeClock(12, 0, 0);
  InProgram(state, SaveLast);
}

BENCHMARK(BM_LoadPlayer_100k_CallerLast)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SavePlayer_100k_CallerLast)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
