#pragma once
// Shared by the fuzz targets: run module code as a whole program (halts
// caught, every process-wide value reset first), and a check that aborts
// with a message so libFuzzer records the input.

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "entry/program.h"
#include "platform/console/test_seam.h"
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
  DetachTerminalForTests(true);
  RecordConsoleTranscript(true);
  Body() = body;
  int code = RunProgram({}, BodyEntry);
  Body() = nullptr;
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

// A printable form of a byte string for failure messages.
inline std::string Shown(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c >= 32 && c < 127 && c != '\\') {
      out += char(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    }
  }
  return out;
}

}  // namespace fuzz
