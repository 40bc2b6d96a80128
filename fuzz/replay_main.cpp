// A fuzz target without libFuzzer: every file named on the command line,
// and every file of a directory named there (in name order), goes through
// LLVMFuzzerTestOneInput once, in a buffer of exactly its size. The normal
// build replays the committed seeds this way as a test, so a target that
// stopped building or a seed that now breaks an invariant shows without
// clang; an input that scripts/fuzz found replays the same way.
//   <target>_replay PATH...
// Exits 0 when every input ran; an input that breaks an invariant aborts.
// Naming nothing to replay, an empty directory or an unreadable file is an
// error: seeds that went missing must not pass as a test that did nothing.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
// libFuzzer calls it once before the first input when a target has one.
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

namespace fs = std::filesystem;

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

bool Replay(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "%s: cannot be read\n", path.c_str());
    return false;
  }
  std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) {
    std::fprintf(stderr, "%s: read error\n", path.c_str());
    return false;
  }
  // Its own allocation of exactly the input's size, so the sanitizers see a
  // read past the end as libFuzzer would show it.
  std::unique_ptr<uint8_t[]> data(new uint8_t[bytes.size()]);
  std::copy(bytes.begin(), bytes.end(), data.get());
  std::fprintf(stderr, "replaying %s (%zu bytes)\n", path.c_str(), bytes.size());
  LLVMFuzzerTestOneInput(data.get(), bytes.size());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE-OR-DIRECTORY...\n", argv[0]);
    return 2;
  }
  std::vector<fs::path> inputs;
  for (int i = 1; i < argc; ++i) {
    if (!Collect(argv[i], inputs)) return 1;
  }
  if (LLVMFuzzerInitialize != nullptr) LLVMFuzzerInitialize(&argc, &argv);
  for (const auto& input : inputs) {
    if (!Replay(input)) return 1;
  }
  std::fprintf(stderr, "%zu inputs replayed\n", inputs.size());
  return 0;
}
