// DOS paths on the host file system: separators mapped, the drive
// dropped, each component found case-insensitively where the exact one is
// absent; and the DOS error numbers failures halt with.

#include "platform/files/dos_path.h"

#include <fcntl.h>

#include <cerrno>
#include <string_view>
#include <vector>

#include "platform/os/halt.h"
#include "platform/os/os.h"

namespace {

// The file whose failure halted the program, for the node log.
std::string HaltedFile;

bool IsDirectory(const std::string& path) {
  OsFileInfo info;
  return OsStat(path, info).Ok() && info.Kind == OsFileKind::Directory;
}

std::vector<std::string> Components(const std::string& path) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : path) {
    if (c == '/' || c == '\\') {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty()) parts.push_back(part);
  return parts;
}

bool SameIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = uint8_t(x - 32);
    if (y >= 'a' && y <= 'z') y = uint8_t(y - 32);
    if (x != y) return false;
  }
  return true;
}

bool Exists(const std::string& path) {
  OsFileInfo info;
  return OsStat(path, info).Ok();
}

// The exact name when it exists, else the first (in byte order) name of
// the directory that matches without regard to ASCII case, else the name
// as given.
std::string MatchComponent(const std::string& dir, const std::string& name) {
  std::string joined = dir.empty() ? name : (dir == "/" ? "/" + name : dir + "/" + name);
  if (name == "." || name == ".." || Exists(joined)) return joined;
  std::vector<std::string> names;
  OsListDirectory(dir.empty() ? "." : dir, names);
  for (const auto& candidate : names) {
    if (SameIgnoringCase(candidate, name)) return dir.empty() ? candidate : (dir == "/" ? "/" : dir + "/") + candidate;
  }
  return joined;
}

}  // namespace

// ---- the operating system's answers, as this file uses them ----

int FstatSize(int fd, off_t& size) {
  OsFileInfo info;
  OsResult r = OsFstat(fd, info);
  if (r.Ok()) size = off_t(info.Size);
  return r.Error;
}

bool IsLink(const std::string& path) {
  OsFileInfo info;
  return OsLstat(path, info).Ok() && info.Kind == OsFileKind::Link;
}

std::string ParentOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

namespace {

// DOS error number for a failed call on a host path.
int DosErrorOf(int error, const std::string& hostPath) {
  switch (error) {
    case ENOENT:
      return IsDirectory(ParentOf(hostPath)) ? DosError::FileNotFound : DosError::PathNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
      return DosError::PathNotFound;
    case EMFILE:
    case ENFILE:
      return 4;  // too many open files
    case EEXIST:
      return DosError::FileExists;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return DosError::DiskWriteError;
    default:
      return DosError::AccessDenied;
  }
}

// The sysop reads the path far from the node's directory (a log, stderr).
std::string AbsolutePath(const std::string& hostPath) {
  if (hostPath.empty() || hostPath[0] == '/') return hostPath;
  std::string dir = OsCurrentDirectory();
  return dir == "/" ? "/" + hostPath : dir + "/" + hostPath;
}

[[noreturn]] void HaltSaying(const char* verb, int error, const std::string& hostPath, int dosError) {
  std::string path = AbsolutePath(hostPath);
  std::string line = std::string("Cannot ") + verb + " " + path + ": " + OsErrorText(error);
  if (std::string_view(verb) == "open" && error == ENOENT)
    SayOnStderr(line);
  else
    TellSysop(line);
  HaltedFile = path;
  Halt(dosError);
}

}  // namespace

void HaltNamingFile(int dosError, const std::string& hostPath) {
  HaltedFile = AbsolutePath(hostPath);
  Halt(dosError);
}

void HaltForFile(const char* verb, int error, const std::string& hostPath) {
  HaltSaying(verb, error, hostPath, DosErrorOf(error, hostPath));
}

void HaltForRead(int error, const std::string& hostPath) {
  HaltSaying("read", error, hostPath, DosError::DiskReadError);
}

int OpenOrHalt(const std::string& hostPath, int flags) {
  OsResult r = OsOpen(hostPath, flags);
  if (!r.Ok()) HaltForFile("open", r.Error, hostPath);
  return int(r.Value);
}

const std::string& HaltedFilePath() { return HaltedFile; }

void ResetDosPaths() { HaltedFile.clear(); }

std::string HostPath(const std::string& dosPath) {
  std::string path = dosPath;
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
    path = path.substr(2);
  }
  bool absolute = !path.empty() && (path[0] == '/' || path[0] == '\\');
  std::string host = absolute ? "/" : "";
  for (const auto& part : Components(path)) host = MatchComponent(host, part);
  return host;
}

bool DosFileExists(const std::string& dosPath) {
  OsFileInfo info;
  return OsStat(HostPath(dosPath), info).Ok() && info.Kind != OsFileKind::Directory;
}

bool DosDeleteIfPresent(const std::string& dosPath) {
  std::string host = HostPath(dosPath);
  int error = OsUnlink(host).Error;
  if (error == ENOENT) return false;
  if (error != 0) HaltForFile("delete", error, host);
  return true;
}

std::string DosCurrentDirectory() { return OsCurrentDirectory(); }
