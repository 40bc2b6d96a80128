// DOS files on the host file system: DOS paths to host paths (case-
// insensitive lookup), text files with DOS line rules, record files, and
// whole-file replacement through a temporary name. Failures halt with the
// DOS error number.

#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/console.h"
#include "platform/runtime.h"

namespace {

// ---- the POSIX calls, each wrapped once; failures come back as errno ----

struct FsResult {
  long Value{-1};
  int Error{0};
};

FsResult FsOpen(const std::string& path, int flags, mode_t mode = 0666) {
  for (;;) {
    int fd = open(path.c_str(), flags | O_CLOEXEC, mode);
    if (fd >= 0) return {fd, 0};
    if (errno != EINTR) return {-1, errno};
  }
}

int FsClose(int fd) { return close(fd) == 0 || errno == EINTR ? 0 : errno; }

int FsFsync(int fd) { return fsync(fd) == 0 ? 0 : errno; }

// Reads up to size bytes at offset (or at the file position when offset
// is negative), going on after short reads; the bytes read or -errno.
long FsReadFully(int fd, char* buffer, size_t size, off_t offset) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = offset < 0 ? read(fd, buffer + done, size - done)
                           : pread(fd, buffer + done, size - done, offset + off_t(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -errno;
    if (n == 0) break;
    done += size_t(n);
  }
  return long(done);
}

// Writes every byte (at offset, or at the file position when negative); 0
// or the errno.
int FsWriteFully(int fd, const char* data, size_t size, off_t offset) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = offset < 0 ? write(fd, data + done, size - done)
                           : pwrite(fd, data + done, size - done, offset + off_t(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    done += size_t(n);
  }
  return 0;
}

bool FsStat(const std::string& path, struct stat& info) { return stat(path.c_str(), &info) == 0; }

int FsFstat(int fd, struct stat& info) { return fstat(fd, &info) == 0 ? 0 : errno; }

int FsFstatSize(int fd, off_t& size) {
  struct stat info{};
  int error = FsFstat(fd, info);
  if (error == 0) size = info.st_size;
  return error;
}

int FsUnlink(const char* path) { return unlink(path) == 0 ? 0 : errno; }
int FsUnlink(const std::string& path) { return FsUnlink(path.c_str()); }

int FsRename(const char* from, const char* to) { return rename(from, to) == 0 ? 0 : errno; }
int FsRename(const std::string& from, const std::string& to) { return FsRename(from.c_str(), to.c_str()); }

// A rename that fails with EEXIST instead of replacing what is at `to`;
// by a hard link where the file system cannot do that in one call.
int FsRenameNoReplace(const char* from, const char* to) {
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  if (link(from, to) != 0) return errno;
  return FsUnlink(from);
}

int FsTruncate(const std::string& path, off_t size) { return truncate(path.c_str(), size) == 0 ? 0 : errno; }
int FsFtruncate(int fd, off_t size) { return ftruncate(fd, size) == 0 ? 0 : errno; }

DosFileIdentity IdentityOf(const struct statx& info) {
  DosFileIdentity id;
  id.Device = uint64_t(info.stx_dev_major) << 32 | info.stx_dev_minor;
  id.Inode = info.stx_ino;
  id.ModifiedSeconds = info.stx_mtime.tv_sec;
  id.ModifiedNanoseconds = info.stx_mtime.tv_nsec;
  if (info.stx_mask & STATX_BTIME) {
    id.BornSeconds = info.stx_btime.tv_sec;
    id.BornNanoseconds = info.stx_btime.tv_nsec;
  }
  return id;
}

// What stands at path, a link itself rather than its target (or, with
// flags AT_EMPTY_PATH and an empty path, the open file dirFd); 0 or errno.
int FsIdentity(int dirFd, const char* path, int flags, DosFileIdentity& identity, bool& isDirectory) {
  struct statx info{};
  if (statx(dirFd, path, flags | AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &info) != 0) return errno;
  identity = IdentityOf(info);
  isDirectory = S_ISDIR(info.stx_mode);
  return 0;
}

int FsPathIdentity(const char* path, DosFileIdentity& identity, bool& isDirectory) {
  return FsIdentity(AT_FDCWD, path, 0, identity, isDirectory);
}

bool FsIsLink(const std::string& path) {
  struct stat info{};
  return lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

// The file a chain of links ends at; errno when it cannot be followed.
int FsResolve(const std::string& path, std::string& resolved) {
  char* full = realpath(path.c_str(), nullptr);
  if (full == nullptr) return errno;
  resolved = full;
  free(full);
  return 0;
}

std::vector<std::string> FsListDir(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return names;
  while (dirent* entry = readdir(d)) names.emplace_back(entry->d_name);
  closedir(d);
  return names;
}

std::string FsGetCwd() {
  std::string buffer(PATH_MAX, '\0');
  if (getcwd(buffer.data(), buffer.size()) == nullptr) return ".";
  return buffer.c_str();
}

FsResult FsMakeTemp(std::string& pattern) {
  int fd = mkostemp(pattern.data(), O_CLOEXEC);
  return fd >= 0 ? FsResult{fd, 0} : FsResult{-1, errno};
}

mode_t FsCreationMode() {
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// ---- paths ----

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
  struct stat info{};
  return FsStat(path, info);
}

// The exact name when it exists, else the first (in byte order) name of
// the directory that matches without regard to ASCII case, else the name
// as given.
std::string MatchComponent(const std::string& dir, const std::string& name) {
  std::string joined = dir.empty() ? name : (dir == "/" ? "/" + name : dir + "/" + name);
  if (name == "." || name == ".." || Exists(joined)) return joined;
  std::vector<std::string> names = FsListDir(dir.empty() ? "." : dir);
  std::sort(names.begin(), names.end());
  for (const auto& candidate : names) {
    if (SameIgnoringCase(candidate, name)) return dir.empty() ? candidate : (dir == "/" ? "/" : dir + "/") + candidate;
  }
  return joined;
}

std::string ParentOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// DOS error number for a failed call on a host path.
int DosErrorOf(int error, const std::string& hostPath) {
  switch (error) {
    case ENOENT: {
      struct stat info{};
      bool parentIsDir = FsStat(ParentOf(hostPath), info) && S_ISDIR(info.st_mode);
      return parentIsDir ? DosError::FileNotFound : DosError::PathNotFound;
    }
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

[[noreturn]] void HaltFor(int error, const std::string& hostPath) { Halt(DosErrorOf(error, hostPath)); }

// A change to a file that failed (a write, a create, a delete): the sysop
// learns which file and why, then the program ends with the DOS error.
[[noreturn]] void HaltForChange(const char* verb, int error, const std::string& hostPath) {
  ConsoleWriteLine(std::string("Cannot ") + verb + " " + hostPath + ": " + std::strerror(error));
  HaltFor(error, hostPath);
}

int OpenOrHalt(const std::string& hostPath, int flags) {
  FsResult r = FsOpen(hostPath, flags);
  if (r.Value < 0) HaltFor(r.Error, hostPath);
  return int(r.Value);
}

std::string WithLineEnds(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\r\n";
  return text;
}

constexpr char CtrlZ = 26;
constexpr size_t MaxLine = 255;
constexpr size_t MaxToken = 32;

bool IsSeparator(unsigned char c) { return c <= ' '; }

bool ParseDecimal(const std::string& token, int32_t& value) {
  size_t i = 0;
  bool negative = false;
  if (token[0] == '+' || token[0] == '-') {
    negative = token[0] == '-';
    i = 1;
  }
  if (i == token.size()) return false;
  int64_t magnitude = 0;
  for (; i < token.size(); ++i) {
    if (token[i] < '0' || token[i] > '9') return false;
    magnitude = magnitude * 10 + (token[i] - '0');
    if (magnitude > int64_t(INT32_MAX) + 1) return false;
  }
  int64_t signedValue = negative ? -magnitude : magnitude;
  if (signedValue > INT32_MAX) return false;
  value = int32_t(signedValue);
  return true;
}

bool ParseHex(const std::string& token, int32_t& value) {
  if (token.size() < 2) return false;
  uint64_t bits = 0;
  for (size_t i = 1; i < token.size(); ++i) {
    char c = token[i];
    int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (digit < 0) return false;
    bits = bits * 16 + uint64_t(digit);
    if (bits > UINT32_MAX) return false;
  }
  value = int32_t(uint32_t(bits));  // the bits form the value, as DOS reads "$FFFFFFFF" as -1
  return true;
}

}  // namespace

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
  struct stat info{};
  return FsStat(HostPath(dosPath), info) && !S_ISDIR(info.st_mode);
}

void DosDeleteFile(const std::string& dosPath) {
  std::string host = HostPath(dosPath);
  int error = FsUnlink(host);
  if (error != 0) HaltForChange("delete", error, host);
}

bool DosDeleteIfPresent(const std::string& dosPath) {
  std::string host = HostPath(dosPath);
  int error = FsUnlink(host);
  if (error == ENOENT) return false;
  if (error != 0) HaltForChange("delete", error, host);
  return true;
}

std::string DosCurrentDirectory() { return FsGetCwd(); }

// ---- lock files ----

namespace {

// The lock this program holds, in plain arrays so that a fatal signal's
// handler can still let go of it.
struct HeldLockRecord {
  char Path[PATH_MAX]{};
  char Aside[PATH_MAX + 32]{};  // the name it is moved to before the delete
  DosFileIdentity Identity;
  volatile sig_atomic_t Held{0};
};
HeldLockRecord HeldLock;

// A name of this process's own beside the lock: dir/.name.pid.
std::string AsideName(const std::string& hostPath) {
  size_t slash = hostPath.rfind('/');
  std::string dir = slash == std::string::npos ? "" : hostPath.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? hostPath : hostPath.substr(slash + 1);
  return dir + "." + base + "." + std::to_string(getpid());
}

struct RemovalResult {
  LockRemoval What{LockRemoval::Gone};
  int Error{0};
};

// Something else was found under the aside name: it goes back to its own
// name unless a newer lock stands there already. Then the one moved is
// nobody's any more (its holder, finding the newer one at unlock, leaves
// that alone) and is deleted.
void PutBack(const char* aside, const char* path) {
  if (FsRenameNoReplace(aside, path) != 0) FsUnlink(aside);
}

// Async-signal-safe: the removal of a lock by its identity. The first look
// leaves every other file alone; the move aside makes the check and the
// delete one step, as a lock taken between a look and an unlink would
// otherwise be deleted with it.
RemovalResult RemoveIfSame(const char* path, const char* aside, const DosFileIdentity& expected) {
  DosFileIdentity found;
  bool isDirectory = false;
  int error = FsPathIdentity(path, found, isDirectory);
  if (error == ENOENT) return {LockRemoval::Gone, 0};
  if (error != 0) return {LockRemoval::Gone, error};
  if (!(found == expected)) return {LockRemoval::NotThatOne, 0};
  if (isDirectory) return {LockRemoval::Gone, EISDIR};
  error = FsRename(path, aside);
  if (error == ENOENT) return {LockRemoval::Gone, 0};
  if (error != 0) return {LockRemoval::Gone, error};
  if (FsPathIdentity(aside, found, isDirectory) != 0 || !(found == expected)) {
    PutBack(aside, path);
    return {LockRemoval::NotThatOne, 0};
  }
  error = FsUnlink(aside);
  if (error != 0) {
    PutBack(aside, path);
    return {LockRemoval::Gone, error};
  }
  return {LockRemoval::Removed, 0};
}

bool CopyInto(char* buffer, size_t size, const std::string& text) {
  if (text.size() >= size) return false;
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return true;
}

void RememberHeldLock(const std::string& hostPath, const DosFileIdentity& identity) {
  HeldLock.Held = 0;
  HeldLock.Identity = identity;
  bool fits = CopyInto(HeldLock.Path, sizeof HeldLock.Path, hostPath) &&
              CopyInto(HeldLock.Aside, sizeof HeldLock.Aside, AsideName(hostPath));
  HeldLock.Held = fits ? 1 : 0;
}

bool HoldsLock(const std::string& hostPath) { return HeldLock.Held != 0 && hostPath == HeldLock.Path; }

}  // namespace

bool DosTakeLock(const std::string& dosPath) {
  std::string host = HostPath(dosPath);
  FsResult r = FsOpen(host, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW);
  if (r.Value < 0 && r.Error == EEXIST) return false;
  if (r.Value < 0) HaltForChange("create", r.Error, host);
  DosFileIdentity identity;
  bool isDirectory = false;
  int error = FsIdentity(int(r.Value), "", AT_EMPTY_PATH, identity, isDirectory);
  FsClose(int(r.Value));
  if (error != 0) {
    FsUnlink(host);
    HaltForChange("create", error, host);
  }
  RememberHeldLock(host, identity);
  return true;
}

bool DosLockIdentity(const std::string& dosPath, DosFileIdentity& identity) {
  bool isDirectory = false;
  return FsPathIdentity(HostPath(dosPath).c_str(), identity, isDirectory) == 0;
}

bool DosLockStillHeld(const std::string& dosPath) {
  std::string host = HostPath(dosPath);
  DosFileIdentity found;
  bool isDirectory = false;
  return HoldsLock(host) && FsPathIdentity(host.c_str(), found, isDirectory) == 0 && found == HeldLock.Identity;
}

LockRemoval DosRemoveLock(const std::string& dosPath, const DosFileIdentity& identity) {
  std::string host = HostPath(dosPath);
  RemovalResult result = RemoveIfSame(host.c_str(), AsideName(host).c_str(), identity);
  if (result.Error != 0) HaltForChange("delete", result.Error, host);
  return result.What;
}

LockRemoval DosReleaseLock(const std::string& dosPath) {
  std::string host = HostPath(dosPath);
  if (!HoldsLock(host)) return LockRemoval::Gone;
  RemovalResult result = RemoveIfSame(HeldLock.Path, HeldLock.Aside, HeldLock.Identity);
  HeldLock.Held = 0;
  if (result.Error != 0) HaltForChange("delete", result.Error, host);
  return result.What;
}

void DosReleaseLockInEmergency() {
  if (HeldLock.Held == 0) return;
  HeldLock.Held = 0;
  RemoveIfSame(HeldLock.Path, HeldLock.Aside, HeldLock.Identity);
}

void ResetFiles() { HeldLock.Held = 0; }

// ---- TextReader ----

struct TextReader::Impl {
  std::string Data;  // the whole file up to its first Ctrl-Z
  size_t Pos{0};

  bool AtEnd() const { return Pos >= Data.size(); }
  bool AtLineEnd() const { return Data[Pos] == '\r' || Data[Pos] == '\n'; }
  void SkipLineEnd() {
    if (AtEnd()) return;
    bool cr = Data[Pos] == '\r';
    ++Pos;
    if (cr && !AtEnd() && Data[Pos] == '\n') ++Pos;
  }
  void SkipRestOfLine() {
    while (!AtEnd() && !AtLineEnd()) ++Pos;
    SkipLineEnd();
  }
};

TextReader::TextReader(const std::string& dosPath) : impl_(std::make_unique<Impl>()) {
  std::string host = HostPath(dosPath);
  int fd = OpenOrHalt(host, O_RDONLY);
  off_t size = 0;
  int error = FsFstatSize(fd, size);
  if (error == 0) {
    impl_->Data.resize(size_t(size));
    long got = FsReadFully(fd, impl_->Data.data(), impl_->Data.size(), -1);
    if (got < 0) error = int(-got);
    if (got >= 0) impl_->Data.resize(size_t(got));
  }
  FsClose(fd);
  if (error == EISDIR) HaltFor(EACCES, host);
  if (error != 0) Halt(DosError::DiskReadError);
  size_t end = impl_->Data.find(CtrlZ);
  if (end != std::string::npos) impl_->Data.resize(end);
}

TextReader::~TextReader() = default;

bool TextReader::Eof() { return impl_->AtEnd(); }

std::string TextReader::ReadLine() {
  Impl& r = *impl_;
  std::string line;
  while (!r.AtEnd() && !r.AtLineEnd()) {
    if (line.size() < MaxLine) line += r.Data[r.Pos];
    ++r.Pos;
  }
  r.SkipLineEnd();
  return line;
}

int32_t TextReader::ReadNumber() {
  Impl& r = *impl_;
  while (!r.AtEnd() && IsSeparator(uint8_t(r.Data[r.Pos]))) ++r.Pos;
  if (r.AtEnd()) return 0;
  std::string token;
  while (!r.AtEnd() && !IsSeparator(uint8_t(r.Data[r.Pos])) && token.size() < MaxToken) token += r.Data[r.Pos++];
  r.SkipRestOfLine();
  int32_t value = 0;
  bool ok = token[0] == '$' ? ParseHex(token, value) : ParseDecimal(token, value);
  if (!ok) Halt(DosError::InvalidNumber);
  return value;
}

void TextReader::Close() {
  impl_->Data.clear();
  impl_->Pos = 0;
}

// ---- TextWriter ----

struct TextWriter::Impl {
  int Fd{-1};
  std::string Path;
  Mode How{Mode::Create};
  bool Regular{false};  // a device or a pipe has nothing to take back
  bool ThroughLink{false};
  off_t OldSize{0};     // where an append began

  // What this writer did is taken back: a file it made goes (through a
  // link, it is emptied), an append is cut back to the old end.
  void TakeBack() const {
    if (!Regular) return;
    off_t keep = How == Mode::Append ? OldSize : 0;
    if (How != Mode::Append && !ThroughLink) {
      FsUnlink(Path);
    } else if (Fd >= 0) {
      FsFtruncate(Fd, keep);
    } else {
      FsTruncate(Path, keep);
    }
  }
  [[noreturn]] void Fail(int error) {
    TakeBack();
    if (Fd >= 0) FsClose(Fd);
    Fd = -1;
    HaltForChange("write", error, Path);
  }
};

TextWriter::TextWriter(const std::string& dosPath, Mode mode) : impl_(std::make_unique<Impl>()) {
  Impl& w = *impl_;
  int flags = mode == Mode::Append      ? O_WRONLY | O_APPEND
              : mode == Mode::CreateNew ? O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW
                                        : O_WRONLY | O_CREAT | O_TRUNC;
  w.Path = HostPath(dosPath);
  w.How = mode;
  w.ThroughLink = FsIsLink(w.Path);
  FsResult r = FsOpen(w.Path, flags);
  if (r.Value < 0) HaltForChange(mode == Mode::Append ? "open" : "create", r.Error, w.Path);
  w.Fd = int(r.Value);
  struct stat info{};
  if (int error = FsFstat(w.Fd, info); error != 0) {
    FsClose(w.Fd);
    w.Fd = -1;
    HaltForChange("open", error, w.Path);
  }
  w.Regular = S_ISREG(info.st_mode);
  w.OldSize = info.st_size;
}

TextWriter::~TextWriter() {
  if (impl_->Fd >= 0) FsClose(impl_->Fd);
}

void TextWriter::Write(const std::string& text) {
  if (impl_->Fd < 0) Halt(DosError::DiskWriteError);
  int error = FsWriteFully(impl_->Fd, text.data(), text.size(), -1);
  if (error != 0) impl_->Fail(error);
}

void TextWriter::WriteLine(const std::string& text) { Write(text + "\r\n"); }

void TextWriter::Close() {
  Impl& w = *impl_;
  if (w.Fd < 0) return;
  int syncError = FsFsync(w.Fd);
  // A descriptor that cannot sync (a pipe, /dev/null) has still written
  // everything.
  if (syncError != 0 && syncError != EINVAL && syncError != EROFS) w.Fail(syncError);
  int fd = w.Fd;
  w.Fd = -1;
  int closeError = FsClose(fd);
  if (closeError != 0) w.Fail(closeError);
}

// ---- ReplaceTextFile ----

void ReplaceTextFile(const std::string& dosPath, const std::vector<std::string>& lines) {
  std::string host = HostPath(dosPath);
  // A link stays a link: the file it leads to is the one replaced.
  if (FsIsLink(host)) {
    int error = FsResolve(host, host);
    if (error != 0) HaltForChange("write", error, host);
  }
  std::string dir = ParentOf(host);
  size_t slash = host.rfind('/');
  std::string base = slash == std::string::npos ? host : host.substr(slash + 1);
  std::string temp = (dir == "/" ? "/" : dir + "/") + "." + base + ".XXXXXX";
  FsResult made = FsMakeTemp(temp);
  if (made.Value < 0) HaltForChange("create", made.Error, temp);
  int fd = int(made.Value);
  struct stat old{};
  if (FsStat(host, old)) {
    fchmod(fd, old.st_mode & 07777);
    // As the owner's file it was; only the superuser can give it back.
    [[maybe_unused]] int ignored = fchown(fd, old.st_uid, old.st_gid);
  } else {
    fchmod(fd, FsCreationMode());
  }
  std::string text = WithLineEnds(lines);
  int error = FsWriteFully(fd, text.data(), text.size(), -1);
  if (error == 0) error = FsFsync(fd);
  int closeError = FsClose(fd);
  if (error == 0) error = closeError;
  if (error == 0) error = FsRename(temp, host);
  if (error != 0) {
    FsUnlink(temp);
    HaltForChange("write", error, host);
  }
  FsResult dirFd = FsOpen(dir, O_RDONLY | O_DIRECTORY);
  if (dirFd.Value >= 0) {
    FsFsync(int(dirFd.Value));  // the rename itself survives a crash too
    FsClose(int(dirFd.Value));
  }
}

// ---- RecordFile ----

struct RecordFile::Impl {
  int Fd{-1};
  std::string Path;
  size_t RecordSize{1};
  size_t Position{0};
  bool Written{false};
  // Records read ahead in one system call: a search through a large
  // players.dat reads it in blocks, not a record at a time, which keeps
  // the lock short.
  std::string ReadAhead;
  size_t ReadAheadFirst{0};

  off_t OffsetOf(size_t index) const {
    uint64_t offset = uint64_t(index) * RecordSize;
    if (offset > uint64_t(INT64_MAX)) Halt(DosError::DiskReadError);
    return off_t(offset);
  }
};

RecordFile::RecordFile(const std::string& dosPath, size_t recordSize) : impl_(std::make_unique<Impl>()) {
  impl_->RecordSize = recordSize == 0 ? 1 : recordSize;
  impl_->Path = HostPath(dosPath);
  impl_->Fd = OpenOrHalt(impl_->Path, O_RDWR);
}

RecordFile::~RecordFile() {
  if (impl_->Fd >= 0) {
    if (impl_->Written) FsFsync(impl_->Fd);
    FsClose(impl_->Fd);
  }
}

size_t RecordFile::RecordCount() {
  off_t size = 0;
  if (impl_->Fd < 0 || FsFstatSize(impl_->Fd, size) != 0) Halt(DosError::DiskReadError);
  return size_t(size) / impl_->RecordSize;
}

bool RecordFile::ReadNext(std::string& record) {
  std::string_view view;
  if (!ReadNext(view)) return false;
  record.assign(view);
  return true;
}

bool RecordFile::ReadNext(std::string_view& record) {
  Impl& f = *impl_;
  if (f.Fd < 0) Halt(DosError::DiskReadError);
  size_t buffered = f.ReadAhead.size() / f.RecordSize;
  if (f.Position < f.ReadAheadFirst || f.Position >= f.ReadAheadFirst + buffered) {
    constexpr size_t BlockBytes = 64 * 1024;
    // The block is read over, not cleared first: a search reads every byte
    // of the file once, and only once.
    f.ReadAhead.resize(std::max(BlockBytes / f.RecordSize, size_t(1)) * f.RecordSize);
    long got = FsReadFully(f.Fd, f.ReadAhead.data(), f.ReadAhead.size(), f.OffsetOf(f.Position));
    if (got < 0) {
      f.ReadAhead.clear();
      Halt(DosError::DiskReadError);
    }
    f.ReadAhead.resize(size_t(got) / f.RecordSize * f.RecordSize);
    f.ReadAheadFirst = f.Position;
    if (f.ReadAhead.empty()) return false;
  }
  record = std::string_view(f.ReadAhead).substr((f.Position - f.ReadAheadFirst) * f.RecordSize, f.RecordSize);
  ++f.Position;
  return true;
}

void RecordFile::Seek(size_t recordIndex) { impl_->Position = recordIndex; }

void RecordFile::Write(const std::string& record) {
  Impl& f = *impl_;
  if (f.Fd < 0) Halt(DosError::DiskWriteError);
  // A record is always its full width: a short one is padded with blanks.
  std::string bytes = record.substr(0, f.RecordSize);
  bytes.resize(f.RecordSize, ' ');
  off_t at = f.OffsetOf(f.Position);
  // What the write replaces, to be put back should it stop half way (a
  // full disk, the file size limit): no record is ever left torn.
  off_t size = 0;
  std::string old(bytes.size(), '\0');
  long had = FsFstatSize(f.Fd, size) == 0 ? FsReadFully(f.Fd, old.data(), old.size(), at) : -1;
  int error = had < 0 ? EIO : FsWriteFully(f.Fd, bytes.data(), bytes.size(), at);
  if (error != 0) {
    if (had > 0) FsWriteFully(f.Fd, old.data(), size_t(had), at);
    if (had >= 0 && at + off_t(bytes.size()) > size) FsFtruncate(f.Fd, size);
    FsClose(f.Fd);
    f.Fd = -1;
    HaltForChange("write", error, f.Path);
  }
  f.ReadAhead.clear();  // what was read ahead may now be stale
  f.Written = true;
  ++f.Position;
}

void RecordFile::Close() {
  Impl& f = *impl_;
  if (f.Fd < 0) return;
  int fd = f.Fd;
  f.Fd = -1;
  int syncError = f.Written ? FsFsync(fd) : 0;
  int closeError = FsClose(fd);
  if (syncError != 0 || closeError != 0) HaltForChange("write", syncError != 0 ? syncError : closeError, f.Path);
}
