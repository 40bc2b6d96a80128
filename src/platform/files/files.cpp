// DOS files on the host file system: DOS paths to host paths (case-
// insensitive lookup), text files with DOS line rules, record files, and
// whole-file replacement through a temporary name. Failures halt with the
// DOS error number.

#include "platform/files/files.h"

#include <fcntl.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/console/console.h"
#include "platform/os/os.h"
#include "platform/runtime/runtime.h"

namespace {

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

bool IsDirectory(const std::string& path) {
  OsFileInfo info;
  return OsStat(path, info).Ok() && info.Kind == OsFileKind::Directory;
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

std::string ParentOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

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

[[noreturn]] void HaltFor(int error, const std::string& hostPath) { Halt(DosErrorOf(error, hostPath)); }

// A change to a file that failed (a write, a create, a delete): the sysop
// learns which file and why, then the program ends with the DOS error.
[[noreturn]] void HaltForChange(const char* verb, int error, const std::string& hostPath) {
  ConsoleWriteLine(std::string("Cannot ") + verb + " " + hostPath + ": " + std::strerror(error));
  HaltFor(error, hostPath);
}

int OpenOrHalt(const std::string& hostPath, int flags) {
  OsResult r = OsOpen(hostPath, flags);
  if (!r.Ok()) HaltFor(r.Error, hostPath);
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
  OsFileInfo info;
  return OsStat(HostPath(dosPath), info).Ok() && info.Kind != OsFileKind::Directory;
}

bool DosDeleteIfPresent(const std::string& dosPath) {
  std::string host = HostPath(dosPath);
  int error = OsUnlink(host).Error;
  if (error == ENOENT) return false;
  if (error != 0) HaltForChange("delete", error, host);
  return true;
}

std::string DosCurrentDirectory() { return OsCurrentDirectory(); }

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
  return dir + "." + base + "." + std::to_string(OsProcessId());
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
  if (OsRenameNoReplace(aside, path).Error != 0) OsUnlink(aside);
}

// Async-signal-safe: the removal of a lock by its identity. The first look
// leaves every other file alone; the move aside makes the check and the
// delete one step, as a lock taken between a look and an unlink would
// otherwise be deleted with it.
RemovalResult RemoveIfSame(const char* path, const char* aside, const DosFileIdentity& expected) {
  DosFileIdentity found;
  bool isDirectory = false;
  int error = OsIdentityOf(path, found, isDirectory).Error;
  if (error == ENOENT) return {LockRemoval::Gone, 0};
  if (error != 0) return {LockRemoval::Gone, error};
  if (!(found == expected)) return {LockRemoval::NotThatOne, 0};
  if (isDirectory) return {LockRemoval::Gone, EISDIR};
  error = OsRename(path, aside).Error;
  if (error == ENOENT) return {LockRemoval::Gone, 0};
  if (error != 0) return {LockRemoval::Gone, error};
  if (OsIdentityOf(aside, found, isDirectory).Error != 0 || !(found == expected)) {
    PutBack(aside, path);
    return {LockRemoval::NotThatOne, 0};
  }
  error = OsUnlink(aside).Error;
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

}  // namespace

bool DosTakeLock(const std::string& dosPath) {
  std::string host = HostPath(dosPath);
  OsResult r = OsOpen(host, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW);
  if (!r.Ok() && r.Error == EEXIST) return false;
  if (!r.Ok()) HaltForChange("create", r.Error, host);
  DosFileIdentity identity;
  bool isDirectory = false;
  int error = OsIdentityOf(int(r.Value), identity, isDirectory).Error;
  OsClose(int(r.Value));
  if (error != 0) {
    OsUnlink(host);
    HaltForChange("create", error, host);
  }
  RememberHeldLock(host, identity);
  return true;
}

bool DosLockIdentity(const std::string& dosPath, DosFileIdentity& identity) {
  bool isDirectory = false;
  return OsIdentityOf(HostPath(dosPath).c_str(), identity, isDirectory).Ok();
}

bool DosLockStillHeld() {
  DosFileIdentity found;
  bool isDirectory = false;
  return HeldLock.Held != 0 && OsIdentityOf(HeldLock.Path, found, isDirectory).Ok() && found == HeldLock.Identity;
}

LockRemoval DosRemoveLock(const std::string& dosPath, const DosFileIdentity& identity) {
  std::string host = HostPath(dosPath);
  RemovalResult result = RemoveIfSame(host.c_str(), AsideName(host).c_str(), identity);
  if (result.Error != 0) HaltForChange("delete", result.Error, host);
  return result.What;
}

LockRemoval DosReleaseLock() {
  if (HeldLock.Held == 0) return LockRemoval::Gone;
  RemovalResult result = RemoveIfSame(HeldLock.Path, HeldLock.Aside, HeldLock.Identity);
  HeldLock.Held = 0;
  if (result.Error != 0) HaltForChange("delete", result.Error, HeldLock.Path);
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
  int error = FstatSize(fd, size);
  if (error == 0) {
    impl_->Data.resize(size_t(size));
    OsResult got = OsReadFully(fd, impl_->Data.data(), impl_->Data.size(), -1);
    if (!got.Ok()) error = got.Error;
    if (got.Ok()) impl_->Data.resize(size_t(got.Value));
  }
  OsClose(fd);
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
      OsUnlink(Path);
    } else if (Fd >= 0) {
      OsFtruncate(Fd, keep);
    } else {
      OsTruncate(Path, keep);
    }
  }
  [[noreturn]] void Fail(int error) {
    TakeBack();
    if (Fd >= 0) OsClose(Fd);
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
  w.ThroughLink = IsLink(w.Path);
  OsResult r = OsOpen(w.Path, flags);
  if (!r.Ok()) HaltForChange(mode == Mode::Append ? "open" : "create", r.Error, w.Path);
  w.Fd = int(r.Value);
  OsFileInfo info;
  if (int error = OsFstat(w.Fd, info).Error; error != 0) {
    OsClose(w.Fd);
    w.Fd = -1;
    HaltForChange("open", error, w.Path);
  }
  w.Regular = info.Kind == OsFileKind::File;
  w.OldSize = off_t(info.Size);
}

