// zot2.PHE under arbitrary bytes: ShowLocation of a location name drawn
// from the input, checked against a reading of the file done here: the
// "not found" line exactly when no line is the section's header, and the
// section's plain lines on the screen when it is there.

#include <cstdint>
#include <string>
#include <vector>

#include "entry/run_state.h"
#include "fuzz_support.h"
#include "game/display.h"
#include "platform/console/test_seam.h"
#include "platform/pc/clock.h"
#include "reference_lines.h"
#include "scratch.h"

namespace {

std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 32);
  return s;
}

bool IsHeader(const std::string& line) { return line.compare(0, 2, "@#") == 0; }

// The lines ShowLocation shows: after each header line that is the
// location's, up to the next header line. The file's last line is never
// shown, and a header read while showing a section is not looked at again.
std::vector<std::string> SectionLines(const std::vector<std::string>& lines, const std::string& header,
                                      bool& found) {
  std::vector<std::string> shown;
  found = false;
  size_t i = 0;
  while (i < lines.size()) {
    if (lines[i++] != header) continue;
    found = true;
    while (i < lines.size()) {
      const std::string& line = lines[i++];
      if (IsHeader(line) || i == lines.size()) break;
      shown.push_back(line);
    }
  }
  return shown;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  std::string dir = fuzz::ScratchDir("wwfuzz-display");
  bool missing = (data[0] & 0x0F) == 0x0F;
  size_t nameLength = std::min<size_t>(data[1] % 12 + 1, size - 2);
  // A location name is letters; the case does not matter to the lookup.
  std::string name;
  for (size_t i = 0; i < nameLength; ++i) {
    char c = char(data[2 + i]);
    bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    name += letter ? c : char('A' + data[2 + i] % 26);
  }
  std::string text = fuzz::Bytes(data + 2 + nameLength, size - 2 - nameLength);
  std::filesystem::remove(dir + "/zot2.PHE");
  if (!missing) fuzz::Put(dir + "/zot2.PHE", text);
  fuzz::Put(dir + "/zot2.she", "Flu\r\nGout\r\n");

  UseFakeClock(12, 0, 0);
  int code = fuzz::Run([&] {
    LocalMode = InstallerMode = true;
    ModuleDir = dir;
    ShowLocation(name);
  });
  std::string transcript = ConsoleTranscript();
  ResetTestHooks();
  fuzz::Check(code == 0, "ShowLocation ended the program", std::to_string(code));
  if (missing) {
    fuzz::Check(transcript.find("zot2.PHE MISSING ERROR!  ALERT SYSOP!") != std::string::npos,
                "a missing zot2.PHE is not reported");
    return 0;
  }
  bool found = false;
  std::vector<std::string> shown = SectionLines(fuzz::TextLines(text), "@#" + Upper(name), found);
  bool notFound = transcript.find(Upper(name) + " display not found in") != std::string::npos;
  // The fuzzer learns the line and writes it into sections of its own.
  bool written = text.find("display not found in") != std::string::npos;
  fuzz::Check(notFound != found || (found && written), "the not-found line", name);
  // ShowLine puts a colour code before the line and cuts its expansion at
  // 255: a plain line shows as its first 248 characters.
  for (const std::string& line : shown) {
    if (fuzz::Plain(line))
      fuzz::Check(transcript.find(line.substr(0, 248)) != std::string::npos, "a section line not shown", line);
  }
  return 0;
}
