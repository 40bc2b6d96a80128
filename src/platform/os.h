#pragma once
// The platform's one wrapper of the operating system: every POSIX call the
// emulated PC makes (host lines, the console's terminal, the event loop,
// signals, the environment) is wrapped here once, and every call that can
// fail answers with one result type carrying the errno it saw. EINTR is
// retried or reported as "nothing happened", never as a failure. (The file
// system's calls have their own wrappers in files.cpp.)

#include <poll.h>
#include <signal.h>

#include <cstddef>
#include <cstdint>
#include <string>

struct OsResult {
  long Value{-1};  // bytes, a descriptor, a count, flags, or 0
  int Error{0};    // errno when Value < 0
  bool Ok() const { return Value >= 0; }
  bool WouldBlock() const;
};

std::string OsErrorText(int error);

int64_t OsMonotonicMicros();
// Microseconds since the epoch.
uint64_t OsRealtimeMicros();

// Non-blocking read and write; a write never raises SIGPIPE.
OsResult OsRead(int fd, uint8_t* buffer, size_t size);
OsResult OsWrite(int fd, const uint8_t* buffer, size_t size, bool socket);
bool OsIsSocket(int fd);
// poll(); an interrupted poll reports 0 descriptors ready.
OsResult OsPoll(pollfd* fds, size_t count, int timeoutMs);

bool OsFdOpen(int fd);
// Sets O_NONBLOCK; Value is the flags found.
OsResult OsSetNonBlocking(int fd);
void OsRestoreFlags(int fd, int flags);
void OsClose(int fd);

// Binds 127.0.0.1:port (0 picks a free port) and listens; boundPort gets
// the port actually bound.
OsResult OsListenLoopback(int port, int& boundPort);
OsResult OsAccept(int listenFd);
// Starts a non-blocking connect to host:port; finished by OsConnectDone.
OsResult OsConnectStart(const std::string& host, int port);
// Value 1 once connected, 0 still going; the errno of a failed connect.
OsResult OsConnectDone(int fd);

// Terminals.
bool OsIsTty(int fd);
OsResult OsOpenTty(const std::string& path);
// Saves the terminal settings into an opaque buffer and makes the line raw.
OsResult OsMakeRaw(int fd, std::string& saved);
// Async-signal-safe: a fatal signal's handler restores the terminal with it.
void OsRestoreTty(int fd, const std::string& saved);
OsResult OsSetTtySpeed(int fd, int32_t bitsPerSecond);
// Value 1 carrier detect on, 0 off; an error when the device has no modem
// lines (a pty).
OsResult OsTtyCarrier(int fd);

// Signals: a handler without flags, the previous action saved when asked;
// a pipe whose read end wakes a poll from a handler.
struct OsSignalAction {
  struct sigaction Saved {};
};
void OsSetSignalHandler(int number, void (*handler)(int), OsSignalAction* previous);
void OsIgnoreSigpipe();
// Both ends non-blocking and close-on-exec; false when there is none.
bool OsMakeWakePipe(int fds[2]);
// Async-signal-safe: one byte into the pipe, errno kept.
void OsWakePipeSignal(int writeFd);
void OsWakePipeDrain(int readFd);
// Puts back the action saved by OsSetSignalHandler and raises the signal.
void OsReraise(int number, const OsSignalAction& previous);

void OsWriteStderr(const std::string& text);
void OsWriteStdout(const std::string& text);
std::string OsGetEnv(const char* name);
