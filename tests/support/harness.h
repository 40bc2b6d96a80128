#pragma once
// Test support: run module code as a whole program in this process, read
// what it showed, and make scratch directories.

#include <functional>
#include <string>
#include <vector>

// Runs body inside RunProgram (every process-wide value reset first, the
// console without a terminal) and returns the exit code; a body that
// returns normally gives 0. The platform's test hooks (scripted keys and
// draws, fake clock) set before the call stay in force.
int RunBody(const std::function<void()>& body);

// Runs the program's real entry with these arguments.
int RunMain(const std::vector<std::string>& args);

// Everything the console was given since the last run started.
std::string Transcript();
// True when the transcript holds text (plain characters, colours gone).
bool Shown(const std::string& text);

// A fresh scratch directory, removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

void WriteFileBytes(const std::string& path, const std::string& bytes);
std::string ReadFileBytes(const std::string& path);
bool PathExists(const std::string& path);

// Lowers this process's file size limit (RLIMIT_FSIZE) for the life of the
// object: a write past it fails with EFBIG, the program ignoring SIGXFSZ.
// Set it inside a RunBody, where the program's signal handling is in place.
class ScopedFileSizeLimit {
 public:
  explicit ScopedFileSizeLimit(unsigned long bytes);
  ~ScopedFileSizeLimit();

 private:
  unsigned long old_;
};

// Changes the current directory for the life of the object.
class ScopedCwd {
 public:
  explicit ScopedCwd(const std::string& dir);
  ~ScopedCwd();

 private:
  std::string old_;
};
