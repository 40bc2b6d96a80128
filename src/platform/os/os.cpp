/*
 * Turns POSIX calls for sockets, terminals, files, users and signals into functions that mostly
 * answer with an OsResult: a value of 0 or more, or -1 with the errno. Because a later close, free
 * or umask may overwrite errno, the failure paths copy it before they clean up. Several functions
 * work in pairs: OsSetNonBlocking with OsRestoreFlags, OsMakeRaw with OsRestoreTty, OsConnectStart
 * with OsConnectDone, and OsSetSignalHandler with OsReraise, the first handing out the state that
 * the second needs. Descriptors opened here are close-on-exec, so a started program does not
 * inherit them.
 */
#include "platform/os/os.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

bool OsResult::WouldBlock() const {
  return Value < 0 && (Error == EAGAIN || Error == EWOULDBLOCK || Error == EINTR);
}

std::string OsErrorText(int error) { return std::strerror(error); }

// Seconds and nanoseconds become one count: 3 s and 1500000 ns give 3001500. The cast comes first
// so that the product is computed in 64 bits.
int64_t OsMonotonicMicros() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

uint64_t OsRealtimeMicros() {
  timeval now{};
  gettimeofday(&now, nullptr);
  return uint64_t(now.tv_sec) * 1000000u + uint64_t(now.tv_usec);
}

OsResult OsRead(int fd, uint8_t* buffer, size_t size) {
  for (;;) {
    ssize_t n = read(fd, buffer, size);
    if (n >= 0) return {long(n), 0};
    if (errno != EINTR) return {-1, errno};
  }
}

// MSG_DONTWAIT makes a send non-blocking whatever the descriptor's flags say, while a plain write
// blocks unless O_NONBLOCK was set on it.
OsResult OsWrite(int fd, const uint8_t* buffer, size_t size, bool socket) {
  for (;;) {
    // MSG_NOSIGNAL keeps a socket whose peer is gone from raising SIGPIPE;
    // pipes and terminals rely on SIGPIPE being ignored.
    ssize_t n = socket ? send(fd, buffer, size, MSG_NOSIGNAL | MSG_DONTWAIT)
                       : write(fd, buffer, size);
    if (n >= 0) return {long(n), 0};
    if (errno != EINTR) return {-1, errno};
  }
}

// SO_TYPE exists for sockets only, so the query fails with ENOTSOCK on a file, a pipe or a
// terminal. The type itself is not used.
bool OsIsSocket(int fd) {
  int type = 0;
  socklen_t len = sizeof type;
  return getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) == 0;
}

OsResult OsPoll(pollfd* fds, size_t count, int timeoutMs) {
  int n = poll(fds, nfds_t(count), timeoutMs);
  if (n < 0) {
    int error = errno;
    for (size_t i = 0; i < count; ++i) fds[i].revents = 0;
    return error == EINTR ? OsResult{0, 0} : OsResult{-1, error};
  }
  return {n, 0};
}

bool OsFdOpen(int fd) { return fd >= 0 && fcntl(fd, F_GETFL) != -1; }

OsResult OsSetNonBlocking(int fd) {
  int flags = fcntl(fd, F_GETFL);
  if (flags == -1) return {-1, errno};
  if (!(flags & O_NONBLOCK) && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == -1) return {-1, errno};
  return {flags, 0};
}

// A flags value of -1 is what a failed OsSetNonBlocking leaves in Value, so that result can be
// passed here unchecked.
void OsRestoreFlags(int fd, int flags) {
  if (fd >= 0 && flags != -1) fcntl(fd, F_SETFL, flags);
}

OsResult OsClose(int fd) {
  if (fd < 0) return {-1, EBADF};
  return close(fd) == 0 || errno == EINTR ? OsResult{0, 0} : OsResult{-1, errno};
}

