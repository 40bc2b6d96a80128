#pragma once
// Shared by the fuzz targets: run module code as a whole program (halts
// caught, every process-wide value reset first, its exit code and screen
// noted for the replay), and a check that aborts with a message so
// libFuzzer records the input.

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "entry/program.h"
#include "outcome.h"
#include "platform/console/test_seam.h"
#include "platform/os/signals.h"
#include "platform/runtime/runtime.h"

namespace fuzz {

inline std::function<void()>& Body() {
  static std::function<void()> body;
  return body;
}

inline void BodyEntry(const std::vector<std::string>&) {
  ResetModuleState();
  Body()();
}

// Runs body inside RunProgram without a terminal; returns the exit code.
inline int Run(const std::function<void()>& body) {
  // libFuzzer's unit timeout is SIGALRM, which the program's handler would
  // take for the caller hanging up in the middle of an input.
  LeaveSignalsForTests(true);
  DetachTerminalForTests(true);
  RecordConsoleTranscript(true);
  Body() = body;
  int code = RunProgram({}, BodyEntry);
  Body() = nullptr;
  Note(std::to_string(code));
  Note(ConsoleTranscript());
  return code;
}

[[noreturn]] inline void Fail(const char* what, const std::string& detail = "") {
  std::fprintf(stderr, "invariant broken: %s %s\n", what, detail.c_str());
  std::abort();
}

inline void Check(bool ok, const char* what, const std::string& detail = "") {
  if (!ok) Fail(what, detail);
}

inline std::string Bytes(const uint8_t* data, size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

}  // namespace fuzz
