// The door's paths to and from the caller, in process, over the internal
// UART driver and the emulated 8250 (or the FOSSIL driver) to a socket pair
// (WARDWHISTLE_COM1=fd:N): a display section sent to the caller, a key
// echoed back, and the choice of a colour sequence.

#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "comm/comm.h"
#include "comm/uart.h"
#include "door/input.h"
#include "door/output.h"
#include "entry/program.h"
#include "entry/run_state.h"
#include "platform/console/screen_buffer.h"
#include "platform/console/test_seam.h"
#include "platform/runtime/runtime.h"
#include "text/colour.h"

namespace {

benchmark::State* CurrentState = nullptr;
void (*CurrentBody)(benchmark::State&) = nullptr;
std::atomic<int> CallerFd{-1};
bool ThroughFossil = false;

void BenchEntry(const std::vector<std::string>&) {
  ResetModuleState();
  UartReset();
  CommDefaults();
  std::string ident;
  if (ThroughFossil)
    CommUseFossil(ident);
  else
    CommUseUart();
  CommOpen(1);
  CommSetSpeed(115200);
  LocalMode = false;
  SetWindow(1, 1, ScreenColumns, ScreenRows - 1);
  LocalColoursOn = true;
  LocalAnsiOn = true;
  RemoteForeground = 7;
  RemoteBackground = 0;
  CurrentBody(*CurrentState);
  CommFlushOutput();
  CommClose(1);
}

// Runs body inside a program whose port 1 is one end of a socket pair; the
// caller's end is CallerFd.
void OnSerialLine(benchmark::State& state, void (*body)(benchmark::State&)) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) {
    state.SkipWithError("socketpair failed");
    return;
  }
  setenv("WARDWHISTLE_COM1", ("fd:" + std::to_string(pair[0])).c_str(), 1);
  CallerFd = pair[1];
  CurrentState = &state;
  CurrentBody = body;
  DetachTerminalForTests(true);
  int code = RunProgram({}, BenchEntry);
  if (code != 0) state.SkipWithError(("the program ended with " + std::to_string(code)).c_str());
  CallerFd = -1;
  close(pair[1]);
  close(pair[0]);
  unsetenv("WARDWHISTLE_COM1");
}

// The lobby's section of the display file as ANSI, as the colour-code
// writer hands it to the door line by line.
std::vector<std::string> LobbySection() {
  std::string path = std::string(__FILE__);
  path = path.substr(0, path.rfind('/')) + "/../module/zot2.PHE";
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  std::string line;
  bool inside = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("@#", 0) == 0) {
      if (inside) break;
      inside = line == "@#LOBBY";
      continue;
    }
    if (inside) lines.push_back(ExpandColourCodes("`%" + line));
  }
  return lines;
}

void SendSection(benchmark::State& state) {
  std::vector<std::string> section = LobbySection();
  size_t bytes = 0;
  for (const std::string& line : section) bytes += line.size() + 2;
  std::atomic<bool> done{false};
  std::thread reader([&] {
    char buffer[65536];
    while (!done.load()) {
      if (read(CallerFd, buffer, sizeof buffer) <= 0) break;
    }
  });
  for (auto _ : state) {
    for (const std::string& line : section) DoorWriteLine(line);
  }
  CommFlushOutput();
  done = true;
  shutdown(CallerFd, SHUT_RD);
  reader.join();
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
  state.counters["section_bytes"] = double(bytes);
}

// The door echoes what the caller types until a "q", as a line input does.
void EchoUntilQuit(benchmark::State&) {
  for (;;) {
    char key = GetKey();
    if (key == 'q' || CarrierGone()) return;
    DoorWrite(std::string(1, key));
  }
}

bool ReadUntil(int fd, char wanted) {
  char got = 0;
  while (read(fd, &got, 1) == 1) {
    if (got == wanted) return true;
  }
  return false;
}

void ColourChanges(benchmark::State& state) {
  std::atomic<bool> done{false};
  std::thread reader([&] {
    char buffer[65536];
    while (!done.load()) {
      if (read(CallerFd, buffer, sizeof buffer) <= 0) break;
    }
  });
  int step = 0;
  for (auto _ : state) {
    SetColours(step % 32, (step / 32) % 8);
    ++step;
  }
  CommFlushOutput();
  done = true;
  shutdown(CallerFd, SHUT_RD);
  reader.join();
}

void BM_DisplaySectionToCaller(benchmark::State& state) { OnSerialLine(state, SendSection); }
void BM_DisplaySectionToCallerFossil(benchmark::State& state) {
  ThroughFossil = true;
  OnSerialLine(state, SendSection);
  ThroughFossil = false;
}
// The caller's side of an echo: a key sent, its echo back. The door runs
// in a thread of its own, waiting for keys exactly as at a prompt.
void BM_KeyEchoRoundTrip(benchmark::State& state) {
  std::thread door([&] { OnSerialLine(state, EchoUntilQuit); });
  while (CallerFd < 0) std::this_thread::yield();
  int fd = CallerFd;
  const char key = 'k';
  for (auto _ : state) {
    if (write(fd, &key, 1) != 1 || !ReadUntil(fd, key)) {
      state.SkipWithError("the line broke");
      break;
    }
  }
  const char quit = 'q';
  if (write(fd, &quit, 1) != 1) state.SkipWithError("the line broke");
  door.join();
}
void BM_ColourChange(benchmark::State& state) { OnSerialLine(state, ColourChanges); }

}  // namespace

BENCHMARK(BM_DisplaySectionToCaller)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DisplaySectionToCallerFossil)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_KeyEchoRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ColourChange)->Unit(benchmark::kMicrosecond)->UseRealTime();
