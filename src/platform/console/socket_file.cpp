// The console socket's file: a left-over removed, the new one checked, and
// the removal of exactly the one this visit made.

#include "platform/console/socket_file.h"

#include <cerrno>
#include <cstring>

#include "platform/console/trust.h"
#include "platform/os/halt.h"
#include "platform/os/os.h"

namespace {

constexpr int Backlog = 8;
constexpr size_t SocketNameLimit = 107;  // sun_path holds 108 bytes with the NUL

struct SocketFile {
  std::string Name;  // empty: none made
  uint64_t Device{0};
  uint64_t Inode{0};
};

SocketFile Made;
char SignalSafeName[SocketNameLimit + 1] = {};

// A socket that nobody answers on is what a visit that died leaves
// behind; one that answers belongs to a visit of the same node that still
// runs, and anything that is not a socket is not ours to remove.
bool ClearLeftOver(const std::string& name) {
  OsFileInfo info;
  OsResult found = OsLstat(name, info);
  if (!found.Ok() && found.Error == ENOENT) return true;
  if (!found.Ok()) {
    SayAboutConsole(name + ": " + OsErrorText(found.Error) + "; the console is not served");
    return false;
  }
  if (info.Kind != OsFileKind::Socket) {
    SayAboutConsole(name + " exists and is not a socket; the console is not served");
    return false;
  }
  OsResult probe = OsUnixConnect(name);
  if (probe.Ok() || probe.Error == EAGAIN) {
    OsClose(int(probe.Value));
    SayAboutConsole("another visit serves " + name + " here; this one's console is not served");
    return false;
  }
  if (probe.Error != ECONNREFUSED) {
    SayAboutConsole(name + ": " + OsErrorText(probe.Error) + "; the console is not served");
    return false;
  }
  if (OsResult removed = OsUnlink(name); !removed.Ok()) {
    SayAboutConsole(name + " is left from a visit that ended, and cannot be removed: " +
                    OsErrorText(removed.Error));
    return false;
  }
  return true;
}

bool MadeSafely(const OsFileInfo& info) {
  return info.Kind == OsFileKind::Socket && info.Owner == OsEffectiveUid() && info.Mode == 0600;
}

}  // namespace

std::string ConsoleSocketName(const std::string& node) {
  std::string name = ConsoleSocketPrefix + node;
  if (node.empty() || node.find('/') != std::string::npos || node.find('\0') != std::string::npos ||
      name.size() > SocketNameLimit)
    return "";
  return name;
}

int ListenAtSocketFile(const std::string& name) {
  RemoveSocketFile();
  if (!ClearLeftOver(name)) return -1;
  OsResult listening = OsUnixListen(name, Backlog);
  if (!listening.Ok()) {
    SayAboutConsole(name + ": " + OsErrorText(listening.Error) + "; the console is not served");
    return -1;
  }
  OsFileInfo info;
  bool found = OsLstat(name, info).Ok();
  if (!found || !MadeSafely(info)) {
    OsClose(int(listening.Value));
    if (found && info.Kind == OsFileKind::Socket && info.Owner == OsEffectiveUid()) OsUnlink(name);
    SayAboutConsole(name + " did not come out as a socket of mode 0600; the console is not served");
    return -1;
  }
  Made = SocketFile{name, info.Device, info.Inode};
  std::memcpy(SignalSafeName, name.c_str(), name.size() + 1);
  return int(listening.Value);
}

void RemoveSocketFile() {
  SignalSafeName[0] = '\0';
  if (Made.Name.empty()) return;
  OsFileInfo info;
  if (OsLstat(Made.Name, info).Ok() && info.Kind == OsFileKind::Socket && info.Device == Made.Device &&
      info.Inode == Made.Inode)
    OsUnlink(Made.Name);
  Made = SocketFile{};
}

void RemoveSocketFileInEmergency() {
  if (SignalSafeName[0] != '\0') OsUnlink(SignalSafeName);
}

std::string SocketDirectoryWarning() {
  OsFileInfo directory;
  if (!OsStat(".", directory).Ok() || !OpenToEveryUser(directory)) return "";
  return "The node directory " + OsCurrentDirectory() +
         " may be written by every user: another user could put a console of his own in this "
         "visit's place. Make it writable by its owner only, or set its sticky bit (chmod o-w or +t).";
}

void SayAboutConsole(const std::string& text) { WriteStderrLine("console: " + text); }
