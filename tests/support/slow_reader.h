#pragma once
// Test support: a caller who reads slowly, made at the OS call table, for
// the driven clock (platform/os/monotonic.h, which the fake clock drives).
// While the object lives, writes to the door's end of a line (send and
// write on fd) take at most `bytes` for every `everyMs` of driven time that
// passed since the object was made, and answer EAGAIN beyond that; poll()
// shows fd writable only while the reader would take more. What it takes
// it counts (Taken()); nothing of it reaches the descriptor, so the
// socket never fills, and its other end tells a hang-up as before. Each
// step of a wait lets the time pass, so the reader takes its share as the
// door waits, as a slow terminal would:
//
//   SlowReader reader(caller.DoorFd(), 4096, 1000);  // 4 KiB each second
//
// On the system's clock poll() would report the descriptor over and over
// while nothing may be written: use it on the driven clock only.

#include <poll.h>

#include <cerrno>
#include <cstdint>

#include "platform/os/monotonic.h"
#include "support/os_calls.h"

class SlowReader {
 public:
  SlowReader(int fd, int64_t bytes, int64_t everyMs)
      : fd_(fd), bytes_(bytes), everyMicros_(everyMs * 1000), start_(OsMonotonicMicros()),
        send_([this](int fd, const void* data, size_t size, int flags) {
          return fd == fd_ ? Take(size) : send_.Replaced()(fd, data, size, flags);
        }),
        write_([this](int fd, const void* data, size_t size) {
          return fd == fd_ ? Take(size) : write_.Replaced()(fd, data, size);
        }),
        poll_([this](pollfd* fds, nfds_t count, int timeoutMs) {
          int ready = poll_.Replaced()(fds, count, timeoutMs);
          if (ready <= 0 || Room() > 0) return ready;
          ready = 0;
          for (nfds_t i = 0; i < count; ++i) {
            if (fds[i].fd == fd_) fds[i].revents = short(fds[i].revents & ~POLLOUT);
            if (fds[i].revents != 0) ++ready;
          }
          return ready;
        }) {}

  // How many bytes the reader has taken.
  int64_t Taken() const { return taken_; }

 private:
  // What the reader would take now.
  int64_t Room() const { return (OsMonotonicMicros() - start_) / everyMicros_ * bytes_ - Taken(); }

  ssize_t Take(size_t size) {
    int64_t room = Room();
    if (room <= 0) return OsCallFails<ssize_t>(EAGAIN);
    size_t n = size < size_t(room) ? size : size_t(room);
    taken_ += int64_t(n);
    return ssize_t(n);
  }

  int fd_;
  int64_t bytes_;
  int64_t everyMicros_;
  int64_t start_;
  int64_t taken_{0};
  ScopedOsCall<&OsCallTable::send> send_;
  ScopedOsCall<&OsCallTable::write> write_;
  ScopedOsCall<&OsCallTable::poll> poll_;
};
