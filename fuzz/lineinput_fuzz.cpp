// The line input's key stream: keys from the caller's line (a FOSSIL
// answered here) and from the local keyboard (a key script), line after
// line through DoorReadLine with its stacked answers. Every line holds at
// most 255 of the filtered characters; with keys from the caller alone the
// lines are checked against a model of the editing rules.

#include <cstdint>
#include <string>
#include <vector>

#include "comm/comm.h"
#include "door/input.h"
#include "door/output.h"
#include "door/setup.h"
#include "door/status.h"
#include "entry/run_state.h"
#include "fuzz_support.h"
#include "platform/console/screen_buffer.h"
#include "platform/console/test_seam.h"
#include "platform/os/halt.h"
#include "platform/pc/bios.h"
#include "platform/pc/clock.h"

namespace {

struct FakeLine {
  std::string Incoming;
  uint64_t Idle{0};
} Line;

// The caller hangs up once every key of the input has been read, so the
// last wait ends with carrier loss instead of waiting forever.
bool Carrier() { return !Line.Incoming.empty() || ScriptedKeysLeft() > 0; }

bool Answer(uint8_t number, Registers& r) {
  if (number == 0x14) {
    switch (r.ah()) {
      case 0x02:
        r.ax = Line.Incoming.empty() ? 0 : uint8_t(Line.Incoming[0]);
        if (!Line.Incoming.empty()) Line.Incoming.erase(0, 1);
        break;
      case 0x03:
        r.setAh(Line.Incoming.empty() ? 0x60 : 0x61);
        r.setAl(Carrier() ? 0x88 : 0x08);
        break;
      case 0x04:
        r.ax = 0x1954;
        break;
      default:
        break;
    }
    return true;
  }
  if (number == 0x28) {
    // A local wait whose script is used up has nobody left to type.
    if (++Line.Idle > 5000 || (LocalMode && ScriptedKeysLeft() == 0)) Halt(249);
    return true;
  }
  return false;
}

void EnterVisit(bool local) {
  LocalMode = local;
  if (!local) {
    std::string ident;
    CommUseFossil(ident);
    CommOpen(1);
    NodePort = 1;
  }
  MultitaskerKind = Multitasker::None;
  SetWindow(1, 1, ScreenColumns, ScreenRows - 1);
  StatusForeground = 7;
  StatusBackground = 1;
  LocalColoursOn = true;
  LocalAnsiOn = true;
  SetLocalForeground(7);
  SetLocalBackground(0);
}

bool Filtered(const std::string& text, bool semicolonAllowed) {
  for (unsigned char c : text) {
    bool ok = c == 9 || (c >= 32 && c <= 126);
    if (!ok || (c == ';' && !semicolonAllowed)) return false;
  }
  return true;
}

// The lines the caller's keys give, line input after line input, until the
// keys are used up and nothing is stacked. Enter ends the last one.
std::vector<std::string> ModelLines(const std::string& keys, size_t most) {
  std::vector<std::string> lines;
  std::string stacked;
  size_t at = 0;
  auto pop = [&] {
    size_t cut = stacked.find(';');
    std::string answer = stacked.substr(0, cut);
    stacked = cut == std::string::npos ? "" : stacked.substr(cut + 1);
    return answer;
  };
  while (lines.size() < most && (at < keys.size() || !stacked.empty())) {
    std::string line;
    if (!stacked.empty()) line = pop();
    if (line.empty()) {
      for (;;) {
        uint8_t key = at < keys.size() ? uint8_t(keys[at++]) : 13;
        // A NUL from the line is no key; Ctrl-A and Ctrl-N are swallowed.
        if (key == 0 || key == 1 || key == 14) continue;
        if (key == 127) key = 8;  // the caller's DEL erases as Backspace does
        if (key != 8 && key != 9 && key != 13 && (key < 32 || key >= 127)) key = '.';
        if (key == 13) break;
        if (key == 8) {
          if (!line.empty()) line.pop_back();
          continue;
        }
        if (line.size() < 255) line += char(key);
      }
      if (line.find(';') != std::string::npos) {
        stacked = line;
        line = pop();
      }
    }
    lines.push_back(line);
  }
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // ResetTestHooks drops installed answers, so every input installs its own.
  ClearIntrAnswers();
  InstallIntrAnswer(Answer);
  bool local = data[0] & 1;
  std::string keys = fuzz::Bytes(data + 2, size - 2);
  // data[1] at 255 gives every key to the caller; otherwise it cuts the
  // keys into the caller's and the local keyboard's.
  size_t cut = data[1] == 255 ? keys.size() : std::min<size_t>(data[1], keys.size());
  if (local) cut = 0;
  Line = FakeLine{};
  Line.Incoming = keys.substr(0, cut);
  ScriptLocalKeys(keys.substr(cut));
  UseFakeClock(12, 0, 0);
  TimeLeft = 0;

  constexpr size_t MostLines = 64;
  std::vector<std::string> lines;
  int code = fuzz::Run([&] {
    EnterVisit(local);
    TimeLeft = 60;
    while (lines.size() < MostLines) {
      if (CarrierGone() && StackedAnswers.empty()) break;
      if (LocalMode && ScriptedKeysLeft() == 0 && StackedAnswers.empty()) break;
      std::string line = DoorReadLine();
      lines.push_back(line);
      fuzz::Check(line.size() <= 255, "a line longer than 255", std::to_string(line.size()));
      fuzz::Check(Filtered(line, false), "a line holds an unfiltered character", fuzz::Shown(line));
      fuzz::Check(StackedAnswers.size() <= 255 && Filtered(StackedAnswers, true), "stacked answers",
                  fuzz::Shown(StackedAnswers));
    }
  });
  ResetTestHooks();
  // 249: a local wait with no key left; 251: an extended key cut off by the
  // end of the script.
  fuzz::Check(code == 0 || code == 249 || code == 251, "the line input ended with an unexpected code",
              std::to_string(code));
  if (!local && cut == keys.size() && code == 0) {
    std::vector<std::string> expected = ModelLines(keys, MostLines);
    fuzz::Check(lines == expected, "the lines differ from the editing rules",
                std::to_string(lines.size()) + " lines, expected " + std::to_string(expected.size()));
  }
  return 0;
}
