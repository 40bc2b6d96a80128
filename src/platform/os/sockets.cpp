// Sockets: the loopback listener and connector of the host lines, the
// Unix-domain sockets of the console.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>

#include "platform/os/calls.h"
#include "platform/os/os.h"

namespace {

// Opens, accepts and connects close-on-exec stream sockets, over TCP and over Unix-domain paths,
// and returns each as an OsResult with the descriptor, or -1 and an errno. That errno is copied
// before any cleanup call that could overwrite it. An outgoing TCP connection takes two steps:
// OsConnectStart begins it without blocking, and OsConnectDone reads the outcome once the socket
// polls writable.
void SetNoDelay(int fd) {
  // Keys echoed one at a time must not wait for Nagle's timer.
  int one = 1;
  OsCalls().setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

bool FillAddress(const std::string& name, sockaddr_un& address) {
  address = sockaddr_un{};
  address.sun_family = AF_UNIX;
  // The path needs room for its closing zero: with Linux's 108-byte sun_path the longest name is
  // 107 bytes. A zero inside would cut the path short, and one at the start would mean an abstract
  // name instead of a file.
  if (name.empty() || name.size() >= sizeof address.sun_path || name.find('\0') != std::string::npos) return false;
  std::memcpy(address.sun_path, name.data(), name.size());
  return true;
}

}  // namespace

bool OsIsSocket(int fd) {
  int type = 0;
  socklen_t len = sizeof type;
  return OsCalls().getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) == 0;
}

OsResult OsListenLoopback(int port, int& boundPort) {
  int fd = OsCalls().socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {-1, errno};
  int one = 1;
  OsCalls().setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(uint16_t(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (OsCalls().bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      OsCalls().listen(fd, 1) != 0) {
    int error = errno;
    OsCalls().close(fd);
    return {-1, error};
  }
  socklen_t len = sizeof addr;
  // Port 0 lets the kernel choose, so the port really bound is read back for the caller.
  OsCalls().getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  boundPort = ntohs(addr.sin_port);
  return {fd, 0};
}

OsResult OsAccept(int listenFd) {
  for (;;) {
    int fd = OsCalls().accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      SetNoDelay(fd);
      return {fd, 0};
    }
    if (errno != EINTR) return {-1, errno};
  }
}

OsResult OsConnectStart(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  std::string service = std::to_string(port);
  int rc = OsCalls().getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  // Only EAI_SYSTEM leaves its reason in errno; other resolver codes are not errno values, so they
  // are reported as EHOSTUNREACH.
  if (rc != 0 || !found) return {-1, rc == EAI_SYSTEM ? errno : EHOSTUNREACH};
  int fd = OsCalls().socket(found->ai_family, found->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                            found->ai_protocol);
  if (fd < 0) {
    int error = errno;
    OsCalls().freeaddrinfo(found);
    return {-1, error};
  }
  int c = OsCalls().connect(fd, found->ai_addr, found->ai_addrlen);
  int error = errno;
  OsCalls().freeaddrinfo(found);
  // An interrupted connect goes on in the background just like one in progress, so both count as
  // started and the descriptor is kept.
  if (c != 0 && error != EINPROGRESS && error != EINTR) {
    OsCalls().close(fd);
    return {-1, error};
  }
  SetNoDelay(fd);
  return {fd, 0};
}

OsResult OsConnectDone(int fd) {
  int error = 0;
  socklen_t len = sizeof error;
  if (OsCalls().getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) return {-1, errno};
  // Zero also reads back while the connection is still pending, so this means connected only after
  // the socket has polled writable.
  return error == 0 ? OsResult{1, 0} : OsResult{-1, error};
}

// ---- Unix-domain sockets ---------------------------------------------------------

OsResult OsUnixListen(const std::string& name, int backlog) {
  sockaddr_un address;
  if (!FillAddress(name, address)) return {-1, ENAMETOOLONG};
  int fd = OsCalls().socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return {-1, errno};
  // The file is made by bind with the umask applied: narrowed here so that
  // no other user can ever connect, not even between bind and a chmod.
  mode_t old = OsCalls().umask(0177);
  int bound = OsCalls().bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  int error = errno;
  // The umask belongs to the whole process, so it is put back on success and failure alike, before
  // anything else creates a file.
  OsCalls().umask(old);
  if (bound != 0 || OsCalls().listen(fd, backlog) != 0) {
    // Only a successful bind made the file. After a failed one, such as EADDRINUSE, the name may
    // be another listener's and must stay.
    if (bound == 0) {
      error = errno;
      OsCalls().unlink(name.c_str());
    }
    OsCalls().close(fd);
    return {-1, error};
  }
  return {fd, 0};
}

OsResult OsUnixConnect(const std::string& name) {
  sockaddr_un address;
  if (!FillAddress(name, address)) return {-1, ENAMETOOLONG};
  int fd = OsCalls().socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return {-1, errno};
  int c;
  do {
    c = OsCalls().connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  } while (c != 0 && errno == EINTR);
  if (c != 0) {
    int error = errno;
    OsCalls().close(fd);
    return {-1, error};
  }
  return {fd, 0};
}

OsResult OsUnixAccept(int listenFd) {
  for (;;) {
    int fd = OsCalls().accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) return {fd, 0};
    if (errno != EINTR) return {-1, errno};
  }
}

// The kernel records these when the peer connects, so they do not follow a later change of user.
// On failure uid and pid keep their old values.
OsResult OsPeerCredentials(int fd, uint32_t& uid, int32_t& pid) {
  ucred cred{};
  socklen_t length = sizeof cred;
  if (OsCalls().getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0) return {-1, errno};
  if (length != sizeof cred) return {-1, EPROTO};
  uid = cred.uid;
  pid = cred.pid;
  return {0, 0};
}

uint32_t OsEffectiveUid() { return OsCalls().geteuid(); }
