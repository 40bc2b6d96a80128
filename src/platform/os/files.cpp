// Files and directories.

#include <fcntl.h>
#include <stdio.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/os/calls.h"
#include "platform/os/os.h"

namespace {

// 0 or the errno of a call that answers -1 on failure.
OsResult Done(int answer) { return answer == 0 ? OsResult{0, 0} : OsResult{-1, errno}; }

// A FIFO or a device comes out as Other. stat follows symbolic links, so OsStat does not report
// Link for a path; OsLstat does.
OsFileInfo InfoOf(const struct stat& st) {
  OsFileInfo info;
  info.Kind = S_ISREG(st.st_mode)    ? OsFileKind::File
              : S_ISDIR(st.st_mode)  ? OsFileKind::Directory
              : S_ISSOCK(st.st_mode) ? OsFileKind::Socket
              : S_ISLNK(st.st_mode)  ? OsFileKind::Link
                                     : OsFileKind::Other;
  // Keeps the permission bits with setuid, setgid and sticky, and drops the file type: 0100644
  // becomes 0644.
  info.Mode = st.st_mode & 07777;
  info.Owner = st.st_uid;
  info.Group = st.st_gid;
  info.Size = st.st_size;
  info.Device = st.st_dev;
  info.Inode = st.st_ino;
  return info;
}

// The caller makes the system call in the argument list, so errno is still that call's when it is
// read here. st is a reference, so it is seen filled whichever argument is evaluated first. On
// failure info stays untouched.
OsResult StatInto(int answer, const struct stat& st, OsFileInfo& info) {
  if (answer != 0) return {-1, errno};
  info = InfoOf(st);
  return {0, 0};
}

// A symbolic link is identified as itself, not as its target. On failure neither output is
// changed.
OsResult IdentityAt(int dirFd, const char* path, int flags, OsFileIdentity& identity, bool& isDirectory) {
  struct statx info{};
  if (OsCalls().statx(dirFd, path, flags | AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &info) != 0)
    return {-1, errno};
  // Clears what an earlier file left in a reused identity; otherwise its birth time would survive
  // when this file system reports none.
  identity = OsFileIdentity{};
  // The cast comes before the shift because the major number has only 32 bits. Major 8, minor 1
  // gives 0x800000001.
  identity.Device = uint64_t(info.stx_dev_major) << 32 | info.stx_dev_minor;
  identity.Inode = info.stx_ino;
  identity.ModifiedSeconds = info.stx_mtime.tv_sec;
  identity.ModifiedNanoseconds = info.stx_mtime.tv_nsec;
  if (info.stx_mask & STATX_BTIME) {
    identity.BornSeconds = info.stx_btime.tv_sec;
    identity.BornNanoseconds = info.stx_btime.tv_nsec;
  }
  isDirectory = S_ISDIR(info.stx_mode);
  return {0, 0};
}

}  // namespace

OsResult OsOpen(const char* path, int flags, uint32_t mode) {
  for (;;) {
    int fd = OsCalls().open(path, flags | O_CLOEXEC, mode_t(mode));
    if (fd >= 0) return {fd, 0};
    if (errno != EINTR) return {-1, errno};
  }
}
OsResult OsOpen(const std::string& path, int flags, uint32_t mode) { return OsOpen(path.c_str(), flags, mode); }

OsResult OsFsync(int fd) { return Done(OsCalls().fsync(fd)); }

// A negative offset reads from the descriptor's own position and moves it; any other uses pread
// and leaves the position alone. End of file is no error: asked for 100 bytes with 60 left, it
// answers 60, so callers must compare the count.
OsResult OsReadFully(int fd, char* buffer, size_t size, int64_t offset) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = offset < 0 ? OsCalls().read(fd, buffer + done, size - done)
                           : OsCalls().pread(fd, buffer + done, size - done, off_t(offset) + off_t(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {-1, errno};
    if (n == 0) break;
    done += size_t(n);
  }
  return {long(done), 0};
}

// Unlike OsReadFully, success answers 0, not a count. After an error, part of the data may already
// be written.
OsResult OsWriteFully(int fd, const char* data, size_t size, int64_t offset) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = offset < 0 ? OsCalls().write(fd, data + done, size - done)
                           : OsCalls().pwrite(fd, data + done, size - done, off_t(offset) + off_t(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {-1, errno};
    // A write that takes nothing would repeat forever, so it becomes an error.
    if (n == 0) return {-1, EIO};
    done += size_t(n);
  }
  return {0, 0};
}

OsResult OsTruncate(const std::string& path, int64_t size) {
  return Done(OsCalls().truncate(path.c_str(), off_t(size)));
}
OsResult OsFtruncate(int fd, int64_t size) { return Done(OsCalls().ftruncate(fd, off_t(size))); }
OsResult OsChmod(int fd, uint32_t mode) { return Done(OsCalls().fchmod(fd, mode_t(mode))); }
OsResult OsChown(int fd, uint32_t owner, uint32_t group) { return Done(OsCalls().fchown(fd, owner, group)); }

