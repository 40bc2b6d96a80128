// The program's life: RunProgram with its resets, Halt, the exit-procedure
// chain, the signals a BBS sends its door, and the one random generator.

#include "platform/runtime/runtime.h"

#include <csignal>
#include <cstdlib>
#include <deque>
#include <random>

#include "platform/pc/bios.h"
#include "platform/pc/clock.h"
#include "platform/console/console.h"
#include "platform/os/event_loop.h"
#include "platform/files/files.h"
#include "platform/pc/fossil.h"
#include "platform/lines/hostline.h"
#include "platform/files/node_log.h"
#include "platform/os/os.h"
#include "platform/pc/bus.h"

ExitProcedure ExitProc = nullptr;

namespace {

// What Halt throws; only RunProgram and the exit chain catch it.
struct HaltRequest {
  int Code;
};

constexpr uint64_t DefaultSeed = 0x57617264;  // start value until SeedRandom
// The largest number of seconds a setting takes: eleven days and more,
// far beyond any limit a sysop means, and milliseconds of it fit 32 bits.
constexpr uint64_t MostSettingSeconds = 999999;
// The colour stream's seed is the game's seed with these bits flipped, so
// the two streams never repeat each other's draws.
constexpr uint64_t ColourStreamSalt = 0x436f6c6f75727321;

int CurrentExitCode = 0;
volatile sig_atomic_t Hangup = 0;  // the first signal that ends the visit, 0 none
std::mt19937_64 Generator{DefaultSeed};
// The random colours of the texts have a stream of their own: a change of
// text never moves the game's draws, and scripted draws stay the game's.
std::mt19937_64 ColourGenerator{DefaultSeed ^ ColourStreamSalt};
std::deque<uint32_t> ScriptedDraws;  // test configuration: survives resets
std::deque<uint64_t> ScriptedRawDraws;  // the same, for the engine's output

// ---- signals ----

int WakePipe[2] = {-1, -1};

// The signals a BBS (or a sysop's kill) ends a door with. Each counts as
// the caller's carrier dropping: the visit ends through its goodbye, the
// record saved and timeleft written. In raw mode Ctrl-C and Ctrl-\ are
// keys, so SIGINT and SIGQUIT too arrive only from kill.
constexpr int EndSignals[] = {SIGHUP, SIGTERM, SIGINT, SIGQUIT, SIGUSR1, SIGALRM};
const char* const EndSignalNames[] = {"SIGHUP", "SIGTERM", "SIGINT", "SIGQUIT", "SIGUSR1", "SIGALRM"};

void OnHangup(int number) {
  if (Hangup == 0) Hangup = number;
  OsWakePipeSignal(WakePipe[1]);
}

constexpr int FatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
OsSignalAction PreviousFatal[sizeof FatalSignals / sizeof FatalSignals[0]];

// The terminal comes back first, and a lock file held is let go, so the
// other nodes need not wait for it to go stale; then the signal goes on to
// whatever handled it before us (the default action, or a sanitizer's
// report).
void OnFatal(int number) {
  ConsoleEmergencyRestore();
  DosReleaseLockInEmergency();
  for (size_t i = 0; i < sizeof FatalSignals / sizeof FatalSignals[0]; ++i) {
    if (FatalSignals[i] == number) OsReraise(number, PreviousFatal[i]);
  }
}

void RestoreConsoleAtExit() { ConsoleStop(); }

void InstallSignalHandlersOnce() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  OsMakeWakePipe(WakePipe);
  for (int number : EndSignals) OsSetSignalHandler(number, OnHangup, nullptr);
  OsIgnoreSigpipe();
  // Past the file size limit a write then fails with an error, which halts
  // as a full disk does, with the lock let go and nothing half written.
  OsSetSignalHandler(SIGXFSZ, SIG_IGN, nullptr);
  for (size_t i = 0; i < sizeof FatalSignals / sizeof FatalSignals[0]; ++i) {
    OsSetSignalHandler(FatalSignals[i], OnFatal, &PreviousFatal[i]);
  }
  std::atexit(RestoreConsoleAtExit);
}

// ---- the exit chain ----

// A halt inside an exit procedure gives the new exit code.
void RunExitProcedure(ExitProcedure procedure) {
  try {
    procedure();
  } catch (const HaltRequest& halt) {
    CurrentExitCode = halt.Code;
  }
}

void RunExitChain() {
  while (ExitProc != nullptr) {
    ExitProcedure next = ExitProc;
    ExitProc = nullptr;
    RunExitProcedure(next);
  }
}

void ReleaseHeldLock() { DosReleaseLock(); }

// ---- random ----

uint64_t RawDraw() {
  if (ScriptedRawDraws.empty()) return Generator();
  uint64_t raw = ScriptedRawDraws.front();
  ScriptedRawDraws.pop_front();
  return raw;
}

uint64_t ColourRawDraw() { return ColourGenerator(); }