OsResult OsListenLoopback(int port, int& boundPort) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {-1, errno};
  int one = 1;
  // Lets a restarted program bind the same port while connections of the earlier run are still in
  // TIME_WAIT.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(uint16_t(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 1) != 0) {
    int error = errno;
    close(fd);
    return {-1, error};
  }
  socklen_t len = sizeof addr;
  // With port 0 the kernel chose the number, and this is how it becomes known. The port comes back
  // in network byte order.
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  boundPort = ntohs(addr.sin_port);
  return {fd, 0};
}

static void SetNoDelay(int fd) {
  // Keys echoed one at a time must not wait for Nagle's timer.
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// The accepted socket is in blocking mode, since accept4 does not take O_NONBLOCK over from the
// listener; OsUnixAccept asks for it explicitly.
OsResult OsAccept(int listenFd) {
  for (;;) {
    int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      SetNoDelay(fd);
      return {fd, 0};
    }
    if (errno != EINTR) return {-1, errno};
  }
}

// The name lookup itself may block; only the connect runs in the background. Just the first
// address found is tried, of either IP family.
OsResult OsConnectStart(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  std::string service = std::to_string(port);
  int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  // getaddrinfo has its own error codes, which are not errno values. Only EAI_SYSTEM leaves a real
  // errno; the other failures are reported as EHOSTUNREACH.
  if (rc != 0 || !found) return {-1, rc == EAI_SYSTEM ? errno : EHOSTUNREACH};
  int fd = socket(found->ai_family, found->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                  found->ai_protocol);
  if (fd < 0) {
    int error = errno;
    freeaddrinfo(found);
    return {-1, error};
  }
  int c = connect(fd, found->ai_addr, found->ai_addrlen);
  int error = errno;
  freeaddrinfo(found);
  // EINPROGRESS is the normal answer of a non-blocking connect, and after EINTR the attempt also
  // goes on in the kernel. Both count as started, and OsConnectDone learns the outcome.
  if (c != 0 && error != EINPROGRESS && error != EINTR) {
    close(fd);
    return {-1, error};
  }
  SetNoDelay(fd);
  return {fd, 0};
}

// Reading SO_ERROR also clears it, so the failure is reported once. While the connect is still
// under way it reads 0 and would pass for connected, hence the need to poll first.
OsResult OsConnectDone(int fd) {
  int error = 0;
  socklen_t len = sizeof error;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) return {-1, errno};
  return error == 0 ? OsResult{1, 0} : OsResult{-1, error};
}

bool OsIsTty(int fd) { return isatty(fd) == 1; }

// tcgetpgrp answers -1 when fd is not this process's controlling terminal, so that case is false
// as well.
bool OsTtyIsForeground(int fd) {
  pid_t group = tcgetpgrp(fd);
  return group > 0 && group == getpgrp();
}

OsResult OsTtyWindowSize(int fd, int& columns, int& rows) {
  winsize size{};
  if (ioctl(fd, TIOCGWINSZ, &size) != 0) return {-1, errno};
  // Some terminals answer the call without knowing their size. A zero is turned into an error so
  // that callers never divide by it or lay out an empty screen; columns and rows stay untouched.
  if (size.ws_col == 0 || size.ws_row == 0) return {-1, ENOTTY};
  columns = size.ws_col;
  rows = size.ws_row;
  return {0, 0};
}

OsResult OsOpenTty(const std::string& path) {
  for (;;) {
    // O_NONBLOCK keeps the open from waiting for carrier on a modem line, and O_NOCTTY keeps the
    // line from becoming the controlling terminal, whose hang-up would signal the program.
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) return {fd, 0};
    if (errno != EINTR) return {-1, errno};
  }
}

