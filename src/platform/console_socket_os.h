#pragma once
// The POSIX calls behind the sysop's console socket and its two tools,
// each wrapped once. Socket names are relative to the current directory
// (or to a directory given by a descriptor), so the 108-byte limit of a
// Unix-domain address applies to the name only, never to the directory.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/hostline_os.h"

struct OsPathInfo {
  enum class Kind { Missing, Socket, Directory, Other } Kind{Kind::Missing};
  uint32_t Owner{0};
  uint32_t Mode{0};  // permission bits
  uint64_t Device{0};
  uint64_t Inode{0};
  int Error{0};  // errno when the lstat failed for another reason than ENOENT
};

// lstat of a name in the current directory: a symbolic link is Other.
OsPathInfo OsPathInfoOf(const std::string& name);
bool OsUnlink(const std::string& name);
// The same, for a signal handler: name must be a NUL-terminated buffer.
void OsUnlinkSignalSafe(const char* name);

// A non-blocking listening socket bound to name in the current directory,
// created with mode 0600 (the umask is narrowed around the bind).
OsResult OsUnixListen(const std::string& name, int backlog);
// A non-blocking connect to name in the current directory: 0 connected,
// otherwise the errno (EAGAIN: a listener whose queue is full).
OsResult OsUnixConnect(const std::string& name);
// accept4, non-blocking and close-on-exec.
OsResult OsUnixAccept(int listenFd);
// The connecting process's user and process id (SO_PEERCRED).
bool OsPeerCredentials(int fd, uint32_t& uid, int32_t& pid);
uint32_t OsEffectiveUid();

// Runs inside directory: the current directory is changed for the call
// and given back afterwards. False with errno when directory does not open.
bool OsInDirectory(const std::string& directory, int& error, const std::function<void()>& body);
// The names in a directory, "." and ".." left out, sorted.
bool OsListDirectory(const std::string& directory, std::vector<std::string>& names, int& error);