// Rejection keeps every value equally likely: draws from the top partial
// block of 2^64 that cannot cover all n values are thrown away.
uint32_t UniformBelow(uint64_t (*draw)(), uint32_t n) {
  const uint64_t limit = UINT64_MAX - UINT64_MAX % n;
  uint64_t x = draw();
  while (x >= limit) x = draw();
  return uint32_t(x % n);
}

void SeedBothStreams(uint64_t seed) {
  Generator.seed(seed);
  ColourGenerator.seed(seed ^ ColourStreamSalt);
}

// A decimal number of up to 20 digits that fits 64 bits.
bool ParseDecimal(const std::string& text, uint64_t& value) {
  if (text.empty() || text.size() > 20) return false;
  uint64_t read = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    uint64_t digit = uint64_t(c - '0');
    if (read > (UINT64_MAX - digit) / 10) return false;
    read = read * 10 + digit;
  }
  value = read;
  return true;
}

// Microseconds since the epoch, not since midnight: the date too goes into
// the seed, so two runs at the same time of day on different days differ.
uint64_t MicrosecondsNow() { return OsRealtimeMicros(); }

}  // namespace

std::vector<std::string> ArgumentsOf(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return args;
}

int RunProgram(const std::vector<std::string>& args, ProgramEntry entry) {
  InstallSignalHandlersOnce();
  ResetEventLoop();  // first: the other pieces register with it as they reset
  ResetRuntime();
  ResetFiles();
  ResetClock();
  ResetConsole();
  ResetBios();
  ResetPcBus();
  ResetHostLines();
  ResetFossil();
  ResetNodeLog();
  try {
    entry(args);
    CurrentExitCode = 0;
  } catch (const HaltRequest& halt) {
    CurrentExitCode = halt.Code;
  }
  // However the program ended, a lock held goes first: the other nodes
  // wait on it, and an exit procedure can wait long (a line draining).
  RunExitProcedure(ReleaseHeldLock);
  RunExitChain();
  ConsoleStop();
  return CurrentExitCode;
}

void Halt(int code) {
  CurrentExitCode = code;
  throw HaltRequest{code};
}

int ExitCode() { return CurrentExitCode; }

void WriteStderrLine(const std::string& text) { OsWriteStderr(text + "\n"); }

bool HangupSignalled() { return Hangup != 0; }

int HangupSignal() { return Hangup; }

std::string SignalName(int number) {
  for (size_t i = 0; i < sizeof EndSignals / sizeof EndSignals[0]; ++i)
    if (EndSignals[i] == number) return EndSignalNames[i];
  return "signal " + std::to_string(number);
}

int32_t SecondsSetting(const char* name, int32_t fallback) {
  std::string text = OsGetEnv(name);
  if (text.empty()) return fallback;
  uint64_t seconds = 0;
  if (ParseDecimal(text, seconds) && seconds <= MostSettingSeconds) return int32_t(seconds);
  WriteStderrLine(std::string(name) + " \"" + text + "\" is not a whole number of seconds from 0 to " +
                  std::to_string(MostSettingSeconds) + "; using " + std::to_string(fallback));
  return fallback;
}

int SignalWakeFd() { return WakePipe[0]; }

void DrainSignalWake() { OsWakePipeDrain(WakePipe[0]); }

uint32_t Random(uint32_t n) {
  if (n == 0) return 0;
  if (ScriptedDraws.empty()) return UniformBelow(RawDraw, n);
  uint32_t draw = ScriptedDraws.front();
  ScriptedDraws.pop_front();
  if (draw >= n) {
    WriteStderrLine("scripted draw " + std::to_string(draw) + " is not below " + std::to_string(n));
    Halt(250);
  }
  return draw;
}

uint32_t ColourRandom(uint32_t n) { return n == 0 ? 0 : UniformBelow(ColourRawDraw, n); }

void SeedRandom() {
  std::string text = OsGetEnv("WARDWHISTLE_SEED");
  uint64_t seed = 0;
  if (!text.empty() && ParseDecimal(text, seed)) {
    SeedBothStreams(seed);
    return;
  }
  if (!text.empty()) {
    WriteStderrLine("WARDWHISTLE_SEED \"" + text + "\" is not a decimal number; seeding from the clock");
  }
  SeedBothStreams(MicrosecondsNow());
}

void ScriptDraws(const std::vector<uint32_t>& draws) { ScriptedDraws.assign(draws.begin(), draws.end()); }

size_t ScriptedDrawsLeft() { return ScriptedDraws.size(); }

void ScriptRawDraws(const std::vector<uint64_t>& raw) { ScriptedRawDraws.assign(raw.begin(), raw.end()); }

size_t ScriptedRawDrawsLeft() { return ScriptedRawDraws.size(); }

void ResetTestHooks() {
  ScriptedDraws.clear();
  ScriptedRawDraws.clear();
  UseRealClock();
  ClearLocalKeyScript();
  RecordConsoleTranscript(false);
  ClearIntrAnswers();
}

void ResetRuntime() {
  ExitProc = nullptr;
  CurrentExitCode = 0;
  Hangup = 0;
  SeedBothStreams(DefaultSeed);
  DrainSignalWake();
}
