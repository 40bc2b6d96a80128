/*
 * Wraps the Linux calls for descriptors, TCP sockets, terminals, time and the environment, so that
 * callers deal in OsResult values and plain integers instead of errno. The open, accept and
 * connect wrappers hand back a raw descriptor that the caller owns and gives up through OsClose.
 * An outgoing connection takes two steps, OsConnectStart and then OsConnectDone until it stops
 * returning -1. Changes to a borrowed descriptor come in pairs: the flags from OsSetNonBlocking go
 * back through OsRestoreFlags, and the settings saved by OsMakeRaw through OsRestoreTty.
 */
#include "platform/hostline_os.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

// A read of 0 bytes is not "would block": Value must be negative before Error counts, so end of
// input stays distinct from an idle line.
bool OsResult::WouldBlock() const {
  return Value < 0 && (Error == EAGAIN || Error == EWOULDBLOCK || Error == EINTR);
}

std::string OsErrorText(int error) { return std::strerror(error); }

int64_t OsMonotonicMicros() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

OsResult OsRead(int fd, uint8_t* buffer, size_t size) {
  for (;;) {
    ssize_t n = read(fd, buffer, size);
    if (n >= 0) return {long(n), 0};
    if (errno != EINTR) return {-1, errno};
  }
}

// The count may be smaller than size, and the caller must keep the remainder. The socket flag has
// to match the descriptor, since send() fails on anything else. MSG_DONTWAIT covers sockets in
// blocking mode; other descriptors need O_NONBLOCK set beforehand.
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

bool OsIsSocket(int fd) {
  int type = 0;
  socklen_t len = sizeof type;
  return getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) == 0;
}

int OsPoll(pollfd* fds, size_t count, int timeoutMs) {
  int n = poll(fds, nfds_t(count), timeoutMs);
  if (n < 0) {
    // A failed poll() leaves revents unspecified, so stale bits from an earlier round could pass
    // for fresh events.
    for (size_t i = 0; i < count; ++i) fds[i].revents = 0;
    return 0;
  }
  return n;
}

bool OsFdOpen(int fd) { return fd >= 0 && fcntl(fd, F_GETFL) != -1; }

// The flags belong to the open file description, which other processes may share (an inherited
// stdin, for instance), hence the need to hand back the old value.
int OsSetNonBlocking(int fd) {
  int flags = fcntl(fd, F_GETFL);
  if (flags == -1) return -1;
  if (!(flags & O_NONBLOCK)) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  return flags;
}

void OsRestoreFlags(int fd, int flags) {
  if (fd >= 0 && flags != -1) fcntl(fd, F_SETFL, flags);
}

void OsClose(int fd) {
  // A close interrupted by a signal has still released the descriptor on
  // Linux, so it is not retried.
  if (fd >= 0) close(fd);
}

OsResult OsListenLoopback(int port, int& boundPort) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {-1, errno};
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(uint16_t(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 1) != 0) {
    // Taken before close(), which may overwrite errno.
    int error = errno;
    close(fd);
    return {-1, error};
  }
  socklen_t len = sizeof addr;
  // With port 0 the kernel chooses the number at bind time, so it has to be read back.
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  boundPort = ntohs(addr.sin_port);
  return {fd, 0};
}

static void SetNoDelay(int fd) {
  // Keys echoed one at a time must not wait for Nagle's timer.
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

OsResult OsAccept(int listenFd) {
  for (;;) {
    // Linux does not pass O_NONBLOCK from the listener to the accepted socket, so the new
    // descriptor starts in blocking mode.
    int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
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
  int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  // getaddrinfo has its own error codes, which OsErrorText would misread as errno values; only
  // EAI_SYSTEM leaves a real errno.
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
  // An interrupted connect carries on in the background just like EINPROGRESS, so both count as
  // started.
  if (c != 0 && error != EINPROGRESS && error != EINTR) {
    close(fd);
    return {-1, error};
  }
  SetNoDelay(fd);
  return {fd, 0};
}

int OsConnectDone(int fd) {
  pollfd p{fd, POLLOUT, 0};
  // The socket turns writable on success and on failure alike; SO_ERROR tells them apart. Reading
  // it clears it, so the first answer other than -1 is the one to keep.
  if (poll(&p, 1, 0) <= 0) return -1;
  int error = 0;
  socklen_t len = sizeof error;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) return errno;
  return error;
}

bool OsIsTty(int fd) { return isatty(fd) == 1; }

OsResult OsOpenTty(const std::string& path) {
  for (;;) {
    // O_NONBLOCK keeps open() from waiting for carrier, and O_NOCTTY keeps the device from
    // becoming the controlling terminal.
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) return {fd, 0};
    if (errno != EINTR) return {-1, errno};
  }
}

bool OsMakeRaw(int fd, std::string& saved) {
  termios t{};
  if (tcgetattr(fd, &t) != 0) return false;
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
  return tcsetattr(fd, TCSANOW, &t) == 0;
}

void OsRestoreTty(int fd, const std::string& saved) {
  // Also makes an empty buffer, from a terminal that was never made raw, a no-op.
  if (saved.size() != sizeof(termios)) return;
  termios t{};
  std::memcpy(&t, saved.data(), sizeof t);
  tcsetattr(fd, TCSANOW, &t);
}

bool OsSetTtySpeed(int fd, int32_t bitsPerSecond) {
  static const struct {
    int32_t Rate;
    speed_t Code;
  } rates[] = {{300, B300},     {600, B600},     {1200, B1200},   {2400, B2400},
               {4800, B4800},   {9600, B9600},   {19200, B19200}, {38400, B38400},
               {57600, B57600}, {115200, B115200}, {230400, B230400}};
  speed_t code = B115200;
  int32_t best = -1;
  // Picks the nearest rate, the lower one on a tie: 14400 is 4800 away from both 9600 and 19200,
  // and the strict comparison keeps 9600.
  for (const auto& r : rates) {
    int32_t diff = r.Rate > bitsPerSecond ? r.Rate - bitsPerSecond : bitsPerSecond - r.Rate;
    if (best < 0 || diff < best) {
      best = diff;
      code = r.Code;
    }
  }
  termios t{};
  if (tcgetattr(fd, &t) != 0) return false;
  cfsetispeed(&t, code);
  cfsetospeed(&t, code);
  return tcsetattr(fd, TCSANOW, &t) == 0;
}

int OsTtyCarrier(int fd) {
  int bits = 0;
  if (ioctl(fd, TIOCMGET, &bits) != 0) return -1;
  return (bits & TIOCM_CD) ? 1 : 0;
}

void OsIgnoreSigpipe() {
  struct sigaction sa{};
  // Applies to the whole process; a write to a broken pipe then fails with EPIPE instead of ending
  // the program.
  sa.sa_handler = SIG_IGN;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGPIPE, &sa, nullptr);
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

// An unset variable and an empty one both come back as an empty string.
std::string OsGetEnv(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}
