// zot2.she under arbitrary bytes: Dr. Hammer's diagnosis is the drawn line
// as the text rules read it, and the elevator's rewrite of the list gives
// ten CR LF lines, the others as read and the caller's entry in its slot,
// with no lock or temporary file left beside it.

#include <cstdint>
#include <string>
#include <vector>

#include "entry/run_state.h"
#include "fuzz_support.h"
#include "game/display.h"
#include "game/elevator.h"
#include "platform/console/test_seam.h"
#include "platform/pc/clock.h"
#include "platform/runtime/random.h"
#include "reference_lines.h"
#include "scratch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  std::string dir = fuzz::ScratchDir("wwfuzz-diseases");
  std::string path = dir + "/zot2.she";
  int slot = data[0] % 10 + 1;
  uint32_t draw = data[1] % 10;
  size_t entryLength = std::min<size_t>(data[2] % 64, size - 3);
  // The entry is a line the caller typed: no line end, no Ctrl-Z in it.
  std::string entry;
  for (size_t i = 0; i < entryLength; ++i) {
    char c = char(data[3 + i]);
    entry += c == '\r' || c == '\n' || c == '\x1a' ? ' ' : c;
  }
  std::string list = fuzz::Bytes(data + 3 + entryLength, size - 3 - entryLength);
  fuzz::Put(path, list);
  std::vector<std::string> lines = fuzz::TextLines(list);
  lines.resize(std::max<size_t>(lines.size(), 10));

  UseFakeClock(12, 0, 0);
  ScriptDraws({draw});
  int code = fuzz::Run([&] {
    LocalMode = InstallerMode = true;
    ModuleDir = dir;
    ShowInterjection();
  });
  std::string transcript = ConsoleTranscript();
  ResetTestHooks();
  fuzz::Check(code == 0, "the interjection ended the program", std::to_string(code));
  const std::string& diagnosis = lines[draw];
  if (fuzz::Plain(diagnosis))
    fuzz::Check(transcript.find(diagnosis) != std::string::npos, "the diagnosis is not the drawn line", diagnosis);

  UseFakeClock(12, 0, 0);
  code = fuzz::Run([&] { WriteDiseaseList(path, slot, entry); });
  ResetTestHooks();
  fuzz::Check(code == 0, "the rewrite ended the program", std::to_string(code));
  lines.resize(10);
  lines[size_t(slot - 1)] = entry;
  std::string written = fuzz::Get(path);
  fuzz::Note(written);
  fuzz::Check(written == fuzz::CrLfLines(lines), "the rewritten list", fuzz::Shown(written));
  fuzz::Check(fuzz::Names(dir) == std::vector<std::string>{"zot2.she"}, "a file left beside the list");
  return 0;
}
