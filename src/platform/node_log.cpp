#include "platform/node_log.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "platform/hostline_os.h"

namespace {

struct LogState {
  bool SettingRead{false};
  std::string Path;
  int Fd{-1};
  bool Failed{false};  // said once; nothing more is tried
};

LogState Log;

void Fail(const std::string& what, int error) {
  OsWriteStderr("WARDWHISTLE_LOG: " + what + " " + Log.Path + ": " + OsErrorText(error) + "; nothing more is logged\n");
  Log.Failed = true;
  if (Log.Fd >= 0) close(Log.Fd);
  Log.Fd = -1;
}

bool Open() {
  if (Log.Fd >= 0) return true;
  if (Log.Failed) return false;
  int fd = open(Log.Path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd < 0) {
    Fail("cannot open", errno);
    return false;
  }
  Log.Fd = fd;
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
  ssize_t n;
  do {
    n = write(Log.Fd, whole.data(), whole.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0) Fail("cannot write", errno);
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
  if (Log.Fd >= 0) close(Log.Fd);
  Log = LogState{};
}
