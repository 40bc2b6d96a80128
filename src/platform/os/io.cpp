// Descriptors: reads, writes, polls, flags, closes, and the standard
// streams.

#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "platform/os/calls.h"
#include "platform/os/os.h"

// EINTR counts too: an interrupted call moved nothing, so the caller may simply try again.
bool OsResult::WouldBlock() const {
  return Value < 0 && (Error == EAGAIN || Error == EWOULDBLOCK || Error == EINTR);
}

std::string OsErrorText(int error) { return std::strerror(error); }

// A result of 0 passes through as success: it means end of file or a hang-up, and WouldBlock is
// false for it.
OsResult OsRead(int fd, uint8_t* buffer, size_t size) {
  for (;;) {
    ssize_t n = OsCalls().read(fd, buffer, size);
    if (n >= 0) return {long(n), 0};
    if (errno != EINTR) return {-1, errno};
  }
}

// Value may be less than size; the caller has to send the rest itself.
OsResult OsWrite(int fd, const uint8_t* buffer, size_t size, bool socket) {
  for (;;) {
    // MSG_NOSIGNAL keeps a socket whose peer is gone from raising SIGPIPE;
    // pipes and terminals rely on SIGPIPE being ignored.
    ssize_t n = socket ? OsCalls().send(fd, buffer, size, MSG_NOSIGNAL | MSG_DONTWAIT)
                       : OsCalls().write(fd, buffer, size);
    if (n >= 0) return {long(n), 0};
    if (errno != EINTR) return {-1, errno};
  }
}

OsResult OsPoll(pollfd* fds, size_t count, int timeoutMs) {
  int n = OsCalls().poll(fds, nfds_t(count), timeoutMs);
  if (n < 0) {
    int error = errno;
    // Clears the answers of an earlier poll, so that a caller that scans revents after a failure
    // acts on none of them.
    for (size_t i = 0; i < count; ++i) fds[i].revents = 0;
    return error == EINTR ? OsResult{0, 0} : OsResult{-1, error};
  }
  return {n, 0};
}

bool OsFdOpen(int fd) { return fd >= 0 && OsCalls().fcntl(fd, F_GETFL, 0) != -1; }

OsResult OsSetNonBlocking(int fd) {
  int flags = OsCalls().fcntl(fd, F_GETFL, 0);
  if (flags == -1) return {-1, errno};
  // The flags belong to the open file description, which duplicated and inherited descriptors
  // share. Value therefore carries the flags from before the change, for OsRestoreFlags to put
  // back.
  if (!(flags & O_NONBLOCK) && OsCalls().fcntl(fd, F_SETFL, flags | O_NONBLOCK) == -1) return {-1, errno};
  return {flags, 0};
}

void OsRestoreFlags(int fd, int flags) {
  if (fd >= 0 && flags != -1) OsCalls().fcntl(fd, F_SETFL, flags);
}

OsResult OsClose(int fd) {
  if (fd < 0) return {-1, EBADF};
  return OsCalls().close(fd) == 0 || errno == EINTR ? OsResult{0, 0} : OsResult{-1, errno};
}

// Goes on after short writes and gives up silently on an error, EAGAIN included: there is nowhere
// left to report it.
static void WriteWhole(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = OsCalls().write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += size_t(n);
  }
}

void OsWriteStderr(const std::string& text) { WriteWhole(2, text); }
void OsWriteStdout(const std::string& text) { WriteWhole(1, text); }
