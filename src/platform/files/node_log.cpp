#include "platform/files/node_log.h"

#include <fcntl.h>
#include <time.h>

#include <cerrno>

#include "platform/os/halt.h"
#include "platform/os/monotonic.h"
#include "platform/os/os.h"

namespace {

struct LogState {
  bool SettingRead{false};
  std::string Path;
  bool Complained{false};  // a failure is said once a run
  std::string VisitId;
};

LogState Log;

void Complain(const std::string& what) {
  if (Log.Complained) return;
  Log.Complained = true;
  TellSysop("WARDWHISTLE_LOG: " + what + "; the visit goes on without those lines");
}

const char* KindName(OsFileKind kind) {
  switch (kind) {
    case OsFileKind::Link:
      return "a symbolic link";
    case OsFileKind::Directory:
      return "a directory";
    case OsFileKind::Socket:
      return "a socket";
    default:
      return "a FIFO or a device";
  }
}

void Refuse(OsFileKind kind) {
  Complain(Log.Path + " is " + std::string(KindName(kind)) + ", not a regular file: not written");
}

// The log as it stands at its name now. What is there is looked at before
// the open, so that no FIFO or device is ever opened (a FIFO's open would
// wait for a reader, a serial device's raise its lines); the open takes no
// link and does not wait, and what it opened is looked at again, in case
// the name changed in between.
int OpenLog() {
  OsFileInfo info;
  if (OsLstat(Log.Path, info).Ok() && info.Kind != OsFileKind::File) {
    Refuse(info.Kind);
    return -1;
  }
  OsResult fd = OsOpen(Log.Path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
  if (!fd.Ok()) {
    if (fd.Error == ELOOP)
      Refuse(OsFileKind::Link);
    else
      Complain("cannot open " + Log.Path + ": " + OsErrorText(fd.Error));
    return -1;
  }
  if (!OsFstat(int(fd.Value), info).Ok() || info.Kind != OsFileKind::File) {
    Refuse(info.Kind);
    OsClose(int(fd.Value));
    return -1;
  }
  return int(fd.Value);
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
  if (!NodeLogOn()) return;
  int fd = OpenLog();
  if (fd < 0) return;
  std::string whole = line + "\n";
  // One write: O_APPEND puts it at the end in one step. A short write (a
  // full disk) is not continued, since the rest would land after another
  // node's line.
  OsResult n = OsWrite(fd, reinterpret_cast<const uint8_t*>(whole.data()), whole.size(), false);
  if (!n.Ok())
    Complain("cannot write " + Log.Path + ": " + OsErrorText(n.Error));
  else if (size_t(n.Value) < whole.size())
    Complain("cannot write " + Log.Path + ": a line was cut short (a full disk?)");
  OsClose(fd);
}

namespace {

std::string LocalTimeText(time_t seconds, const char* format) {
  tm local{};
  localtime_r(&seconds, &local);
  char text[40];
  size_t n = strftime(text, sizeof text, format, &local);
  return std::string(text, n);
}

}  // namespace

std::string LocalTimestamp() {
  std::string stamp = LocalTimeText(time_t(OsRealtimeMicros() / 1000000), "%Y-%m-%dT%H:%M:%S%z");
  // strftime gives the offset as +0100; ISO 8601's extended form is +01:00.
  if (stamp.size() >= 5) stamp.insert(stamp.size() - 2, ":");
  return stamp;
}

const std::string& NodeLogVisitId() {
  if (Log.VisitId.empty()) {
    uint64_t now = OsRealtimeMicros();
    std::string ms = std::to_string(now / 1000 % 1000);
    Log.VisitId = std::to_string(OsProcessId()) + "@" + LocalTimeText(time_t(now / 1000000), "%Y-%m-%dT%H:%M:%S") +
                  "." + std::string(3 - ms.size(), '0') + ms;
  }
  return Log.VisitId;
}

void ResetNodeLog() { Log = LogState{}; }