OsResult OsMakeRaw(int fd, std::string& saved) {
  termios t{};
  if (tcgetattr(fd, &t) != 0) return {-1, errno};
  // The copy is taken before cfmakeraw changes the structure. It is the raw bytes of a termios,
  // usable only within this process by OsRestoreTty.
  saved.assign(reinterpret_cast<const char*>(&t), sizeof t);
  cfmakeraw(&t);
  // Reads and writes go on whatever the modem lines say; carrier is read
  // from them separately.
  t.c_cflag |= CLOCAL | CREAD;
  // VMIN 1 on a non-blocking descriptor: no input reads as EAGAIN, and a
  // read of 0 bytes means the line hung up. (With VMIN 0 an idle line read
  // 0 bytes too and was taken for a hang-up.)
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  if (tcsetattr(fd, TCSANOW, &t) != 0) return {-1, errno};
  return {0, 0};
}

void OsRestoreTty(int fd, const std::string& saved) {
  // An empty buffer, from a terminal that was never made raw, has the wrong size and is ignored,
  // so the call is harmless then.
  if (saved.size() != sizeof(termios)) return;
  termios t{};
  std::memcpy(&t, saved.data(), sizeof t);
  tcsetattr(fd, TCSANOW, &t);
}

// Picks the nearest rate in the table instead of refusing an unusual one. 14400 lies 4800 from
// both 9600 and 19200; the strict comparison keeps the first found, 9600.
OsResult OsSetTtySpeed(int fd, int32_t bitsPerSecond) {
  static const struct {
    int32_t Rate;
    speed_t Code;
  } rates[] = {{300, B300},     {600, B600},     {1200, B1200},   {2400, B2400},
               {4800, B4800},   {9600, B9600},   {19200, B19200}, {38400, B38400},
               {57600, B57600}, {115200, B115200}, {230400, B230400}};
  speed_t code = B115200;
  int32_t best = -1;
  for (const auto& r : rates) {
    int32_t diff = r.Rate > bitsPerSecond ? r.Rate - bitsPerSecond : bitsPerSecond - r.Rate;
    if (best < 0 || diff < best) {
      best = diff;
      code = r.Code;
    }
  }
  termios t{};
  // The current settings are read first so that only the speed changes and a raw line stays raw.
  if (tcgetattr(fd, &t) != 0) return {-1, errno};
  cfsetispeed(&t, code);
  cfsetospeed(&t, code);
  if (tcsetattr(fd, TCSANOW, &t) != 0) return {-1, errno};
  return {0, 0};
}

OsResult OsTtyCarrier(int fd) {
  int bits = 0;
  if (ioctl(fd, TIOCMGET, &bits) != 0) return {-1, errno};
  return {(bits & TIOCM_CD) ? 1 : 0, 0};
}

// ---- Files and directories ---------------------------------------------------

