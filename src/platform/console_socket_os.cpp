/*
 * Wraps the socket, file and directory calls behind the console socket, and reports failure as a
 * false, an errno or a Kind. Listening and connecting build their address in one helper, which
 * refuses an unusable name before a socket is made. Descriptors handed out are non-blocking and
 * close-on-exec, and the caller has to close them. The umask and the current directory belong to
 * the whole process, and both are changed here for a short time, so other threads would be
 * affected meanwhile.
 */
#include "platform/console_socket_os.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

bool FillAddress(const std::string& name, sockaddr_un& address) {
  address = sockaddr_un{};
  address.sun_family = AF_UNIX;
  // The >= keeps one byte of the zeroed sun_path for the closing NUL: of its 108 bytes a name may
  // fill 107.
  if (name.empty() || name.size() >= sizeof address.sun_path || name.find('\0') != std::string::npos) return false;
  std::memcpy(address.sun_path, name.data(), name.size());
  return true;
}

}  // namespace

OsPathInfo OsPathInfoOf(const std::string& name) {
  OsPathInfo info;
  struct stat st{};
  if (lstat(name.c_str(), &st) != 0) {
    // ENOENT leaves the default Missing with Error 0. Any other failure becomes Other, so that a
    // name which could not be looked at is not taken for a free one.
    if (errno != ENOENT) {
      info.Kind = OsPathInfo::Kind::Other;
      info.Error = errno;
    }
    return info;
  }
  info.Kind = S_ISSOCK(st.st_mode) ? OsPathInfo::Kind::Socket
              : S_ISDIR(st.st_mode) ? OsPathInfo::Kind::Directory
                                    : OsPathInfo::Kind::Other;
  info.Owner = st.st_uid;
  info.Mode = st.st_mode & 07777;
  info.Device = st.st_dev;
  info.Inode = st.st_ino;
  return info;
}

bool OsUnlink(const std::string& name) { return unlink(name.c_str()) == 0; }

void OsUnlinkSignalSafe(const char* name) { unlink(name); }

OsResult OsUnixListen(const std::string& name, int backlog) {
  sockaddr_un address;
  if (!FillAddress(name, address)) return {-1, ENAMETOOLONG};
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return {-1, errno};
  // The file is made by bind with the umask applied: narrowed here so that
  // no other user can ever connect, not even between bind and a chmod.
  mode_t old = umask(0177);
  // A socket file starts from mode 0777, and the mask 0177 leaves 0600.
  int bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  int error = errno;
  umask(old);
  if (bound != 0 || listen(fd, backlog) != 0) {
    // Only a file this bind made is removed. When bind itself failed, say with EADDRINUSE, the
    // file at name is someone else's.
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
    // With no connection waiting this returns EAGAIN; only an interrupted call is tried again.
    if (errno != EINTR) return {-1, errno};
  }
}

bool OsPeerCredentials(int fd, uint32_t& uid, int32_t& pid) {
  ucred cred{};
  socklen_t length = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || length != sizeof cred) return false;
  uid = cred.uid;
  pid = cred.pid;
  return true;
}

uint32_t OsEffectiveUid() { return geteuid(); }

bool OsInDirectory(const std::string& directory, int& error, const std::function<void()>& body) {
  // O_PATH needs no read permission on the directory, and the descriptor leads back even if the
  // directory is renamed meanwhile.
  int here = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (here < 0) {
    error = errno;
    return false;
  }
  if (chdir(directory.c_str()) != 0) {
    error = errno;
    close(here);
    return false;
  }
  body();
  // Back where we were; a directory that vanished meanwhile still has our
  // descriptor.
  [[maybe_unused]] int back = fchdir(here);
  close(here);
  return true;
}

bool OsListDirectory(const std::string& directory, std::vector<std::string>& names, int& error) {
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) {
    error = errno;
    return false;
  }
  // Cleared only once the directory is open, so a failure leaves the caller's list as it was.
  names.clear();
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return true;
}
