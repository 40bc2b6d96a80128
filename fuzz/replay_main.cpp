// A fuzz target without libFuzzer: every file named on the command line,
// and every file of a directory named there, goes through
// LLVMFuzzerTestOneInput in a buffer of exactly its size, twice over: in a
// shuffled order, then in the reverse of it, so that every input follows
// another one than the first time. Each input must give the same outcome
// (outcome.h) both times: state one input leaves to the next, or a read of
// the clock, shows as well as a seed that breaks an invariant. The normal
// build replays the committed seeds this way as a test, so a target that
// stopped building or a seed that now breaks an invariant shows without
// clang; an input that scripts/fuzz found replays the same way.
//   <target>_replay PATH...
// The order comes from WW_REPLAY_SEED (a decimal number) when it is set,
// otherwise from a fresh seed; it is printed, so a failing order can be
// replayed. Exits 0 when every input ran alike both times; an input that
// breaks an invariant aborts. Naming nothing to replay, an empty directory
// or an unreadable file is an error: seeds that went missing must not pass
// as a test that did nothing.

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "outcome.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
// libFuzzer calls it once before the first input when a target has one.
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

namespace fs = std::filesystem;

struct Input {
  fs::path Path;
  std::string Bytes;
  std::string Outcome;  // from the first pass
};

// The files a path names: itself, or the regular files of a directory.
bool Collect(const fs::path& path, std::vector<fs::path>& inputs) {
  std::error_code error;
  if (!fs::is_directory(path, error)) {
    inputs.push_back(path);
    return true;
  }
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(path, error)) {
    if (entry.is_regular_file(error)) files.push_back(entry.path());
  }
  if (error || files.empty()) {
    std::string why = error ? error.message() : "no files";
    std::fprintf(stderr, "%s: no inputs to replay (%s)\n", path.c_str(), why.c_str());
    return false;
  }
  std::sort(files.begin(), files.end());
  inputs.insert(inputs.end(), files.begin(), files.end());
  return true;
}

bool Load(const fs::path& path, Input& input) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "%s: cannot be read\n", path.c_str());
    return false;
  }
  input.Path = path;
  input.Bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) {
    std::fprintf(stderr, "%s: read error\n", path.c_str());
    return false;
  }
  return true;
}

// The outcome of one run of the input.
std::string Replay(const Input& input) {
  // Its own allocation of exactly the input's size, so the sanitizers see a
  // read past the end as libFuzzer would show it.
  std::unique_ptr<uint8_t[]> data(new uint8_t[input.Bytes.size()]);
  std::copy(input.Bytes.begin(), input.Bytes.end(), data.get());
  std::fprintf(stderr, "replaying %s (%zu bytes)\n", input.Path.c_str(), input.Bytes.size());
  fuzz::Outcome().Text.clear();
  LLVMFuzzerTestOneInput(data.get(), input.Bytes.size());
  return fuzz::Outcome().Text;
}

// Where two outcomes part, with a little of each from there.
void ReportDifference(const Input& input, const std::string& second) {
  const std::string& first = input.Outcome;
  size_t at = 0;
  while (at < first.size() && at < second.size() && first[at] == second[at]) ++at;
  size_t from = at < 40 ? 0 : at - 40;
  std::fprintf(stderr, "%s: another outcome the second time, from byte %zu:\n  first:  %s\n  second: %s\n",
               input.Path.c_str(), at, fuzz::Shown(first.substr(from, 120)).c_str(),
               fuzz::Shown(second.substr(from, 120)).c_str());
}

uint64_t OrderSeed() {
  const char* text = getenv("WW_REPLAY_SEED");
  if (text != nullptr && *text != '\0') return std::strtoull(text, nullptr, 10);
  return (uint64_t(std::random_device{}()) << 32) | std::random_device{}();
}

// The program's settings in the shell that runs the replay (a node log, a
// COM line) would make an input's outcome depend on that shell.
void ClearSettings() {
  std::vector<std::string> names;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text = *entry;
    if (text.rfind("WARDWHISTLE_", 0) == 0) names.push_back(text.substr(0, text.find('=')));
  }
  for (const std::string& name : names) unsetenv(name.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE-OR-DIRECTORY...\n", argv[0]);
    return 2;
  }
  std::vector<fs::path> paths;
  for (int i = 1; i < argc; ++i) {
    if (!Collect(argv[i], paths)) return 1;
  }
  std::vector<Input> inputs(paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    if (!Load(paths[i], inputs[i])) return 1;
  }
  ClearSettings();
  uint64_t seed = OrderSeed();
  std::fprintf(stderr, "replay order from WW_REPLAY_SEED=%llu\n", static_cast<unsigned long long>(seed));
  if (LLVMFuzzerInitialize != nullptr) LLVMFuzzerInitialize(&argc, &argv);
  fuzz::Outcome().Kept = true;
  bool alike = true;
  std::vector<size_t> order(inputs.size());
  std::iota(order.begin(), order.end(), 0);
  std::shuffle(order.begin(), order.end(), std::mt19937_64(seed));
  for (int pass = 0; pass < 2; ++pass) {
    if (pass == 1) std::reverse(order.begin(), order.end());
    for (size_t i : order) {
      std::string outcome = Replay(inputs[i]);
      if (pass == 0) {
        inputs[i].Outcome = outcome;
      } else if (outcome != inputs[i].Outcome) {
        ReportDifference(inputs[i], outcome);
        alike = false;
      }
    }
  }
  std::fprintf(stderr, "%zu inputs replayed twice%s\n", inputs.size(), alike ? "" : ", some with another outcome");
  return alike ? 0 : 1;
}
