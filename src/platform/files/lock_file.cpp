// Lock files: taken by an exclusive create, told apart by their identity,
// removed by a move aside and a check that what is deleted is the lock
// that was meant.

#include "platform/files/lock_file.h"

#include <fcntl.h>
#include <signal.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/files/dos_path.h"
#include "platform/os/event_loop.h"
#include "platform/os/os.h"

namespace {

// The lock this program holds, in plain arrays so that a fatal signal's
// handler can still let go of it.
struct HeldLockRecord {
  char Path[PATH_MAX]{};
  char Aside[PATH_MAX + HOST_NAME_MAX + 32]{};  // the name it is moved to before the delete
  DosFileIdentity Identity;
  volatile sig_atomic_t Held{0};
};
HeldLockRecord HeldLock;

// The watch on the directory of a lock waited for. The descriptor stays
// open from the first wait on: closing it would hold every hand-over of a
// contended lock 10-20 ms longer.
struct ReleaseWatch {
  int Fd{-1};
  int Directory{-1};  // the watch's number
  int Watch{0};       // the event loop's
};
ReleaseWatch Release;

// What woke the wait is read off and forgotten: the waiter looks at the
// lock itself.
void DrainReleaseEvents() {
  uint8_t events[4096];
  while (OsRead(Release.Fd, events, sizeof events).Value > 0) {
  }
}

// The machine's name as a part of a file name that every file system of a
// shared directory takes: letters, digits, '-', '_' and '.', the rest '_'.
std::string MachinePart() {
  std::string name = OsHostName().substr(0, HOST_NAME_MAX);
  for (char& c : name) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                 c == '_' || c == '.';
    if (!plain) c = '_';
  }
  return name.empty() ? "" : name + ".";
}

// A name of this process's own beside the lock, hidden: dir/.name.host.pid.
// The nodes of a board can run on several machines that share the
// directory, and a pid is only one machine's: with the pid alone, two
// nodes could move their locks to the same name, the second replacing the
// first's.
std::string AsideName(const std::string& hostPath) {
  size_t slash = hostPath.rfind('/');
  std::string dir = slash == std::string::npos ? "" : hostPath.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? hostPath : hostPath.substr(slash + 1);
  return dir + "." + base + "." + MachinePart() + std::to_string(OsProcessId());
}

struct RemovalResult {
  LockRemoval What{LockRemoval::Gone};
  int Error{0};
};

// Where the file system can rename in no way that refuses to replace (no
// such flag, no hard links: some network file systems), the name is taken
// first as any lock is taken, by an exclusive create, and the lock is
// moved over that placeholder of ours. Should that move fail, the
// placeholder stays: the name stays locked, for the holder who believes
// he has it, until it goes as stale.
int PutBackOverPlaceholder(const char* aside, const char* path) {
  OsResult placeholder = OsOpen(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW);
  if (!placeholder.Ok()) return placeholder.Error;
  OsClose(int(placeholder.Value));
  return OsRename(aside, path).Error;
}

// Something else was found under the aside name: it goes back to its own
// name, never over a newer lock that stands there already. Then the one
// moved is nobody's any more (its holder, finding the newer one at unlock,
// leaves that alone) and is deleted. A lock that cannot be put back for
// another reason is left where it is: it may be another's live one.
void PutBack(const char* aside, const char* path) {
  int error = OsRenameNoReplace(aside, path).Error;
  if (error == ENOTSUP) error = PutBackOverPlaceholder(aside, path);
  if (error == EEXIST) OsUnlink(aside);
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
  if (!r.Ok()) HaltForFile("create", r.Error, host);
  DosFileIdentity identity;
  bool isDirectory = false;
  int error = OsIdentityOf(int(r.Value), identity, isDirectory).Error;
  OsClose(int(r.Value));
  if (error != 0) {
    OsUnlink(host);
    HaltForFile("create", error, host);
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
  if (result.Error != 0) HaltForFile("delete", result.Error, host);
  return result.What;
}

LockRemoval DosReleaseLock() {
  if (HeldLock.Held == 0) return LockRemoval::Gone;
  RemovalResult result = RemoveIfSame(HeldLock.Path, HeldLock.Aside, HeldLock.Identity);
  HeldLock.Held = 0;
  if (result.Error != 0) HaltForFile("delete", result.Error, HeldLock.Path);
  return result.What;
}

void DosReleaseLockInEmergency() {
  if (HeldLock.Held == 0) return;
  HeldLock.Held = 0;
  RemoveIfSame(HeldLock.Path, HeldLock.Aside, HeldLock.Identity);
}

void DosWatchLockRelease(const std::string& dosPath) {
  DosStopWatchingLock();
  if (Release.Fd < 0) {
    OsResult fd = OsOpenNameWatches();
    if (!fd.Ok()) return;
    Release.Fd = int(fd.Value);
  }
  DrainReleaseEvents();  // what the last wait's watch left
  OsResult directory = OsWatchNamesGoing(Release.Fd, ParentOf(HostPath(dosPath)));
  if (!directory.Ok()) return;
  Release.Directory = int(directory.Value);
  Release.Watch = LoopWatch(Release.Fd, POLLIN, [](short) { DrainReleaseEvents(); });
}

void DosStopWatchingLock() {
  if (Release.Watch != 0) LoopUnwatch(Release.Watch);
  if (Release.Directory >= 0) OsStopWatchingNames(Release.Fd, Release.Directory);
  Release.Directory = -1;
  Release.Watch = 0;
}

// The event loop's reset has dropped the watch already.
void ResetLockFiles() {
  HeldLock.Held = 0;
  if (Release.Fd >= 0) OsClose(Release.Fd);
  Release = ReleaseWatch{};
}
