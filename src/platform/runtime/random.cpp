#include "platform/runtime/random.h"

#include <deque>
#include <random>
#include <string>

#include "platform/os/halt.h"
#include "platform/os/monotonic.h"
#include "platform/os/os.h"
#include "platform/os/settings.h"

namespace {

constexpr uint64_t DefaultSeed = 0x57617264;  // start value until SeedRandom
// The colour stream's seed is the game's seed with these bits flipped, so
// the two streams never repeat each other's draws.
constexpr uint64_t ColourStreamSalt = 0x436f6c6f75727321;

std::mt19937_64 Generator{DefaultSeed};
// The random colours of the texts have a stream of their own: a change of
// text never moves the game's draws, and scripted draws stay the game's.
std::mt19937_64 ColourGenerator{DefaultSeed ^ ColourStreamSalt};
std::deque<uint32_t> ScriptedDraws;     // test configuration: survives resets
std::deque<uint64_t> ScriptedRawDraws;  // the same, for the engine's output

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

}  // namespace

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
  if (!text.empty() && ParseDecimal64(text, seed)) {
    SeedBothStreams(seed);
    return;
  }
  if (!text.empty()) {
    SayOnStderr("WARDWHISTLE_SEED \"" + text + "\" is not a decimal number; seeding from the clock");
  }
  // Microseconds since the epoch, not since midnight: the date too goes
  // into the seed, so two runs at the same time of day on different days
  // differ.
  SeedBothStreams(OsRealtimeMicros());
}

void ScriptDraws(const std::vector<uint32_t>& draws) { ScriptedDraws.assign(draws.begin(), draws.end()); }

size_t ScriptedDrawsLeft() { return ScriptedDraws.size(); }

void ScriptRawDraws(const std::vector<uint64_t>& raw) { ScriptedRawDraws.assign(raw.begin(), raw.end()); }

size_t ScriptedRawDrawsLeft() { return ScriptedRawDraws.size(); }

void ClearScriptedDraws() {
  ScriptedDraws.clear();
  ScriptedRawDraws.clear();
}

void ResetRandom() { SeedBothStreams(DefaultSeed); }
