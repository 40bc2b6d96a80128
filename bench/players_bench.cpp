// players.dat with 1,000, 100,000 and 1,000,000 records, the caller's the
// last: the load's search from the first record to the caller's, beside a
// minimal scan of the same file for the same name (the baseline), and the
// save of the last of 100,000 records. Each file is built once in a scratch
// directory; each benchmark runs its whole loop inside one program run, so
// every process-wide value is reset before the first call, as at the start
// of a visit. The fake clock keeps the lock's tick reads from waiting for
// the next tick, so the load's figure is the search's.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "entry/program.h"
#include "entry/run_state.h"
#include "platform/console/test_seam.h"
#include "platform/pc/clock.h"
#include "platform/runtime/runtime.h"
#include "text/players.h"

namespace {

constexpr size_t SaveRecords = 100000;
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

// A scratch host directory (with its trailing "/") holding a players.dat of
// Records records, made on first use and removed when the benchmarks end.
struct Host {
  std::string Dir;
  std::string File;
  size_t Records;
  explicit Host(size_t records) : Records(records) {
    std::string pattern = (std::filesystem::temp_directory_path() / "wwbench.XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    Dir = pattern + "/";
    File = Dir + "players.dat";
    std::ofstream out(File, std::ios::binary | std::ios::trunc);
    std::string block;
    for (size_t i = 1; i < Records; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "PLAYER%07zu", i);
      block += Record(name, long(i));
      if (block.size() >= (1u << 20)) {
        out << block;
        block.clear();
      }
    }
    block += Record("LAST CALLER", 5000);
    out << block;
    out.close();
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

Host& TheHost(size_t records = SaveRecords) {
  static std::map<size_t, std::unique_ptr<Host>> hosts;
  auto& host = hosts[records];
  if (!host) host = std::make_unique<Host>(records);
  return *host;
}

size_t CurrentRecords = SaveRecords;

benchmark::State* CurrentState = nullptr;
void (*CurrentBody)(benchmark::State&) = nullptr;

void BenchEntry(const std::vector<std::string>&) {
  ResetModuleState();
  CurrentBody(*CurrentState);
}

void InProgram(benchmark::State& state, void (*body)(benchmark::State&)) {
  TheHost(CurrentRecords);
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
  const Host& host = TheHost(CurrentRecords);
  for (auto _ : state) {
    LoadPlayer(CallerGameName, host.Dir);
    benchmark::DoNotOptimize(PlayerRecord[Field::Name].data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(host.Records));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(host.Records * RecordWidth));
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
  for (size_t i = 0; i < SaveRecords && right; ++i) {
    in.read(raw.data(), std::streamsize(RecordWidth));
    if (i + 1 == SaveRecords)
      right = raw.compare(0, 11, "LAST CALLER") == 0 && ReadField(raw, 16, 8) == "777";
    else
      right = raw.compare(0, 6, "PLAYER") == 0;
  }
  if (!right) state.SkipWithError("the save did not write over the caller's record alone");
  state.SetItemsProcessed(int64_t(state.iterations()));
}

// The search's load, records from the argument.
void BM_LoadPlayer_CallerLast(benchmark::State& state) {
  CurrentRecords = size_t(state.range(0));
  UseFakeClock(12, 0, 0);
  InProgram(state, LoadLast);
  CurrentRecords = SaveRecords;
}

// The baseline: the least a program can do to find the name in the same
// file in process: read it in 64 KiB blocks and compare each record's
// first 15 bytes, blank-padded, with the upper-cased name.
void BM_MinimalScan_CallerLast(benchmark::State& state) {
  const Host& host = TheHost(size_t(state.range(0)));
  char wanted[15];
  std::memset(wanted, ' ', sizeof wanted);
  std::memcpy(wanted, "LAST CALLER", 11);
  std::vector<char> block(65536 / RecordWidth * RecordWidth);
  size_t found = 0;
  for (auto _ : state) {
    int fd = open(host.File.c_str(), O_RDONLY);
    size_t number = 0;
    found = 0;
    ssize_t got = 0;
    while (found == 0 && (got = read(fd, block.data(), block.size())) > 0) {
      for (ssize_t at = 0; at + ssize_t(RecordWidth) <= got; at += ssize_t(RecordWidth)) {
        ++number;
        if (std::memcmp(block.data() + at, wanted, sizeof wanted) == 0) {
          found = number;
          break;
        }
      }
    }
    close(fd);
    benchmark::DoNotOptimize(found);
  }
  state.counters["record_number"] = double(found);
  if (found != host.Records) state.SkipWithError("the scan did not find the last record");
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(host.Records));
}

void BM_SavePlayer_100k_CallerLast(benchmark::State& state) {
  UseFakeClock(12, 0, 0);
  InProgram(state, SaveLast);
}

// The hand-over of a lock another holds: a second thread plays the host
// game, holding players.daX and letting go of it 2 ms into the wait; the
// figure is the time from its unlink to LockFile's return with the lock
// taken (on the real clock, as a visit waits; a wait that only looked
// once a tick would take 27 ms on average).
void BM_LockHandover(benchmark::State& state) {
  CurrentRecords = 1000;
  InProgram(state, [](benchmark::State& st) {
    std::string data = TheHost(CurrentRecords).File;
    std::string lock = data.substr(0, data.size() - 1) + "X";
    std::vector<double> took;
    for (auto _ : st) {
      int fd = open(lock.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0644);
      if (fd >= 0) close(fd);
      std::atomic<int64_t> released{0};
      std::atomic<bool> measured{false};
      std::thread host([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        released = std::chrono::steady_clock::now().time_since_epoch().count();
        unlink(lock.c_str());
        // The thread's end unmaps its memory, which stalls the waiter's
        // thread of the same process (not a host game's): it comes after.
        while (!measured) std::this_thread::sleep_for(std::chrono::microseconds(100));
      });
      bool taken = LockFile(data);
      int64_t now = std::chrono::steady_clock::now().time_since_epoch().count();
      measured = true;
      host.join();
      if (!taken) st.SkipWithError("the wait gave up");
      UnlockFile(data);
      st.SetIterationTime(double(now - released.load()) * 1e-9);
      took.push_back(double(now - released.load()) * 1e-6);
    }
    std::sort(took.begin(), took.end());
    st.counters["p50_ms"] = took[took.size() / 2];
    st.counters["max_ms"] = took.back();
    st.counters["min_ms"] = took.front();
  });
}

BENCHMARK(BM_LoadPlayer_CallerLast)->Arg(1000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MinimalScan_CallerLast)->Arg(1000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SavePlayer_100k_CallerLast)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_LockHandover)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(200);

}  // namespace