TextWriter::~TextWriter() {
  if (impl_->Fd >= 0) OsClose(impl_->Fd);
}

void TextWriter::Write(const std::string& text) {
  if (impl_->Fd < 0) Halt(DosError::DiskWriteError);
  int error = OsWriteFully(impl_->Fd, text.data(), text.size(), -1).Error;
  if (error != 0) impl_->Fail(error);
}

void TextWriter::WriteLine(const std::string& text) { Write(text + "\r\n"); }

void TextWriter::Close() {
  Impl& w = *impl_;
  if (w.Fd < 0) return;
  int syncError = OsFsync(w.Fd).Error;
  // A descriptor that cannot sync (a pipe, /dev/null) has still written
  // everything.
  if (syncError != 0 && syncError != EINVAL && syncError != EROFS) w.Fail(syncError);
  int fd = w.Fd;
  w.Fd = -1;
  int closeError = OsClose(fd).Error;
  if (closeError != 0) w.Fail(closeError);
}

// ---- ReplaceTextFile ----

void ReplaceTextFile(const std::string& dosPath, const std::vector<std::string>& lines) {
  std::string host = HostPath(dosPath);
  // A link stays a link: the file it leads to is the one replaced.
  if (IsLink(host)) {
    int error = OsResolve(host, host).Error;
    if (error != 0) HaltForChange("write", error, host);
  }
  std::string dir = ParentOf(host);
  size_t slash = host.rfind('/');
  std::string base = slash == std::string::npos ? host : host.substr(slash + 1);
  std::string temp = (dir == "/" ? "/" : dir + "/") + "." + base + ".XXXXXX";
  OsResult made = OsMakeTemp(temp);
  if (!made.Ok()) HaltForChange("create", made.Error, temp);
  int fd = int(made.Value);
  OsFileInfo old;
  if (OsStat(host, old).Ok()) {
    OsChmod(fd, old.Mode);
    // As the owner's file it was; only the superuser can give it back.
    OsChown(fd, old.Owner, old.Group);
  } else {
    OsChmod(fd, OsCreationMode());
  }
  std::string text = WithLineEnds(lines);
  int error = OsWriteFully(fd, text.data(), text.size(), -1).Error;
  if (error == 0) error = OsFsync(fd).Error;
  int closeError = OsClose(fd).Error;
  if (error == 0) error = closeError;
  if (error == 0) error = OsRename(temp, host).Error;
  if (error != 0) {
    OsUnlink(temp);
    HaltForChange("write", error, host);
  }
  OsResult dirFd = OsOpen(dir, O_RDONLY | O_DIRECTORY);
  if (dirFd.Ok()) {
    OsFsync(int(dirFd.Value));  // the rename itself survives a crash too
    OsClose(int(dirFd.Value));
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
    if (impl_->Written) OsFsync(impl_->Fd);
    OsClose(impl_->Fd);
  }
}

size_t RecordFile::RecordCount() {
  off_t size = 0;
  if (impl_->Fd < 0 || FstatSize(impl_->Fd, size) != 0) Halt(DosError::DiskReadError);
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
    OsResult got = OsReadFully(f.Fd, f.ReadAhead.data(), f.ReadAhead.size(), f.OffsetOf(f.Position));
    if (!got.Ok()) {
      f.ReadAhead.clear();
      Halt(DosError::DiskReadError);
    }
    f.ReadAhead.resize(size_t(got.Value) / f.RecordSize * f.RecordSize);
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
  long had = FstatSize(f.Fd, size) == 0 ? OsReadFully(f.Fd, old.data(), old.size(), at).Value : -1;
  int error = had < 0 ? EIO : OsWriteFully(f.Fd, bytes.data(), bytes.size(), at).Error;
  if (error != 0) {
    if (had > 0) OsWriteFully(f.Fd, old.data(), size_t(had), at);
    if (had >= 0 && at + off_t(bytes.size()) > size) OsFtruncate(f.Fd, size);
    OsClose(f.Fd);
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
  int syncError = f.Written ? OsFsync(fd).Error : 0;
  int closeError = OsClose(fd).Error;
  if (syncError != 0 || closeError != 0) HaltForChange("write", syncError != 0 ? syncError : closeError, f.Path);
}