namespace {

// 0 or the errno of a call that answers -1 on failure.
OsResult Done(int answer) { return answer == 0 ? OsResult{0, 0} : OsResult{-1, errno}; }

// Splits st_mode into kind and permission bits: 0100644 gives File and 0644. The mask 07777 keeps
// set-user-id, set-group-id and sticky as well.
OsFileInfo InfoOf(const struct stat& st) {
  OsFileInfo info;
  info.Kind = S_ISREG(st.st_mode)    ? OsFileKind::File
              : S_ISDIR(st.st_mode)  ? OsFileKind::Directory
              : S_ISSOCK(st.st_mode) ? OsFileKind::Socket
              : S_ISLNK(st.st_mode)  ? OsFileKind::Link
                                     : OsFileKind::Other;
  info.Mode = st.st_mode & 07777;
  info.Owner = st.st_uid;
  info.Group = st.st_gid;
  info.Size = st.st_size;
  info.Device = st.st_dev;
  info.Inode = st.st_ino;
  return info;
}

// st is taken by reference because callers fill it by the stat call in the same argument list; it
// is read only once that call is over. On failure info keeps its old content.
OsResult StatInto(int answer, const struct stat& st, OsFileInfo& info) {
  if (answer != 0) return {-1, errno};
  info = InfoOf(st);
  return {0, 0};
}

// One statx serves both forms: a path relative to dirFd, or an empty path with AT_EMPTY_PATH for
// the descriptor itself. Links are not followed.
OsResult IdentityAt(int dirFd, const char* path, int flags, OsFileIdentity& identity, bool& isDirectory) {
  struct statx info{};
  if (statx(dirFd, path, flags | AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &info) != 0)
    return {-1, errno};
  identity = OsFileIdentity{};
  // Major number in the upper half, minor in the lower: 8 and 1 give 0x800000001. OsFileInfo holds
  // st_dev, which is packed differently, so the two Device values must not be compared.
  identity.Device = uint64_t(info.stx_dev_major) << 32 | info.stx_dev_minor;
  identity.Inode = info.stx_ino;
  identity.ModifiedSeconds = info.stx_mtime.tv_sec;
  identity.ModifiedNanoseconds = info.stx_mtime.tv_nsec;
  // The kernel may leave out the birth time even when asked; the mask tells. The fields then keep
  // their zeros, and two identities without birth times still compare equal.
  if (info.stx_mask & STATX_BTIME) {
    identity.BornSeconds = info.stx_btime.tv_sec;
    identity.BornNanoseconds = info.stx_btime.tv_nsec;
  }
  isDirectory = S_ISDIR(info.stx_mode);
  return {0, 0};
}

// The name must leave room for a closing zero, so 107 bytes fit in the 108 of Linux. An empty name
// would start with a zero byte, which Linux takes for an abstract address instead of a file.
bool FillAddress(const std::string& name, sockaddr_un& address) {
  address = sockaddr_un{};
  address.sun_family = AF_UNIX;
  if (name.empty() || name.size() >= sizeof address.sun_path || name.find('\0') != std::string::npos) return false;
  std::memcpy(address.sun_path, name.data(), name.size());
  return true;
}

}  // namespace

OsResult OsOpen(const std::string& path, int flags, uint32_t mode) {
  for (;;) {
    int fd = open(path.c_str(), flags | O_CLOEXEC, mode_t(mode));
    if (fd >= 0) return {fd, 0};
    if (errno != EINTR) return {-1, errno};
  }
}

OsResult OsFsync(int fd) { return Done(fsync(fd)); }

// Stops early only at the end of the file: asked for 100 bytes with 60 left, it answers 60. An
// error after some bytes answers -1, although the buffer has been partly filled.
OsResult OsReadFully(int fd, char* buffer, size_t size, int64_t offset) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = offset < 0 ? read(fd, buffer + done, size - done)
                           : pread(fd, buffer + done, size - done, off_t(offset) + off_t(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {-1, errno};
    if (n == 0) break;
    done += size_t(n);
  }
  return {long(done), 0};
}

OsResult OsWriteFully(int fd, const char* data, size_t size, int64_t offset) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = offset < 0 ? write(fd, data + done, size - done)
                           : pwrite(fd, data + done, size - done, off_t(offset) + off_t(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {-1, errno};
    // Without this a write that keeps taking nothing would loop forever.
    if (n == 0) return {-1, EIO};
    done += size_t(n);
  }
  return {0, 0};
}

OsResult OsTruncate(const std::string& path, int64_t size) { return Done(truncate(path.c_str(), off_t(size))); }
OsResult OsFtruncate(int fd, int64_t size) { return Done(ftruncate(fd, off_t(size))); }
OsResult OsChmod(int fd, uint32_t mode) { return Done(fchmod(fd, mode_t(mode))); }
OsResult OsChown(int fd, uint32_t owner, uint32_t group) { return Done(fchown(fd, owner, group)); }

OsResult OsUnlink(const char* path) { return Done(unlink(path)); }
OsResult OsUnlink(const std::string& path) { return OsUnlink(path.c_str()); }

OsResult OsRename(const char* from, const char* to) { return Done(rename(from, to)); }
OsResult OsRename(const std::string& from, const std::string& to) { return OsRename(from.c_str(), to.c_str()); }

