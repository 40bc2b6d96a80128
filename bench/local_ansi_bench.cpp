/*
 * Times two stages of local coloured text separately: expanding backtick codes into ANSI
 * sequences, and interpreting such sequences on the console.
 */
#include <benchmark/benchmark.h>

#include <string>

#include "door/local_ansi.h"
#include "platform/console/console.h"
#include "platform/console/test_seam.h"
#include "platform/runtime/runtime.h"
#include "text/colour.h"

namespace {

void SetUpConsole() {
  ResetTestHooks();
  DetachTerminalForTests(true);
  ResetConsole();
  ResetLocalAnsiState();
}

// A typical line of game text: a few colour changes, mostly plain characters.
void BM_LocalAnsiGameLine(benchmark::State& state) {
  SetUpConsole();
  // Expanded before the loop, so the timing covers LocalAnsiWrite alone.
  const std::string line =
      ExpandColourCodes("`%The nurse `4glares`7 at you and says: `0\"Sit down and wait your turn!\"`7\r\n");
  for (auto _ : state) {
    LocalAnsiWrite(line);
  }
  // Counts the expanded line, escape sequences included, so the rate exceeds that of visible
  // characters.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(line.size()));
}
BENCHMARK(BM_LocalAnsiGameLine);

// Skips SetUpConsole because the result is a string that is never written to the console.
void BM_ExpandColourCodes(benchmark::State& state) {
  const std::string text = "`%<`7H`!i`7T`@a`7N`#y`7K`$e`7Y`%> `2[`0Y`2/`0N`2]  and some plain text after it";
  for (auto _ : state) benchmark::DoNotOptimize(ExpandColourCodes(text));
}
BENCHMARK(BM_ExpandColourCodes);

}  // namespace
