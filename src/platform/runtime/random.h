#pragma once
// The one random generator: two streams, the game's draws and the texts'
// random colours, seeded together.

#include <cstddef>
#include <cstdint>
#include <vector>

// A uniform draw from 0 to n - 1; Random(0) is 0.
uint32_t Random(uint32_t n);
// The same from the colour stream, where the random colours of the texts
// draw: the game's draws and a test's script of them never see these.
uint32_t ColourRandom(uint32_t n);

// Seeds the generator's two streams, the game's and the colours', from
// WARDWHISTLE_SEED (a decimal number) when set, otherwise from the time of
// day.
void SeedRandom();

// Test hook: the next game draws (Random, never ColourRandom) come from
// this list, in order, before the generator is used again. A scripted draw
// that is not below n is a test fault: it is reported on stderr and the
// program halts with code 250.
// Scripted draws are test configuration and survive RunProgram's reset.
void ScriptDraws(const std::vector<uint32_t>& draws);
size_t ScriptedDrawsLeft();
// Test hook: the game stream's next raw 64-bit outputs, in order, before its
// engine runs again (scripted draws above still come first). Lets a test
// offer the values that uniform drawing must throw away.
void ScriptRawDraws(const std::vector<uint64_t>& raw);
size_t ScriptedRawDrawsLeft();
// Drops both scripts (ResetTestHooks).
void ClearScriptedDraws();

// Both streams back to their start value.
void ResetRandom();
