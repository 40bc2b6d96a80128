// The node files under arbitrary bytes: the input is cut into timeleft.N,
// bonkara.N and modem.N in a scratch directory and DoorSetup reads them on
// node 1 or node 0. A missing file (2) and a number that does not read
// (106) are the only halts; after a setup that went through, what it read
// is checked against the reading rules.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "door/setup.h"
#include "entry/run_state.h"
#include "fuzz_support.h"
#include "platform/console/screen_buffer.h"
#include "platform/pc/clock.h"
#include "reference_lines.h"
#include "scratch.h"

namespace {

void PutOrRemove(const std::string& name, const std::string& bytes, bool present) {
  if (present)
    fuzz::Put(name, bytes);
  else
    std::filesystem::remove(name);
}

// The file as the reader sees it: up to the first Ctrl-Z.
std::string Content(const std::string& bytes) { return bytes.substr(0, bytes.find('\x1a')); }

std::string FirstLine(const std::string& bytes) {
  std::vector<std::string> lines = fuzz::TextLines(bytes);
  return lines.empty() ? "" : lines[0];
}

// The first numeric token of a file, as the rules read it: -1 for a token
// that does not read, 0 for a value, 1 for a form the rules leave open
// (a sign in front of "$").
int FirstNumber(const std::string& bytes, int32_t& value) {
  std::string content = Content(bytes);
  size_t i = 0;
  while (i < content.size() && uint8_t(content[i]) <= ' ') ++i;
  value = 0;
  if (i == content.size()) return 0;
  std::string token;
  while (i < content.size() && uint8_t(content[i]) > ' ' && token.size() < 32) token += content[i++];
  size_t at = 0;
  bool negative = false;
  if (token[0] == '+' || token[0] == '-') {
    negative = token[0] == '-';
    at = 1;
  }
  if (at < token.size() && token[at] == '$') {
    if (at == 1) return 1;
    if (token.size() < 2) return -1;
    uint64_t bits = 0;
    for (size_t k = 1; k < token.size(); ++k) {
      char c = token[k];
      int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (d < 0) return -1;
      bits = bits * 16 + uint64_t(d);
      if (bits > 0xFFFFFFFFu) return -1;
    }
    value = int32_t(bits);
    return 0;
  }
  if (at == token.size()) return -1;
  int64_t magnitude = 0;
  for (size_t k = at; k < token.size(); ++k) {
    if (token[k] < '0' || token[k] > '9') return -1;
    magnitude = magnitude * 10 + (token[k] - '0');
    if (magnitude > 2147483648LL) return -1;
  }
  if (!negative && magnitude > 2147483647LL) return -1;
  value = int32_t(negative ? -magnitude : magnitude);
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  // The node files are opened by bare name.
  std::filesystem::current_path(fuzz::ScratchDir("wwfuzz-node"));
  uint8_t flags = data[0];
  std::string rest = fuzz::Bytes(data + 3, size - 3);
  size_t a = std::min<size_t>(data[1], rest.size());
  size_t b = std::min<size_t>(data[2], rest.size() - a);
  std::string timeLeft = rest.substr(0, a);
  std::string hostInfo = rest.substr(a, b);
  std::string modem = rest.substr(a + b);
  bool nodeZero = flags & 1;
  std::string node = nodeZero ? "0" : "1";
  std::string other = nodeZero ? "cfg" : "1";
  // Most runs have every file; a few lose one.
  bool missing = (flags & 0xE0) == 0xE0;
  int lost = (flags >> 1) % 3;
  PutOrRemove("timeleft." + node, timeLeft, !(missing && lost == 0));
  PutOrRemove("bonkara." + other, hostInfo, !(missing && lost == 1));
  PutOrRemove("modem." + other, modem, !(missing && lost == 2));

  UseFakeClock(12, 0, 0);
  bool finished = false;
  std::string caller;
  int code = fuzz::Run([&] {
    NodeName = node;
    caller = DoorSetup();
    finished = true;
    fuzz::Check(caller == CallerName, "DoorSetup returns CallerName");
    fuzz::Check(TimeLeft <= 999, "TimeLeft above 999", std::to_string(TimeLeft));
    fuzz::Check(LocalMode == (NodePort == 0), "LocalMode follows the port", std::to_string(NodePort));
    fuzz::Check(NodeName == other, "the node name after the \"0\" rule", NodeName);
    fuzz::Check(WindowTop() == 1 && WindowBottom() == ScreenRows - 1, "the text window after setup");
  });
  ResetTestHooks();
  fuzz::Note(caller);
  fuzz::Note(std::to_string(TimeLeft) + " " + std::to_string(NodePort));

  fuzz::Check(code == 0 || code == 2 || code == 106, "DoorSetup ended with an unexpected code",
              std::to_string(code));
  // A missing file ends the setup with 2 when it is reached: a bad number
  // in a file read before it ends it first.
  if (missing && lost == 0) fuzz::Check(code == 2, "a missing time-left file ends with 2", std::to_string(code));
  if (missing) fuzz::Check(code == 2 || code == 106, "a missing node file ends with 2", std::to_string(code));
  int32_t minutes = 0;
  int timeRead = FirstNumber(timeLeft, minutes);
  if (!missing && timeRead < 0) fuzz::Check(code == 106, "a bad time-left number ends with 106", std::to_string(code));
  if (!finished) return 0;
  fuzz::Check(caller == FirstLine(modem), "CallerName is the first line of the modem file", fuzz::Shown(caller));
  if (timeRead == 0) {
    int16_t expected = int16_t(uint16_t(uint32_t(minutes) & 0xFFFF));
    if (expected > 999) expected = 999;
    fuzz::Check(TimeLeft == expected, "TimeLeft from the time-left file", std::to_string(TimeLeft));
  }
  return 0;
}