// EINVAL and ENOSYS mean that the file system or the kernel lacks the flag; other errors, EEXIST
// among them, are final. The fallback is just as strict because link refuses an existing name; for
// a moment the file has both names.
OsResult OsRenameNoReplace(const char* from, const char* to) {
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return {0, 0};
  if (errno != EINVAL && errno != ENOSYS) return {-1, errno};
  if (link(from, to) != 0) return {-1, errno};
  return OsUnlink(from);
}

OsResult OsResolve(const std::string& path, std::string& resolved) {
  // With a null buffer realpath allocates the result, which must be freed here. Every part of the
  // path has to exist.
  char* full = realpath(path.c_str(), nullptr);
  if (full == nullptr) return {-1, errno};
  resolved = full;
  free(full);
  return {0, 0};
}

OsResult OsMakeTemp(std::string& pattern) {
  // mkostemp writes the chosen name into the string itself, which is why pattern is not const; the
  // caller reads the name from it afterwards.
  int fd = mkostemp(pattern.data(), O_CLOEXEC);
  return fd >= 0 ? OsResult{fd, 0} : OsResult{-1, errno};
}

// The umask can only be read by setting it, so it is 0 for a moment and then put back. A umask of
// 022 gives 0644.
uint32_t OsCreationMode() {
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

std::string OsCurrentDirectory() {
  std::string buffer(PATH_MAX, '\0');
  if (getcwd(buffer.data(), buffer.size()) == nullptr) return ".";
  // The buffer is PATH_MAX bytes long; going through c_str cuts the result at the first zero, so
  // no padding is returned.
  return buffer.c_str();
}

int OsProcessId() { return int(getpid()); }

OsResult OsStat(const std::string& path, OsFileInfo& info) {
  struct stat st{};
  return StatInto(stat(path.c_str(), &st), st, info);
}

OsResult OsLstat(const std::string& path, OsFileInfo& info) {
  struct stat st{};
  return StatInto(lstat(path.c_str(), &st), st, info);
}

OsResult OsFstat(int fd, OsFileInfo& info) {
  struct stat st{};
  return StatInto(fstat(fd, &st), st, info);
}

OsResult OsIdentityOf(const char* path, OsFileIdentity& identity, bool& isDirectory) {
  return IdentityAt(AT_FDCWD, path, 0, identity, isDirectory);
}

OsResult OsIdentityOf(int fd, OsFileIdentity& identity, bool& isDirectory) {
  return IdentityAt(fd, "", AT_EMPTY_PATH, identity, isDirectory);
}

OsResult OsListDirectory(const std::string& directory, std::vector<std::string>& names) {
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) return {-1, errno};
  names.clear();
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  // readdir gives the names in whatever order the file system keeps them; sorting makes the result
  // repeatable.
  std::sort(names.begin(), names.end());
  return {long(names.size()), 0};
}

// The current directory belongs to the whole process, so relative paths used anywhere meanwhile
// start from the new one. The old one is held as a descriptor, not a name, and O_PATH needs no
// read permission on it.
OsResult OsInDirectory(const std::string& directory, const std::function<void()>& body) {
  int here = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (here < 0) return {-1, errno};
  if (chdir(directory.c_str()) != 0) {
    int error = errno;
    close(here);
    return {-1, error};
  }
  body();
  // Back where we were; a directory that vanished meanwhile still has our
  // descriptor.
  [[maybe_unused]] int back = fchdir(here);
  close(here);
  return {0, 0};
}

// ---- Unix-domain sockets ---------------------------------------------------------

OsResult OsUnixListen(const std::string& name, int backlog) {
  sockaddr_un address;
  if (!FillAddress(name, address)) return {-1, ENAMETOOLONG};
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return {-1, errno};
  // The file is made by bind with the umask applied: narrowed here so that
  // no other user can ever connect, not even between bind and a chmod.
  mode_t old = umask(0177);
  int bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  // Kept before umask and close run; it is meaningful only if bind failed.
  int error = errno;
  umask(old);
  if (bound != 0 || listen(fd, backlog) != 0) {
    // Bind made the file but listen failed, so the file is ours to remove. If bind itself failed,
    // for example with EADDRINUSE, the name belongs to someone else and stays.
    if (bound == 0) {
      error = errno;
      unlink(name.c_str());
    }
    close(fd);
    return {-1, error};
  }
  return {fd, 0};
}

