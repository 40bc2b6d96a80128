/*
 * Runs code as a whole program within the test process and looks after scratch files and process
 * settings. RunBody and RunMain both detach the terminal and start the transcript before
 * RunProgram, which Transcript and Shown read afterwards. The scoped classes put the old setting
 * back when they end.
 */
#include "support/harness.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "entry/program.h"
#include "platform/console/test_seam.h"
#include "platform/runtime/runtime.h"

namespace {

// Carries the body to BodyEntry, whose only parameter is the argument list. It holds one body at a
// time, so runs are not to be nested.
std::function<void()> CurrentBody;

void BodyEntry(const std::vector<std::string>&) {
  // Must come before the body, or it would wipe what the body sets up.
  ResetModuleState();
  CurrentBody();
}

}  // namespace

int RunBody(const std::function<void()>& body) {
  DetachTerminalForTests(true);
  RecordConsoleTranscript(true);
  CurrentBody = body;
  int code = RunProgram({}, BodyEntry);
  CurrentBody = nullptr;
  return code;
}

int RunMain(const std::vector<std::string>& args) {
  DetachTerminalForTests(true);
  RecordConsoleTranscript(true);
  return RunProgram(args, ProgramMain);
}

std::string Transcript() { return ConsoleTranscript(); }

bool Shown(const std::string& text) { return ConsoleTranscript().find(text) != std::string::npos; }

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "wwtest.XXXXXX").string();
  // mkdtemp writes the chosen name over the X's in place, so it needs the string's own writable
  // buffer.
  char* made = mkdtemp(pattern.data());
  if (made == nullptr) std::abort();
  path_ = made;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  // A file that cannot be opened gives an empty string, just like an empty file; PathExists tells
  // a missing one apart.
  all << in.rdbuf();
  return all.str();
}

bool PathExists(const std::string& path) { return std::filesystem::exists(path); }

ScopedCwd::ScopedCwd(const std::string& dir) : old_(std::filesystem::current_path().string()) {
  std::filesystem::current_path(dir);
}

ScopedCwd::~ScopedCwd() { std::filesystem::current_path(old_); }

ScopedFileSizeLimit::ScopedFileSizeLimit(unsigned long bytes) {
  rlimit limit{};
  getrlimit(RLIMIT_FSIZE, &limit);
  old_ = limit.rlim_cur;
  // Only the soft limit is lowered. The hard limit stays, so the destructor can raise the soft one
  // again without privileges.
  limit.rlim_cur = bytes;
  setrlimit(RLIMIT_FSIZE, &limit);
}

ScopedFileSizeLimit::~ScopedFileSizeLimit() {
  rlimit limit{};
  getrlimit(RLIMIT_FSIZE, &limit);
  limit.rlim_cur = old_;
  setrlimit(RLIMIT_FSIZE, &limit);
}
