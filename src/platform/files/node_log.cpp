#include "platform/files/node_log.h"

#include <fcntl.h>
#include <time.h>

#include "platform/os/halt.h"
#include "platform/os/os.h"

namespace {

struct LogState {
  bool SettingRead{false};
  std::string Path;
  int Fd{-1};
  bool Failed{false};  // said once; nothing more is tried
};

LogState Log;

void Fail(const std::string& what, int error) {
  WriteStderrLine("WARDWHISTLE_LOG: " + what + " " + Log.Path + ": " + OsErrorText(error) + "; nothing more is logged");
  Log.Failed = true;
  if (Log.Fd >= 0) OsClose(Log.Fd);
  Log.Fd = -1;
}

bool Open() {
  if (Log.Fd >= 0) return true;
  if (Log.Failed) return false;
  OsResult fd = OsOpen(Log.Path, O_WRONLY | O_APPEND | O_CREAT | O_NOCTTY, 0600);
  if (!fd.Ok()) {
    Fail("cannot open", fd.Error);
    return false;
  }
  Log.Fd = int(fd.Value);
  return true;
}

}  // namespace

bool NodeLogOn() {
  if (!Log.SettingRead) {
    Log.Path = OsGetEnv("WARDWHISTLE_LOG");
    Log.SettingRead = true;
  }
  return !Log.Path.empty();
}

void NodeLogAppend(const std::string& line) {
  if (!NodeLogOn() || !Open()) return;
  std::string whole = line + "\n";
  // One write: O_APPEND puts it at the end in one step. A short write (a
  // full disk) is not continued, since the rest would land after another
  // node's line.
  OsResult n = OsWrite(Log.Fd, reinterpret_cast<const uint8_t*>(whole.data()), whole.size(), false);
  if (!n.Ok()) Fail("cannot write", n.Error);
}

std::string LocalTimestamp() {
  time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  char text[40];
  size_t n = strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local);
  std::string stamp(text, n);
  // strftime gives the offset as +0100; ISO 8601's extended form is +01:00.
  if (stamp.size() >= 5) stamp.insert(stamp.size() - 2, ":");
  return stamp;
}

void ResetNodeLog() {
  if (Log.Fd >= 0) OsClose(Log.Fd);
  Log = LogState{};
}
