#pragma once
// The operating system's calls, as one table: every system (and C library)
// call the program makes goes through an entry here, named as the call and
// taking what it takes, so that a test can replace a single entry (a write
// that takes half, a getsockopt that fails, ENOSPC, EINTR) and everything
// above the wrapper meets that fault as it would meet the real one. The
// entries are plain function pointers: a signal handler calls through them
// as safely as it would call the system itself.
//
// Nothing but the wrapper (os.h and the files beside it) calls an entry;
// the rest of the program calls the wrapper. A replacement answers as the
// call would: -1 (or nullptr) with errno set.

#include <dirent.h>
#include <netdb.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <termios.h>
#include <time.h>

#include <cstddef>
#include <cstdint>

struct OsCallTable {
  // Descriptors: reading, writing, waiting.
  ssize_t (*read)(int fd, void* buffer, size_t size);
  ssize_t (*write)(int fd, const void* data, size_t size);
  ssize_t (*pread)(int fd, void* buffer, size_t size, off_t offset);
  ssize_t (*pwrite)(int fd, const void* data, size_t size, off_t offset);
  ssize_t (*send)(int fd, const void* data, size_t size, int flags);
  int (*poll)(pollfd* fds, nfds_t count, int timeoutMs);
  int (*fcntl)(int fd, int command, int argument);  // the argument unused by F_GETFL
  int (*close)(int fd);
  int (*pipe2)(int fds[2], int flags);

  // Files and directories.
  int (*open)(const char* path, int flags, mode_t mode);
  int (*fsync)(int fd);
  int (*truncate)(const char* path, off_t size);
  int (*ftruncate)(int fd, off_t size);
  int (*fchmod)(int fd, mode_t mode);
  int (*fchown)(int fd, uid_t owner, gid_t group);
  int (*unlink)(const char* path);
  int (*rename)(const char* from, const char* to);
  int (*renameat2)(int fromDir, const char* from, int toDir, const char* to, unsigned flags);
  int (*link)(const char* from, const char* to);
  char* (*realpath)(const char* path, char* resolved);
  int (*mkostemp)(char* pattern, int flags);
  mode_t (*umask)(mode_t mask);
  char* (*getcwd)(char* buffer, size_t size);
  int (*chdir)(const char* path);
  int (*fchdir)(int fd);
  int (*stat)(const char* path, struct stat* info);
  int (*lstat)(const char* path, struct stat* info);
  int (*fstat)(int fd, struct stat* info);
  int (*statx)(int dirFd, const char* path, int flags, unsigned mask, struct statx* info);
  DIR* (*opendir)(const char* path);
  dirent* (*readdir)(DIR* dir);
  int (*closedir)(DIR* dir);
  int (*inotify_init1)(int flags);
  int (*inotify_add_watch)(int fd, const char* path, uint32_t mask);
  int (*inotify_rm_watch)(int fd, int watch);

  // Sockets.
  int (*socket)(int domain, int type, int protocol);
  int (*bind)(int fd, const sockaddr* address, socklen_t length);
  int (*listen)(int fd, int backlog);
  int (*accept4)(int fd, sockaddr* address, socklen_t* length, int flags);
  int (*connect)(int fd, const sockaddr* address, socklen_t length);
  int (*getsockopt)(int fd, int level, int name, void* value, socklen_t* length);
  int (*setsockopt)(int fd, int level, int name, const void* value, socklen_t length);
  int (*getsockname)(int fd, sockaddr* address, socklen_t* length);
  int (*getaddrinfo)(const char* host, const char* service, const addrinfo* hints, addrinfo** found);
  void (*freeaddrinfo)(addrinfo* found);

  // Terminals.
  int (*isatty)(int fd);
  int (*tcgetattr)(int fd, termios* settings);
  int (*tcsetattr)(int fd, int when, const termios* settings);
  int (*ioctl)(int fd, unsigned long request, void* argument);
  pid_t (*tcgetpgrp)(int fd);

  // Signals, the process, the environment, the clocks.
  int (*sigaction)(int number, const struct sigaction* action, struct sigaction* previous);
  int (*raise)(int number);
  pid_t (*getpid)();
  int (*gethostname)(char* name, size_t size);
  pid_t (*getpgrp)();
  uid_t (*geteuid)();
  int (*getpwuid_r)(uid_t uid, passwd* entry, char* buffer, size_t size, passwd** found);
  char* (*getenv)(const char* name);
  int (*clock_gettime)(clockid_t clock, timespec* now);
};

// The table the wrapper calls through. Test configuration: RunProgram's
// reset leaves it as it is; ResetOsCalls (and ResetTestHooks) put every
// entry back.
extern OsCallTable OsCallEntries;
inline OsCallTable& OsCalls() { return OsCallEntries; }
// The system's own calls, for a replacement that does part of the work
// with the real call.
const OsCallTable& OsRealCalls();
void ResetOsCalls();