OsResult OsUnixConnect(const std::string& name) {
  sockaddr_un address;
  if (!FillAddress(name, address)) return {-1, ENAMETOOLONG};
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return {-1, errno};
  int c;
  do {
    c = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  } while (c != 0 && errno == EINTR);
  if (c != 0) {
    int error = errno;
    close(fd);
    return {-1, error};
  }
  return {fd, 0};
}

OsResult OsUnixAccept(int listenFd) {
  for (;;) {
    int fd = accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) return {fd, 0};
    if (errno != EINTR) return {-1, errno};
  }
}

// The kernel recorded these values when the connection was made, so the peer cannot make them up.
// A reply of another size is refused before uid and pid are touched.
OsResult OsPeerCredentials(int fd, uint32_t& uid, int32_t& pid) {
  ucred cred{};
  socklen_t length = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0) return {-1, errno};
  if (length != sizeof cred) return {-1, EPROTO};
  uid = cred.uid;
  pid = cred.pid;
  return {0, 0};
}

uint32_t OsEffectiveUid() { return geteuid(); }

std::string OsUserName(uint32_t uid) {
  passwd entry{};
  passwd* found = nullptr;
  char buffer[4096];
  // The strings of entry live in the local buffer, so the name has to be copied into the returned
  // string before the function ends. An entry too long for the buffer also gives an empty name.
  if (getpwuid_r(uid_t(uid), &entry, buffer, sizeof buffer, &found) != 0 || found == nullptr) return "";
  return found->pw_name;
}

// ---- Signals ---------------------------------------------------------------

void OsSetSignalHandler(int number, void (*handler)(int), OsSignalAction* previous) {
  struct sigaction action{};
  // The flags stay 0, so SA_RESTART is off: a blocked poll comes back with EINTR when the signal
  // arrives, and OsPoll then reports nothing ready.
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  sigaction(number, &action, previous ? &previous->Saved : nullptr);
}

void OsIgnoreSigpipe() {
  struct sigaction sa{};
  sa.sa_handler = SIG_IGN;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGPIPE, &sa, nullptr);
}

bool OsMakeWakePipe(int fds[2]) {
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) return true;
  // OsWakePipeSignal and OsWakePipeDrain ignore a negative descriptor, so both may still be called
  // without a pipe.
  fds[0] = fds[1] = -1;
  return false;
}

// A handler can interrupt code that is about to read errno, hence the save and restore. A failed
// write to a full pipe loses nothing, as the bytes already there keep the read end readable.
void OsWakePipeSignal(int writeFd) {
  int saved = errno;
  if (writeFd >= 0) {
    char byte = 1;
    [[maybe_unused]] ssize_t ignored = write(writeFd, &byte, 1);
  }
  errno = saved;
}

void OsWakePipeDrain(int readFd) {
  if (readFd < 0) return;
  char bytes[64];
  // Many signals may have left many bytes; all are taken at once so that the next poll does not
  // wake for old ones. The loop relies on the non-blocking end to stop when the pipe is empty.
  while (read(readFd, bytes, sizeof bytes) > 0) {
  }
}

// The earlier action must be back before the raise, or our own handler would run again. Inside a
// handler for the same signal, the raised one stays pending until that handler returns.
void OsReraise(int number, const OsSignalAction& previous) {
  sigaction(number, &previous.Saved, nullptr);
  raise(number);
}

static void WriteWhole(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += size_t(n);
  }
}

void OsWriteStderr(const std::string& text) { WriteWhole(2, text); }
void OsWriteStdout(const std::string& text) { WriteWhole(1, text); }

// A variable that is unset and one that is set to nothing both give an empty string.
std::string OsGetEnv(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}
