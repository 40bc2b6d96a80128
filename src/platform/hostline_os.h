#pragma once
// The POSIX calls behind the host lines, each wrapped once. A call that
// fails returns its result with the errno it saw; EINTR is retried or
// reported as "nothing happened", never as a failure.

#include <poll.h>

#include <cstddef>
#include <cstdint>
#include <string>

struct OsResult {
  long Value{-1};  // bytes, a descriptor, or 0/-1
  int Error{0};    // errno when Value < 0
  bool Ok() const { return Value >= 0; }
  bool WouldBlock() const;
};

std::string OsErrorText(int error);

int64_t OsMonotonicMicros();

// Non-blocking read and write; a write never raises SIGPIPE.
OsResult OsRead(int fd, uint8_t* buffer, size_t size);
OsResult OsWrite(int fd, const uint8_t* buffer, size_t size, bool socket);
bool OsIsSocket(int fd);
// poll(); an interrupted poll reports 0 descriptors ready.
int OsPoll(pollfd* fds, size_t count, int timeoutMs);

bool OsFdOpen(int fd);
// Sets O_NONBLOCK and returns the flags found, or -1.
int OsSetNonBlocking(int fd);
void OsRestoreFlags(int fd, int flags);
void OsClose(int fd);

// Binds 127.0.0.1:port (0 picks a free port) and listens; boundPort gets
// the port actually bound.
OsResult OsListenLoopback(int port, int& boundPort);
OsResult OsAccept(int listenFd);
// Starts a non-blocking connect to host:port; finished by OsConnectDone.
OsResult OsConnectStart(const std::string& host, int port);
// 0 once connected, the errno of a failed connect, or -1 still going.
int OsConnectDone(int fd);

// Terminals.
bool OsIsTty(int fd);
OsResult OsOpenTty(const std::string& path);
// Saves the terminal settings into an opaque buffer and makes the line raw.
bool OsMakeRaw(int fd, std::string& saved);
void OsRestoreTty(int fd, const std::string& saved);
bool OsSetTtySpeed(int fd, int32_t bitsPerSecond);
// 1 carrier detect on, 0 off, -1 the device has no modem lines (a pty).
int OsTtyCarrier(int fd);

void OsIgnoreSigpipe();
void OsWriteStderr(const std::string& text);
void OsWriteStdout(const std::string& text);
std::string OsGetEnv(const char* name);