OsResult OsUnlink(const char* path) { return Done(OsCalls().unlink(path)); }
OsResult OsUnlink(const std::string& path) { return OsUnlink(path.c_str()); }

OsResult OsRename(const char* from, const char* to) { return Done(OsCalls().rename(from, to)); }
OsResult OsRename(const std::string& from, const std::string& to) { return OsRename(from.c_str(), to.c_str()); }

OsResult OsRenameNoReplace(const char* from, const char* to) {
  if (OsCalls().renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return {0, 0};
  // EINVAL means the file system lacks the flag, ENOSYS that the kernel lacks the call; other
  // errors, such as EEXIST, are final.
  if (errno != EINVAL && errno != ENOSYS) return {-1, errno};
  // link also refuses an existing target, so nothing is replaced on this path either. Both names
  // exist until the unlink, and if that fails its error is returned and both stay.
  if (OsCalls().link(from, to) == 0) return OsUnlink(from);
  // EPERM: a file system without hard links, or one the kernel's
  // protected_hardlinks keeps this user from linking.
  return {-1, errno == EPERM || errno == EOPNOTSUPP ? ENOTSUP : errno};
}

OsResult OsResolve(const std::string& path, std::string& resolved) {
  char* full = OsCalls().realpath(path.c_str(), nullptr);
  if (full == nullptr) return {-1, errno};
  resolved = full;
  // With a null buffer realpath allocates the result with malloc, and the caller must free it.
  std::free(full);
  return {0, 0};
}

// The pattern must end in XXXXXX; mkostemp writes the chosen name over it in place, so the caller
// finds the file's name there.
OsResult OsMakeTemp(std::string& pattern) {
  int fd = OsCalls().mkostemp(pattern.data(), O_CLOEXEC);
  return fd >= 0 ? OsResult{fd, 0} : OsResult{-1, errno};
}

// umask can only be read by setting it, so the old mask is put straight back. A mask of 022 gives
// 0644.
uint32_t OsCreationMode() {
  mode_t mask = OsCalls().umask(0);
  OsCalls().umask(mask);
  return 0666 & ~mask;
}

std::string OsCurrentDirectory() {
  std::string buffer(PATH_MAX, '\0');
  if (OsCalls().getcwd(buffer.data(), buffer.size()) == nullptr) return ".";
  // Going through c_str() cuts the string at the terminator instead of returning all PATH_MAX
  // bytes.
  return buffer.c_str();
}

OsResult OsStat(const std::string& path, OsFileInfo& info) {
  struct stat st{};
  return StatInto(OsCalls().stat(path.c_str(), &st), st, info);
}

OsResult OsLstat(const std::string& path, OsFileInfo& info) {
  struct stat st{};
  return StatInto(OsCalls().lstat(path.c_str(), &st), st, info);
}

OsResult OsFstat(int fd, OsFileInfo& info) {
  struct stat st{};
  return StatInto(OsCalls().fstat(fd, &st), st, info);
}

OsResult OsIdentityOf(const char* path, OsFileIdentity& identity, bool& isDirectory) {
  return IdentityAt(AT_FDCWD, path, 0, identity, isDirectory);
}

OsResult OsIdentityOf(int fd, OsFileIdentity& identity, bool& isDirectory) {
  // AT_EMPTY_PATH makes statx describe the descriptor itself, so a rename since the open does not
  // matter.
  return IdentityAt(fd, "", AT_EMPTY_PATH, identity, isDirectory);
}

OsResult OsListDirectory(const std::string& directory, std::vector<std::string>& names) {
  DIR* dir = OsCalls().opendir(directory.c_str());
  if (dir == nullptr) return {-1, errno};
  names.clear();
  while (dirent* entry = OsCalls().readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  OsCalls().closedir(dir);
  // readdir promises no order; sorting by bytes makes the result repeatable.
  std::sort(names.begin(), names.end());
  return {long(names.size()), 0};
}

OsResult OsInDirectory(const std::string& directory, const std::function<void()>& body) {
  // O_PATH needs no read permission on the directory, and the descriptor still leads back after a
  // rename. The working directory belongs to the whole process, so relative paths change for all
  // threads while body runs.
  int here = OsCalls().open(".", O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
  if (here < 0) return {-1, errno};
  if (OsCalls().chdir(directory.c_str()) != 0) {
    // Saved first, since close may overwrite errno.
    int error = errno;
    OsCalls().close(here);
    return {-1, error};
  }
  body();
  // Back where we were; a directory that vanished meanwhile still has our
  // descriptor.
  [[maybe_unused]] int back = OsCalls().fchdir(here);
  OsCalls().close(here);
  return {0, 0};
}
